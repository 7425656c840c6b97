/*
 * Runs one statement on a short-lived connection and copies its rows into strings that outlive
 * both.
 */
#include "tools/query_text.h"

#include "store/connection.h"
#include "store/statement.h"

namespace gatekin::tools {

std::vector<TextRow> QueryText(const std::u16string& connect_string, std::u16string_view sql) {
  // Declared before the statement, so it is destroyed after it.
  store::Connection connection(connect_string);
  store::Statement statement(connection, sql, {}, {});
  std::vector<TextRow> rows;
  while (statement.Fetch()) {
    TextRow row;
    for (size_t c = 0; c < statement.columns().size(); ++c) row.push_back(statement.ReadText(c));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace gatekin::tools
