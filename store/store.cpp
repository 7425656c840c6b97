#include "store/store.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

#include "component/conversions.h"
#include "component/locale.h"
#include "gatekin/error.h"
#include "store/driver.h"
#include "store/identifiers.h"
#include "store/odbc_seam.h"
#include "store/query_text.h"

namespace gatekin::store {
namespace {

SQLWCHAR* Wide(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return AsciiLower(x) == AsciiLower(y); });
}

// Whether text reaches every data source here as given: U+0000 cuts it short
// and an unpaired surrogate is garbled together with the unit after it (a
// closing quote included), silently, by the drivers.
bool IsWholeText(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == 0 || (c >= 0xDC00 && c <= 0xDFFF)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == s.size() || s[i + 1] < 0xDC00 || s[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

// Refuses, before connecting, a statement whose names or values would reach
// the data source other than as given.
void CheckCarriedAsGiven(std::u16string_view connect_string,
                         std::initializer_list<std::u16string_view> identifiers,
                         const std::vector<Param>& params) {
  for (const Param& p : params) {
    const auto* date = std::get_if<DateParam>(&p);
    const auto* text = date ? &date->text : std::get_if<std::u16string>(&p);
    if (text && !IsWholeText(*text))
      throw ComponentError(FailureNumber("22021"),
                           "A value holds U+0000 or an unpaired surrogate, which the data source "
                           "cannot store as given.",
                           "22021", 0);
  }
  auto refused = [](const char* why) {
    return ComponentError(FailureNumber("42000"), why, "42000", 0);
  };
  // The driver manager narrows statement text for drivers with only the narrow
  // API, keeping the low byte of a unit it does not convert: U+2022 or half of
  // U+18820 would end the delimited name and let the rest of it comment out a
  // condition. Which driver a DSN reaches cannot be known for sure before
  // connecting, so such names are refused on every one.
  for (std::u16string_view name : identifiers) {
    if (!IsWholeText(name))
      throw refused("A table or column name holds U+0000 or an unpaired surrogate.");
    if (NarrowsIntoSyntax(name))
      throw refused(
          "A table or column name holds a character outside ASCII that the driver manager could "
          "turn into a quote, bracket or comment for a driver with only the narrow API.");
  }
  if (std::all_of(identifiers.begin(), identifiers.end(), NarrowsUnchanged)) return;
  if (NarrowDriver(connect_string))
    throw refused(
        "The driver takes statement text in the process's character set: a table or column name "
        "outside the Basic Multilingual Plane, or outside ASCII while LC_CTYPE is not UTF-8, "
        "would not reach it as given.");
}

// The SQLite3 driver reads a statement itself, for its parameter markers, its
// ODBC escapes and to allow one statement only, and knows only quotes and
// double quotes as delimiters: inside a backticked name, either of them, '?',
// ';' or '{' would make it misread the statement.
void RefuseWhatTheSqliteDriverMisreads(std::initializer_list<std::u16string_view> identifiers,
                                       std::u16string_view also_quotes) {
  constexpr std::u16string_view kMisread = u"'\"?;{";
  std::u16string delimited;  // one buffer for every name
  for (std::u16string_view name : identifiers) {
    // The delimited form holds only the name's own characters, backticks and
    // dots: a name without any of these characters is never misread.
    if (name.find_first_of(kMisread) == std::u16string_view::npos) continue;
    delimited.clear();
    AppendDelimitedIdentifier(delimited, name, u'`', also_quotes);
    if (delimited.find_first_of(kMisread) == std::u16string::npos) continue;
    throw ComponentError(FailureNumber("42000"),
                         "On SQLite a table or column name cannot hold ', \", ?, ; or {, which the "
                         "driver would read as part of the statement.",
                         "42000", 0);
  }
}

std::mutex& FragileConnectMutex() {
  static std::mutex m;
  return m;
}

// One connection: connected on construction, disconnected and freed on
// destruction.
class Connection {
 public:
  explicit Connection(std::u16string connect_string)
      : dbc_(AllocHandle(SQL_HANDLE_DBC, Environment())) {
    // An empty DSN means the default data source. unixODBC instead hands such
    // a text to the SQLite driver, which then creates a database file named
    // after the whole text, password included, and reports success.
    if (connect_string == u"DSN=" || connect_string.starts_with(u"DSN=;")) {
      connect_string.insert(4, u"DEFAULT");
    }
    // The length travels as a 16-bit number and drivers stop at a NUL: either
    // would connect with a cut-off text, the right password with anything
    // after it included.
    if (connect_string.size() > 32767 || connect_string.find(u'\0') != std::u16string::npos) {
      throw ComponentError(FailureNumber("08001"),
                           "The connection text is longer than 32,767 characters or holds a NUL "
                           "character; it was not used.",
                           "08001", 0);
    }
    ConnectPlan plan = PlanConnect(std::move(connect_string));
    // Two drivers here fault when threads connect at once: the SQLite3 driver
    // crashes inside its connect, and psqlODBC calls setlocale() there, which
    // frees the locale name that another thread's connect is reading. A
    // driver not known to be safe is treated as one of them.
    fragile_ = plan.serialise && seam::FragileConnectGuard();
    query_timeout_ = plan.query_timeout;
    if (plan.login_timeout > 0) {
      Checked(SQL_HANDLE_DBC, dbc_.get(), [&] {
        return SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT,
                                  reinterpret_cast<SQLPOINTER>(SQLULEN{plan.login_timeout}), 0);
      });
    }
    std::unique_lock<std::mutex> lock(FragileConnectMutex(), std::defer_lock);
    if (fragile_) lock.lock();
    // No output buffer: every driver here writes PWD= in clear into the
    // completed connection text.
    try {
      Checked(SQL_HANDLE_DBC, dbc_.get(), [&] {
        return SQLDriverConnectW(dbc_.get(), nullptr, Wide(plan.text),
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
  }
  ~Connection() {
    if (!connected_) return;
    SQLRETURN rc = SQL_ERROR;
    {
      std::unique_lock<std::mutex> lock(FragileConnectMutex(), std::defer_lock);
      if (fragile_) lock.lock();
      Unchecked([&] { return rc = SQLDisconnect(dbc_.get()); });
    }
    // A handle that may still be connected is freed instead.
    if (SQL_SUCCEEDED(rc)) ReuseConnectionHandle(std::move(dbc_));
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  SQLHDBC get() const { return dbc_.get(); }

  // What the data source is, from its own name for itself.
  Dialect AskDialect() {
    std::u16string name = InfoText(SQL_DBMS_NAME);
    for (char16_t& c : name) c = AsciiLower(c);
    if (name.find(u"sqlite") != std::u16string::npos) return Dialect::kSqlite;
    if (name.find(u"postgres") != std::u16string::npos) return Dialect::kPostgresql;
    if (name.find(u"mariadb") != std::u16string::npos ||
        name.find(u"mysql") != std::u16string::npos)
      return Dialect::kMysql;
    return Dialect::kOther;
  }

  // A statement handle on this connection, bounded by the query timeout.
  Handle NewStatement() {
    Handle stmt = AllocHandle(SQL_HANDLE_STMT, dbc_.get());
    if (query_timeout_ > 0) {
      Checked(SQL_HANDLE_STMT, stmt.get(), [&] {
        return SQLSetStmtAttrW(stmt.get(), SQL_ATTR_QUERY_TIMEOUT,
                               reinterpret_cast<SQLPOINTER>(SQLULEN{query_timeout_}), 0);
      });
    }
    return stmt;
  }

  // The data source's identifier quote character; '"' when it reports none.
  char16_t QuoteChar() {
    const std::u16string quote = InfoText(SQL_IDENTIFIER_QUOTE_CHAR);
    return !quote.empty() && quote[0] != u' ' && quote[0] != u'\0' ? quote[0] : u'"';
  }

  // A text the driver reports about itself, cut at 63 characters.
  std::u16string InfoText(SQLUSMALLINT type) {
    std::u16string buf(64, u'\0');
    SQLSMALLINT length = 0;
    Checked(SQL_HANDLE_DBC, dbc_.get(), [&] {
      return SQLGetInfoW(dbc_.get(), type, Wide(buf),
                         static_cast<SQLSMALLINT>(buf.size() * sizeof(char16_t)), &length);
    });
    buf.resize(std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) / 2,
                                buf.size() - 1));
    return buf;
  }

 private:
  Handle dbc_;
  bool fragile_ = false;
  uint32_t query_timeout_ = 0;
  bool connected_ = false;
};

// One executed statement on its own connection, read forward column by column.
class Statement {
 public:
  Statement(const std::u16string& connect_string, std::u16string_view sql,
            std::initializer_list<std::u16string_view> identifiers, std::vector<Param> params,
            uint32_t max_rows = 0)
      : connection_(connect_string), stmt_(connection_.NewStatement()), params_(std::move(params)) {
    if (params_.size() > std::size(few_indicators_)) {
      more_indicators_.resize(params_.size());
      indicators_ = more_indicators_.data();
    }
    if (max_rows > 0) {
      Check([&] {
        return SQLSetStmtAttr(stmt_.get(), SQL_ATTR_MAX_ROWS,
                              reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(max_rows)), 0);
      });
    }
    dialect_ = connection_.AskDialect();
    // SQLite reads a double-quoted name that is no column as a string, so
    // names go in backticks there; a name a caller wrapped in double quotes
    // still names what it did.
    const char16_t quote = dialect_ == Dialect::kSqlite       ? u'`'
                           : dialect_ == Dialect::kPostgresql ? u'"'
                           : dialect_ == Dialect::kMysql      ? u'`'
                                                              : connection_.QuoteChar();
    const std::u16string_view also_quotes = dialect_ == Dialect::kSqlite ? u"\"" : u"";
    if (dialect_ == Dialect::kSqlite) RefuseWhatTheSqliteDriverMisreads(identifiers, also_quotes);
    // Most statements have no date slot: their text is not copied for it.
    std::u16string dated;
    if (sql.find(u"{date ") != std::u16string_view::npos) dated = FillDateSlots(sql, dialect_);
    std::u16string text = FillIdentifiers(dated.empty() ? sql : std::u16string_view(dated),
                                          identifiers, quote, also_quotes);
    Check(
        [&] { return SQLPrepareW(stmt_.get(), Wide(text), static_cast<SQLINTEGER>(text.size())); });
    for (size_t i = 0; i < params_.size(); ++i) Bind(i);
    Check([&] { return SQLExecute(stmt_.get()); });
    SQLSMALLINT count = 0;
    Check([&] { return SQLNumResultCols(stmt_.get(), &count); });
    columns_.reserve(static_cast<size_t>(std::max<SQLSMALLINT>(count, 0)));
    for (SQLUSMALLINT c = 1; c <= count; ++c) columns_.push_back(Describe(c));
  }

  Statement(const Statement&) = delete;  // the bound buffers point into it
  Statement& operator=(const Statement&) = delete;

  struct Column {
    std::u16string label;
    SQLSMALLINT type;
  };
  const std::vector<Column>& columns() const { return columns_; }

  // Moves to the next row; false when there is none.
  bool Fetch() {
    if (columns_.empty()) return false;
    return Check([&] { return SQLFetch(stmt_.get()); }) != SQL_NO_DATA;
  }

  // The field of column c (0-based) of the current row, by its SQL type.
  Value Read(size_t c) {
    auto col = static_cast<SQLUSMALLINT>(c + 1);
    switch (columns_[c].type) {
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT: {
        // Read as 64 bits: the SQLite driver hands back 40000 stored in a
        // SMALLINT column as -25536 when asked for 16 bits.
        int64_t n = 0;
        if (!GetData(col, SQL_C_SBIGINT, &n, sizeof n)) return Value::Null();
        bool small = columns_[c].type == SQL_TINYINT || columns_[c].type == SQL_SMALLINT;
        if (small && n >= INT16_MIN && n <= INT16_MAX) return Value(static_cast<int16_t>(n));
        if (n >= INT32_MIN && n <= INT32_MAX) return Value(static_cast<int32_t>(n));
        return Value(static_cast<double>(n));
      }
      case SQL_BIT: {
        unsigned char b = 0;
        if (!GetData(col, SQL_C_BIT, &b, sizeof b)) return Value::Null();
        return Value(b != 0);
      }
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
      case SQL_DECIMAL:
      case SQL_NUMERIC: {
        double d = 0;
        if (!GetData(col, SQL_C_DOUBLE, &d, sizeof d)) return Value::Null();
        return Value(d);
      }
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIMESTAMP:
      case SQL_DATE:
      case SQL_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts = {};
        if (!GetData(col, SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts)) return Value::Null();
        return Value(
            FromCivil(CivilTime{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second}));
      }
      default: {
        std::optional<std::u16string> text = ReadText(c);
        return text ? Value(std::move(*text)) : Value::Null();
      }
    }
  }

  // The field of column c (0-based) of the current row as text.
  std::optional<std::u16string> ReadText(size_t c) {
    auto col = static_cast<SQLUSMALLINT>(c + 1);
    std::u16string out;
    char16_t buf[1024];
    for (;;) {
      SQLLEN indicator = 0;
      SQLRETURN rc = Check(
          [&] { return SQLGetData(stmt_.get(), col, SQL_C_WCHAR, buf, sizeof buf, &indicator); });
      if (rc == SQL_NO_DATA) break;
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      constexpr size_t kRoom = sizeof buf / sizeof buf[0] - 1;  // less the terminator
      size_t got =
          indicator == SQL_NO_TOTAL ? kRoom : std::min(kRoom, static_cast<size_t>(indicator) / 2);
      out.append(buf, got);
      // 01004: the rest of the field follows in the next call.
      if (rc == SQL_SUCCESS || got < kRoom) break;
    }
    return out;
  }

 private:
  template <class F>
  SQLRETURN Check(F&& call) {
    return Checked(SQL_HANDLE_STMT, stmt_.get(), std::forward<F>(call));
  }

  void Bind(size_t i) {
    auto number = static_cast<SQLUSMALLINT>(i + 1);
    SQLSMALLINT sql_type = SQL_WVARCHAR;
    if (auto* date = std::get_if<DateParam>(&params_[i])) {
      // The servers read a date text by their own settings (DateStyle, or
      // hardly at all on MariaDB); the day in ISO form, sent as a date,
      // means the same day on each. Elsewhere the text itself goes.
      if (date->day && (dialect_ == Dialect::kPostgresql || dialect_ == Dialect::kMysql)) {
        params_[i] = IsoDateText(*date->day);
        sql_type = SQL_TYPE_DATE;
      } else {
        params_[i] = std::u16string(std::move(date->text));
      }
    }
    if (auto* text = std::get_if<std::u16string>(&params_[i])) {
      indicators_[i] = static_cast<SQLLEN>(text->size() * sizeof(char16_t));
      SQLULEN size = std::max<size_t>(text->size(), 1);
      Check([&] {
        return SQLBindParameter(stmt_.get(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, sql_type, size,
                                0, Wide(*text), indicators_[i], &indicators_[i]);
      });
    } else {
      indicators_[i] = 0;
      Check([&] {
        return SQLBindParameter(stmt_.get(), number, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0,
                                0, &std::get<int16_t>(params_[i]), 0, &indicators_[i]);
      });
    }
  }

  Column Describe(SQLUSMALLINT c) {
    // A label fits the buffer on the stack nearly always; a longer one is
    // asked for again at its full length.
    char16_t buf[256];
    std::u16string long_name;
    char16_t* name = buf;
    SQLSMALLINT room = static_cast<SQLSMALLINT>(std::size(buf));
    SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    auto describe = [&] {
      return Check([&] {
        return SQLDescribeColW(stmt_.get(), c, reinterpret_cast<SQLWCHAR*>(name), room, &length,
                               &type, &size, &digits, &nullable);
      });
    };
    describe();
    if (length >= room) {
      long_name.assign(static_cast<size_t>(length) + 1, u'\0');
      name = long_name.data();
      room = static_cast<SQLSMALLINT>(long_name.size());
      describe();
    }
    const size_t got = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)),
                                        static_cast<size_t>(room));
    return Column{std::u16string(name, got), type};
  }

  // False for NULL.
  bool GetData(SQLUSMALLINT col, SQLSMALLINT c_type, void* target, SQLLEN size) {
    SQLLEN indicator = 0;
    Check([&] { return SQLGetData(stmt_.get(), col, c_type, target, size, &indicator); });
    return indicator != SQL_NULL_DATA;
  }

  Connection connection_;
  Handle stmt_;                // freed before the connection is closed
  std::vector<Param> params_;  // the bound buffers, alive until the statement goes
  // The length of each bound value, in the statement itself for the few
  // values a statement usually has. Statements are never moved.
  SQLLEN few_indicators_[4] = {};
  std::vector<SQLLEN> more_indicators_;
  SQLLEN* indicators_ = few_indicators_;
  std::vector<Column> columns_;
  Dialect dialect_ = Dialect::kOther;
};

