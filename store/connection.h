// One connection to a data source, made as the connection text and the
// driver's plan say (timeouts, the connect guard), and what it tells of
// itself. Used by the statements and by the store's tools.
#ifndef GATEKIN_STORE_CONNECTION_H_
#define GATEKIN_STORE_CONNECTION_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "store/driver.h"
#include "store/identifiers.h"
#include "store/odbc_seam.h"

namespace gatekin::store {

// The plan for every connection made with connect_string (see PlanConnect),
// an empty DSN read as the default data source. Throws ComponentError with
// the cannot-connect number for a text longer than 32,767 characters or
// holding a NUL, and as PlanConnect does.
ConnectPlan PlanConnection(std::u16string_view connect_string);

// The dialect a data source's name for itself (SQL_DBMS_NAME) tells.
Dialect DialectOf(std::u16string_view dbms_name);

// Connected on construction, disconnected and freed on destruction, a
// transaction still open rolled back first. Throws the mapped ComponentError
// when it cannot connect. On MariaDB (and MySQL) the session's writes are
// made strict first (STRICT_ALL_TABLES added to its sql_mode): a value that
// does not fit its column fails the statement instead of being cut; the
// constructor throws when that cannot be set.
class Connection {
 public:
  // Plans as PlanConnection does, then connects.
  explicit Connection(std::u16string_view connect_string);
  // Connects as plan says; the plan need not outlive the constructor.
  explicit Connection(const ConnectPlan& plan);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SQLHDBC get() const { return dbc_.get(); }

  // What the data source is, from its own name for itself (SQL_DBMS_NAME),
  // as asked when it connected.
  Dialect AskDialect() const { return dialect_; }

  // The plan it was made with, without its text (which holds the password).
  const ConnectRules& plan() const { return plan_; }

  // The character set of the thread's locale when it connected, in which the
  // driver manager converts text for a driver with only the narrow API
  // (empty on Windows, whose code page is the process's own).
  const std::string& Codeset() const { return codeset_; }

  // Whether the driver knows the connection to be broken
  // (SQL_ATTR_CONNECTION_DEAD); false where it cannot tell.
  bool ReportsDead();

  // Made ready for another call: a transaction still open rolled back,
  // autocommit on. False when that failed, and the connection should close.
  bool ReadyForReuse() noexcept;

  // Runs a statement that reads nothing ("SELECT 1"), to learn whether the
  // session still answers. Throws the mapped ComponentError.
  void Probe() { Execute(u"SELECT 1"); }

  // Starts a transaction: the statements after it take effect together at
  // Commit, or not at all. On SQLite it takes the database's write lock at
  // once (BEGIN IMMEDIATE), waiting as a statement waits for it, so that two
  // writers never both read before either writes; elsewhere it turns
  // autocommit off, and the rows a statement writes stay locked until Commit.
  void Begin();
  // Commits the open transaction and turns autocommit back on. Throws the
  // mapped ComponentError (a conflict found at commit among them).
  void Commit();

  // A statement handle on this connection, bounded by the query timeout.
  Handle NewStatement();

  // The data source's identifier quote character; '"' when it reports none.
  char16_t QuoteChar();

  // A text the driver reports about itself, cut at 63 characters.
  std::u16string InfoText(SQLUSMALLINT type);

  // A statement as written for this connection.
  struct WrittenText {
    std::u16string sql;
    std::vector<std::u16string> identifiers;
    bool limit = false;
    std::u16string text;   // what the driver runs
    bool leaves_no_state;  // LeavesNoState(sql)
  };

  // sql with its names delimited and its slots filled as this data source
  // reads them (FillStatement), and " LIMIT ?" after it when limit. The
  // last texts written are kept with the connection: a kept connection runs
  // the same few statements with the same names call after call, and
  // writes each once. The text stays valid until the next call of this.
  // Throws the mapped ComponentError for a name the driver would misread.
  const WrittenText& StatementText(std::u16string_view sql,
                                   std::initializer_list<std::u16string_view> identifiers,
                                   bool limit);

 private:

  void MakeWritesStrict();
  // Disconnects once, if connected; never throws.
  void Disconnect();

  // InfoText written into buf, which the view returned shows.
  std::u16string_view InfoInto(SQLUSMALLINT type, char16_t (&buf)[64]);
  // Runs a statement of the store's own, with no values, on this connection.
  void Execute(std::u16string_view sql);
  // Rolls back, autocommit back on; false when either failed.
  bool RollBack() noexcept;

  Handle dbc_;
  ConnectRules plan_;
  std::string codeset_ = CurrentCodeset();
  bool fragile_ = false;
  bool connected_ = false;
  Dialect dialect_ = Dialect::kOther;
  bool in_transaction_ = false;
  std::vector<WrittenText> texts_;  // the oldest replaced first
  size_t next_text_ = 0;
};

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_CONNECTION_H_
