// One statement run on a connection, read forward column by column: the statement text written for the data source's dialect, its
// values bound, and each field read by its SQL type.
#ifndef GATEKIN_STORE_STATEMENT_H_
#define GATEKIN_STORE_STATEMENT_H_

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gatekin/value.h"
#include "store/connection.h"
#include "store/identifiers.h"
#include "store/odbc_seam.h"
#include "store/store.h"

namespace gatekin::store {

class Statement {
 public:
  // Writes sql for the connection's dialect (as Call::RunStatement
  // describes), binds params and executes it on connection, which must
  // outlive the statement. Throws the mapped ComponentError.
  Statement(Connection& connection, std::u16string_view sql,
            std::initializer_list<std::u16string_view> identifiers,
            std::span<const ParamRef> params, uint32_t max_rows = 0);

  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  struct Column {
    std::u16string label;
    SQLSMALLINT type = 0;
    Value field;  // of the current row, once ReadRow has read it
  };
  std::span<const Column> columns() const { return columns_; }

  // Moves to the next row; false when there is none.
  bool Fetch();

  // Reads every field of the current row into its column, by its SQL type:
  // drivers may only give columns in order and once each.
  void ReadRow();

  // The rows the statement inserted, updated or deleted, as the driver
  // counts them (-1 where it cannot tell).
  int64_t RowsAffected();

  // Whether the statement is one that leaves no state in the session
  // (LeavesNoState of its sql).
  bool LeavesNoState() const { return leaves_no_state_; }

  // The field of column c (0-based) of the current row, by its SQL type.
  Value Read(size_t c);

  // The field of column c (0-based) of the current row as text.
  std::optional<std::u16string> ReadText(size_t c);

 private:
  template <class F>
  SQLRETURN Check(F&& call) {
    return Checked(SQL_HANDLE_STMT, stmt_.get(), std::forward<F>(call));
  }

  // ReadText on SQLite: the field's bytes, which must be UTF-8 (else
  // ComponentError kDataError, 22021).
  std::optional<std::u16string> ReadSqliteText(SQLUSMALLINT col);
  void Bind(size_t i, const ParamRef& param);
  Column Describe(SQLUSMALLINT c);
  // False for NULL.
  bool GetData(SQLUSMALLINT col, SQLSMALLINT c_type, void* target, SQLLEN size);

  Connection& connection_;
  Handle stmt_;
  // What the driver reads when the statement runs: the texts of dates sent
  // in ISO form, made here because the caller has none, and the length of
  // each bound value with the number itself for a number. Sized before the
  // first value is bound, so that nothing bound moves.
  std::vector<std::u16string> iso_dates_;
  struct Bound {
    SQLLEN indicator = 0;
    int16_t number = 0;
  };
  std::vector<Bound> bound_;
  std::vector<Column> columns_;
  Dialect dialect_ = Dialect::kOther;
  bool leaves_no_state_ = false;
};

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_STATEMENT_H_