class OdbcRecordset final : public Recordset {
 public:
  OdbcRecordset(const std::u16string& connect_string, std::u16string_view sql,
                std::initializer_list<std::u16string_view> identifiers, std::vector<Param> params,
                uint32_t max_rows)
      : statement_(connect_string, sql, identifiers, std::move(params), max_rows) {
    row_.reserve(statement_.columns().size());
    Advance();
  }

  bool Eof() const override { return eof_; }

  void MoveNext() override {
    if (eof_) throw ComponentError(kNoCurrentRecord);
    Advance();
  }

  Value Field(std::u16string_view name) const override {
    const auto& columns = statement_.columns();
    for (size_t c = 0; c < columns.size(); ++c) {
      if (!SameIgnoringCase(columns[c].label, name)) continue;
      if (eof_) throw ComponentError(kNoCurrentRecord);
      return row_[c];
    }
    throw ComponentError(kItemNotFound);
  }

 private:
  // Reads the whole row at once: drivers may only give columns in order and
  // once each, while a field may be read any number of times.
  void Advance() {
    row_.clear();
    eof_ = !statement_.Fetch();
    if (eof_) return;
    for (size_t c = 0; c < statement_.columns().size(); ++c) row_.push_back(statement_.Read(c));
  }

  Statement statement_;
  std::vector<Value> row_;
  bool eof_ = true;
};

