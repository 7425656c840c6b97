#include "store/connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <utility>

#include "foundation/ascii.h"
#include "gatekin/error.h"
#include "store/driver.h"
#include "store/intact.h"
#include "store/seam.h"

namespace gatekin::store {
namespace {

std::timed_mutex& FragileConnectMutex() {
  static std::timed_mutex m;
  return m;
}

}  // namespace

ConnectPlan PlanConnection(std::u16string_view connect_string) {
  // An empty DSN means the default data source. unixODBC instead hands such
  // a text to the SQLite driver, which then creates a database file named
  // after the whole text, password included, and reports success.
  if (connect_string == u"DSN=" || connect_string.starts_with(u"DSN=;")) {
    std::u16string named(connect_string);
    named.insert(4, u"DEFAULT");
    return PlanConnection(named);
  }
  // The length travels as a 16-bit number and drivers stop at a NUL: either
  // would connect with a cut-off text, the right password with anything
  // after it included.
  if (connect_string.size() > 32767 || connect_string.find(u'\0') != std::u16string::npos) {
    throw FailureOf("08001",
                    "The connection text is longer than 32,767 characters or holds a NUL "
                    "character; it was not used.");
  }
  return PlanConnect(connect_string);
}

Connection::Connection(std::u16string_view connect_string)
    : Connection(PlanConnection(connect_string)) {}

// The plan is kept as its rules: every field but the text.
Connection::Connection(const ConnectPlan& plan)
    : dbc_(AllocHandle(SQL_HANDLE_DBC, Environment())), plan_(plan) {
  // Two drivers here fault when threads connect at once: the SQLite3 driver
  // crashes inside its connect, and psqlODBC calls setlocale() there, which
  // frees the locale name that another thread's connect is reading. A
  // driver not known to be safe is treated as one of them.
  fragile_ = plan.serialise && seam::FragileConnectGuard();
  // The wait for another thread's connect counts against this connect's own
  // login timeout, so that a server that never answers costs each call one
  // bound, not one for every call queued before it.
  std::unique_lock<std::timed_mutex> lock(FragileConnectMutex(), std::defer_lock);
  uint32_t login_timeout = plan.login_timeout;
  if (fragile_ && login_timeout == 0) {
    lock.lock();
  } else if (fragile_) {
    const auto start = std::chrono::steady_clock::now();
    if (!lock.try_lock_for(std::chrono::seconds(login_timeout)))
      throw FailureOf("HYT00",
                      "Login timeout expired while other connects to this driver, which "
                      "connects one at a time, took their turn.");
    const auto waited =
        std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    login_timeout -= static_cast<uint32_t>(std::min<int64_t>(login_timeout - 1, waited));
  }
  if (login_timeout > 0) {
    Checked(SQL_HANDLE_DBC, dbc_.get(), [&] {
      return SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                                reinterpret_cast<SQLPOINTER>(SQLULEN{login_timeout}), 0);
    });
  }
  // No output buffer: every driver here writes PWD= in clear into the
  // completed connection text.
  try {
    Checked(SQL_HANDLE_DBC, dbc_.get(), [&] {
      return SQLDriverConnectW(dbc_.get(), nullptr, WideIn(plan.text),
                               static_cast<SQLSMALLINT>(plan.text.size()), nullptr, 0, nullptr,
                               SQL_DRIVER_NOPROMPT);
    });
  } catch (const ComponentError& e) {
    // With NoCreat the driver says only "connect failed" for a database
    // file that is not there.
    if (plan.driver != DriverKind::kSqlite || e.sqlstate() != "HY000") throw;
    throw ComponentError(e.number(),
                         "Data source not found: the SQLite database file does not exist or "
                         "cannot be opened, and is never created. " +
                             e.description(),
                         e.sqlstate(), e.native_code());
  }
  connected_ = true;
  if (lock.owns_lock()) lock.unlock();  // Disconnect takes it again
  // From here a failure disconnects: no destructor runs for a constructor
  // that throws.
  try {
    dialect_ = DialectOf(InfoText(SQL_DBMS_NAME));
    if (dialect_ == Dialect::kMariadb) MakeWritesStrict();
  } catch (const ComponentError&) {
    Disconnect();
    throw;
  }
}

