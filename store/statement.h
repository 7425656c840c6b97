// One statement run on a connection, read forward column by column: the statement text written for the data source's dialect, its
// values bound, and each field read by its SQL type.
#ifndef GATEKIN_STORE_STATEMENT_H_
#define GATEKIN_STORE_STATEMENT_H_

#include <cstdint>
#include <forward_list>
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

  Statement(const Statement&) = delete;  // the bound buffers point into it
  Statement& operator=(const Statement&) = delete;

  struct Column {
    std::u16string_view label;  // alive as long as the statement
    SQLSMALLINT type = 0;
  };
  std::span<const Column> columns() const { return columns_; }

  // Moves to the next row; false when there is none.
  bool Fetch();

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
  // A copy of label that lives as long as the statement.
  std::u16string_view KeepLabel(std::u16string_view label);
  // False for NULL.
  bool GetData(SQLUSMALLINT col, SQLSMALLINT c_type, void* target, SQLLEN size);

  Connection& connection_;
  Handle stmt_;
  // The texts of dates sent in ISO form, made here because the caller has
  // none; reserved once, so that a bound text never moves.
  std::vector<std::u16string> iso_dates_;
  // The length of each bound value, and the number itself for a number, in
  // the statement itself for the few values a statement usually has.
  // Statements are never moved.
  struct Bound {
    SQLLEN indicator = 0;
    int16_t number = 0;
  };
  Bound few_bound_[4] = {};
  std::vector<Bound> more_bound_;
  Bound* bound_ = few_bound_;
  // The columns, and their labels, in the statement itself for the few
  // that a result usually has.
  Column few_columns_[4];
  std::vector<Column> more_columns_;
  std::span<Column> columns_;
  char16_t few_labels_[64];
  size_t labels_used_ = 0;
  std::forward_list<std::u16string> more_labels_;  // never moves what it holds
  Dialect dialect_ = Dialect::kOther;
};

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_STATEMENT_H_
