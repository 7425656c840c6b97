/*
 * Hands connection text building to the store, cuts a schema script into statements and runs them
 * one by one, and looks for driver files on disk.
 */
#include "tools/data_source.h"

#include <filesystem>
#include <sstream>

#include "store/store.h"

namespace gatekin::tools {

std::u16string ConnectString(const Value& sDSN, const Value& sUID, const Value& sPWD) {
  return store::MakeConnectString(sDSN, sUID, sPWD);
}

std::vector<std::string> SchemaStatements(std::string_view script) {
  std::string text;
  std::istringstream lines{std::string(script)};
  // Dropped before the split, so a ';' in such a line ends no statement; an indented "--" stays in
  // the text.
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("--")) text += line + '\n';
  std::vector<std::string> statements;
  std::istringstream parts(text);
  // "A;\nB;\n" yields "A", "\nB" and "\n", and the last is dropped; text after the final ';' still
  // counts.
  for (std::string statement; std::getline(parts, statement, ';');)
    if (statement.find_first_not_of(" \t\n") != std::string::npos) statements.push_back(statement);
  return statements;
}

void RunSchemaScript(const std::u16string& connect_string, std::string_view script) {
  for (const std::string& statement : SchemaStatements(script)) {
    store::Call call(connect_string);
    call.RunStatement(FromUtf8(statement), {}, {});
  }
}

std::optional<std::string> FindDriverFile(std::string_view file) {
  // GATEKIN_LIBRARY_ARCHITECTURE must be a string literal, since it is joined to its neighbours at
  // compile time.
  for (const char* dir : {"/usr/lib/" GATEKIN_LIBRARY_ARCHITECTURE "/odbc", "/usr/lib/odbc",
                          "/usr/lib64", "/usr/lib"}) {
    // An absolute file replaces dir altogether.
    const std::filesystem::path path = std::filesystem::path(dir) / file;
    if (std::filesystem::exists(path)) return path.string();
  }
  return std::nullopt;
}

}  // namespace gatekin::tools