Connection::~Connection() { Disconnect(); }

void Connection::MakeWritesStrict() {
  // Outside strict mode MariaDB cuts a value too long for its column (and
  // stores 0000-00-00 for a text that is no date) with a warning only: the
  // write answers as if it took the value, and a cut password then signs
  // in. STRICT_ALL_TABLES makes such a write fail with its 22xxx state. Set
  // on every connect, the pool's too: the driver manager may hand back a
  // session that was reset to the server's defaults, or one that the host's
  // own statements changed. The host's other modes (its INITSTMT's, the
  // server's) stay.
  try {
    Execute(u"SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',STRICT_ALL_TABLES')");
  } catch (const ComponentError& e) {
    throw ComponentError(e.number(),
                         "The session's writes could not be made strict (STRICT_ALL_TABLES "
                         "added to its sql_mode), so nothing was run on it. " +
                             e.description(),
                         e.sqlstate(), e.native_code());
  }
}

void Connection::Disconnect() {
  if (!connected_) return;
  if (in_transaction_) RollBack();
  connected_ = false;
  SQLRETURN rc = SQL_ERROR;
  {
    std::unique_lock<std::timed_mutex> lock(FragileConnectMutex(), std::defer_lock);
    if (fragile_) lock.lock();
    Unchecked([&] { return rc = SQLDisconnect(dbc_.get()); });
  }
  // A handle that may still be connected is freed instead.
  if (SQL_SUCCEEDED(rc)) ReuseConnectionHandle(std::move(dbc_));
}

void Connection::Begin() {
  if (dialect_ == Dialect::kSqlite) {
    // The SQLite3 driver's own transactions begin deferred: two writers
    // would both read under a shared lock, and one of them then fails at
    // once instead of waiting.
    Execute(u"BEGIN IMMEDIATE");
  } else {
    Checked(SQL_HANDLE_DBC, dbc_.get(), [&] {
      return SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    });
  }
  in_transaction_ = true;
}

void Connection::Commit() {
  if (dialect_ == Dialect::kSqlite) {
    Execute(u"COMMIT");
  } else {
    Checked(SQL_HANDLE_DBC, dbc_.get(),
            [&] { return SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_COMMIT); });
    Checked(SQL_HANDLE_DBC, dbc_.get(), [&] {
      return SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
    });
  }
  in_transaction_ = false;
}

bool Connection::RollBack() noexcept {
  in_transaction_ = false;
  if (dialect_ == Dialect::kSqlite) {
    try {
      Execute(u"ROLLBACK");
    } catch (const ComponentError&) {
      // SQLite has already rolled back a transaction that failed that way;
      // whether this one did is not known.
      return false;
    } catch (...) {
      return false;
    }
    return true;
  }
  SQLRETURN ended = SQL_ERROR, autocommit = SQL_ERROR;
  Unchecked([&] { return ended = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK); });
  Unchecked([&] {
    return autocommit = SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  });
  return SQL_SUCCEEDED(ended) && SQL_SUCCEEDED(autocommit);
}

bool Connection::ReadyForReuse() noexcept {
  return connected_ && (!in_transaction_ || RollBack());
}

bool Connection::ReportsDead() {
  // An SQLite database is a file the driver opened in this process: there is
  // no session that could end unseen, and nothing to ask.
  if (dialect_ == Dialect::kSqlite) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  const SQLRETURN rc =
      SQLGetConnectAttrW(dbc_.get(), SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr);
  return SQL_SUCCEEDED(rc) && dead == SQL_CD_TRUE;
}

void Connection::Execute(std::u16string_view sql) {
  Handle stmt = NewStatement();
  Checked(SQL_HANDLE_STMT, stmt.get(), [&] {
    return SQLExecDirectW(stmt.get(), WideIn(sql), static_cast<SQLINTEGER>(sql.size()));
  });
}

