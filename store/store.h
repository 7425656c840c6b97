// Data source access for the method bodies: connection text, statements with
// bound values and delimited identifiers, and forward-only results. The store
// is the only part of the component that speaks ODBC.
#ifndef GATEKIN_STORE_STORE_H_
#define GATEKIN_STORE_STORE_H_

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "gatekin/value.h"
#include "store/connect_text.h"
#include "store/connection_cache.h"
#include "store/driver.h"

namespace gatekin::store {


// A value for a date column: the text a host reads back, and the day it names
// when it names one. On PostgreSQL and MariaDB a known day is sent as a date
// (its ISO text, typed SQL_TYPE_DATE); everywhere else the text itself goes
// (SQLite keeps it as given).
struct DateParam {
  std::u16string text;
  std::optional<CivilTime> day;
};

// A bound value: text, a 16-bit integer, or a date.
using Param = std::variant<std::u16string, int16_t, DateParam>;

// A bound value as a statement takes it: a view of the caller's text, number
// or date, read while the statement runs and never kept after it: a braced
// list written in the call to RunStatement lives long enough.
struct ParamRef {
  ParamRef(const std::u16string& text) : value(std::u16string_view(text)) {}
  ParamRef(std::u16string_view text) : value(text) {}
  ParamRef(const char16_t* text) : value(std::u16string_view(text)) {}
  ParamRef(const TextOf& text) : value(text.view()) {}
  ParamRef(int16_t number) : value(number) {}
  ParamRef(const DateParam& date) : value(&date) {}
  ParamRef(const Param& param);

  std::variant<std::u16string_view, int16_t, const DateParam*> value;
};

// One statement's rows, read forward. Owned by the Call that ran it.
class Recordset {
 public:
  virtual ~Recordset() = default;
  // True when there is no current row.
  virtual bool Eof() const = 0;
  // Moves to the next row. Throws 3021 when there is no current row.
  virtual void MoveNext() = 0;
  // The named field of the current row (matched without regard to case);
  // Null for a database NULL. Throws 3265 for a name the result lacks, 3021
  // when there is no current row. Valid until the next MoveNext.
  virtual const Value& Field(std::u16string_view name) const = 0;
  // The rows the statement inserted, updated or deleted, as the driver counts
  // them (-1 where it cannot tell).
  virtual int64_t RowsAffected() = 0;
};

class Connection;
class SessionWatch;

// Everything one method call opened: one connection, taken at its first
// statement from those the process keeps (see connection_cache.h) or made
// then, and the result of its latest statement. Both are released when the
// Call is destroyed, on return or on a ComponentError; a transaction still
// open then is rolled back. The connection is kept for the next call unless
// a statement on it failed. A kept connection that turns out broken at the
// call's first statement (a server restarted, an idle session ended) is
// closed, and the statement runs on a new one: a select, or any statement
// of a transaction, as it is; a write outside a transaction after a
// "SELECT 1" that finds the session gone, so that nothing runs twice.
class Call {
 public:
  explicit Call(std::u16string connect_string);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Runs one statement on the call's connection, after releasing the result
  // of the one before (a Recordset that an earlier RunStatement returned is
  // gone then). In sql, "{0}", "{1}" ... stand for
  // the identifiers in order, each split at dots outside delimiters and
  // written delimited (in backticks on SQLite, so that a name that is no
  // column is never read as a string); "{date Name}" stands for a fixed
  // column compared or ordered as a date (see FillDateSlots); "{for update}"
  // makes a select lock its rows and read them as committed, where the
  // dialect has FOR UPDATE (PostgreSQL, MariaDB); "?" marks the
  // params in order. A select is positioned on its first row; with max_rows
  // above 0 (at most 32,767) it gives at most that many rows: sql is then a
  // select that ends without a LIMIT of its own, to which " LIMIT ?" is
  // added on SQLite, PostgreSQL and MariaDB, the data source asked for the
  // limit on others. Throws the mapped ComponentError
  // on any failure of the data interface.
  Recordset& RunStatement(std::u16string_view sql,
                          std::initializer_list<std::u16string_view> identifiers,
                          std::initializer_list<ParamRef> params, uint32_t max_rows = 0);
  Recordset& RunStatement(std::u16string_view sql,
                          std::initializer_list<std::u16string_view> identifiers,
                          const std::vector<Param>& params, uint32_t max_rows = 0);

  // Starts a transaction (see Connection::Begin), connecting first where
  // no statement has run yet; Commit ends it. Throws the mapped
  // ComponentError.
  void Begin();
  void Commit();

  // The rows the latest statement inserted, updated or deleted, as the driver
  // counts them: MariaDB's counts a row that already held the values as
  // unchanged. Throws the mapped ComponentError.
  int64_t RowsAffected();

  // The query timeout of the call's statements, in seconds (0 for none).
  uint32_t QueryTimeout();

  // How the data source keeps passwords (see ConnectPlan). Throws as the
  // first statement would for a setting that names no form.
  PasswordForm Passwords();

 private:
  // The plan of the call's connection: the kept connection's, when one is
  // taken, else made from the connection text.
  const ConnectRules& Planned();
  Connection& Connected();
  // Runs step on the connection (see the class comment for a kept one that
  // is found broken); a failure after the watch shut the session down says
  // so.
  template <class Step>
  void OnConnection(Step&& step, bool writes_outside_transaction = false);
  template <class Step>
  void Bounded(Step&& step);

  Recordset& Run(std::u16string_view sql, std::initializer_list<std::u16string_view> identifiers,
                 std::span<const ParamRef> params, uint32_t max_rows);
  std::u16string connect_string_;
  std::optional<CacheKey> key_;  // set where the cache is on
  // Made where no kept connection is taken, after the statement's checks.
  std::optional<ConnectPlan> plan_;
  std::unique_ptr<Connection> connection_;
  bool kept_ = false;        // connection_ was taken from the kept ones
  bool answered_ = false;    // a step on connection_ succeeded
  bool failed_ = false;      // a step on connection_ failed: it is not kept
  bool in_transaction_ = false;
  // The component's own bound on a PostgreSQL session, from the connect
  // until before the disconnect.
  std::unique_ptr<SessionWatch> watch_;
  std::unique_ptr<Recordset> result_;  // released before the connection
};

// Runs body on a Call of its own inside one transaction, committed when body
// returns; a ComponentError from body or the commit rolls it back. Where the
// data source gave the transaction up for a conflict with another one
// (kWriteConflict), body runs again on a fresh Call, after a short random
// wait, at most four times in all and while the query timeout allows; then
// the conflict is thrown, its description saying so. body must write nothing
// outside the transaction: it may run more than once.
void InTransaction(std::u16string_view connect_string, const std::function<void(Call&)>& body);

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_STORE_H_