std::u16string Mended(std::u16string value) {
  bool needs_braces = value.find_first_of(u";{}") != std::u16string::npos ||
                      (!value.empty() && (value.front() == u' ' || value.back() == u' '));
  if (!needs_braces) return value;
  std::u16string out = u"{";
  for (char16_t c : value) {
    out.push_back(c);
    if (c == u'}') out.push_back(c);
  }
  out.push_back(u'}');
  return out;
}

}  // namespace

std::u16string MakeConnectString(const Value& sDSN, const Value& sUID, const Value& sPWD) {
  return u"DSN=" + AsText(sDSN) + u";UID=" + Mended(AsText(sUID)) + u";PWD=" + Mended(AsText(sPWD));
}

Call::Call(std::u16string connect_string) : connect_string_(std::move(connect_string)) {}

Call::~Call() {
  // Later results go first, as a stack of scopes would release them.
  while (!results_.empty()) results_.pop_back();
}

Recordset& Call::RunStatement(std::u16string_view sql,
                              std::initializer_list<std::u16string_view> identifiers,
                              std::vector<Param> params, uint32_t max_rows) {
  CheckCarriedAsGiven(connect_string_, identifiers, params);
  // Room for the few statements of a method call, so that the list of
  // results is allocated once per call, not grown with each statement.
  if (results_.capacity() == 0) results_.reserve(4);
  results_.push_back(std::make_unique<OdbcRecordset>(connect_string_, sql, identifiers,
                                                     std::move(params), max_rows));
  return *results_.back();
}

std::vector<TextRow> QueryText(const std::u16string& connect_string, std::u16string_view sql) {
  Statement statement(connect_string, sql, {}, {});
  std::vector<TextRow> rows;
  while (statement.Fetch()) {
    TextRow row;
    for (size_t c = 0; c < statement.columns().size(); ++c) row.push_back(statement.ReadText(c));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::u16string DbmsName(const std::u16string& connect_string) {
  return Connection(connect_string).InfoText(SQL_DBMS_NAME);
}

}  // namespace gatekin::store