Dialect DialectOf(std::u16string_view dbms_name) {
  std::u16string name(dbms_name);
  for (char16_t& c : name) c = AsciiLower(c);
  if (name.find(u"sqlite") != std::u16string::npos) return Dialect::kSqlite;
  if (name.find(u"postgres") != std::u16string::npos) return Dialect::kPostgresql;
  if (name.find(u"mariadb") != std::u16string::npos || name.find(u"mysql") != std::u16string::npos)
    return Dialect::kMariadb;
  return Dialect::kOther;
}

Handle Connection::NewStatement() {
  Handle stmt = AllocHandle(SQL_HANDLE_STMT, dbc_.get());
  if (plan_.query_timeout > 0) {
    Checked(SQL_HANDLE_STMT, stmt.get(), [&] {
      return SQLSetStmtAttrW(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                             reinterpret_cast<SQLPOINTER>(SQLULEN{plan_.query_timeout}), 0);
    });
  }
  return stmt;
}

char16_t Connection::QuoteChar() {
  char16_t buf[64];
  const std::u16string_view quote = InfoInto(SQL_IDENTIFIER_QUOTE_CHAR, buf);
  return !quote.empty() && quote[0] != u' ' && quote[0] != u'\0' ? quote[0] : u'"';
}

namespace {

// Equality of two texts as their bytes (memcmp), where the character-wise
// comparison of char16_t texts is a loop over every character.
bool Same(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

}  // namespace

const Connection::WrittenText& Connection::StatementText(
    std::u16string_view sql, std::initializer_list<std::u16string_view> identifiers, bool limit) {
  for (const WrittenText& t : texts_) {
    if (t.limit == limit && Same(t.sql, sql) &&
        std::equal(t.identifiers.begin(), t.identifiers.end(), identifiers.begin(),
                   identifiers.end(), Same))
      return t;
  }
  // SQLite reads a double-quoted name that is no column as a string, so
  // names go in backticks there; a name a caller wrapped in double quotes
  // still names what it did.
  const char16_t quote = dialect_ == Dialect::kSqlite       ? u'`'
                         : dialect_ == Dialect::kPostgresql ? u'"'
                         : dialect_ == Dialect::kMariadb    ? u'`'
                                                            : QuoteChar();
  const std::u16string_view also_quotes = dialect_ == Dialect::kSqlite ? u"\"" : u"";
  if (dialect_ == Dialect::kSqlite) RefuseWhatTheSqliteDriverMisreads(identifiers, also_quotes);
  WrittenText written{std::u16string(sql), {identifiers.begin(), identifiers.end()}, limit,
                      FillStatement(sql, identifiers, quote, also_quotes, dialect_),
                      LeavesNoState(sql)};
  if (limit) written.text += u" LIMIT ?";
  // More than the statements of any one method with the names of a few
  // tables; a text is short.
  constexpr size_t kKeptTexts = 16;
  if (texts_.size() < kKeptTexts) return texts_.emplace_back(std::move(written));
  WrittenText& oldest = texts_[next_text_];
  next_text_ = (next_text_ + 1) % kKeptTexts;
  oldest = std::move(written);
  return oldest;
}

std::u16string Connection::InfoText(SQLUSMALLINT type) {
  char16_t buf[64];
  return std::u16string(InfoInto(type, buf));
}

std::u16string_view Connection::InfoInto(SQLUSMALLINT type, char16_t (&buf)[64]) {
  std::fill(std::begin(buf), std::end(buf), u'\0');
  SQLSMALLINT length = 0;
  Checked(SQL_HANDLE_DBC, dbc_.get(), [&] {
    return SQLGetInfoW(dbc_.get(), type, reinterpret_cast<SQLWCHAR*>(buf),
                       static_cast<SQLSMALLINT>(sizeof buf), &length);
  });
  return std::u16string_view(
      buf, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) / 2,
                            std::size(buf) - 1));
}

}  // namespace gatekin::store
