#include "store/statement.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <variant>

#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "gatekin/error.h"
#include "store/intact.h"

namespace gatekin::store {

Statement::Statement(Connection& connection, std::u16string_view sql,
                     std::initializer_list<std::u16string_view> identifiers,
                     std::span<const ParamRef> params, uint32_t max_rows)
    : connection_(connection), stmt_(connection_.NewStatement()) {
  dialect_ = connection_.AskDialect();
  // The row limit stands in the statement where the dialect reads LIMIT, so
  // that a driver that reads a whole result before its first row (psqlODBC)
  // gets no more rows from the server; elsewhere the driver is asked for it.
  // One of the two only: MariaDB's driver writes SQL_ATTR_MAX_ROWS as a
  // LIMIT of its own.
  const bool limit_in_text = max_rows > 0 && dialect_ != Dialect::kOther;
  bound_.resize(params.size() + (limit_in_text ? 1 : 0));
  if (max_rows > 0 && !limit_in_text) {
    Check([&] {
      return SQLSetStmtAttr(stmt_.get(), SQL_ATTR_MAX_ROWS,
                            reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(max_rows)), 0);
    });
  }
  const Connection::WrittenText& written =
      connection_.StatementText(sql, identifiers, limit_in_text);
  const std::u16string& text = written.text;
  leaves_no_state_ = written.leaves_no_state;
  // The driver reads the bound values when the statement executes: the
  // caller's texts, alive through this constructor, are bound as they are.
  iso_dates_.reserve(std::count_if(params.begin(), params.end(), [](const ParamRef& p) {
    return std::holds_alternative<const DateParam*>(p.value);
  }));
  for (size_t i = 0; i < params.size(); ++i) Bind(i, params[i]);
  if (limit_in_text)
    Bind(params.size(), static_cast<int16_t>(std::min<uint32_t>(max_rows, INT16_MAX)));
  // Run once, never prepared by name: behind a pool that hands each
  // transaction to another server connection (pgbouncer's transaction mode),
  // psqlODBC's named plan would be made on one and looked for on another.
  Check([&] {
    return SQLExecDirectW(stmt_.get(), WideIn(text), static_cast<SQLINTEGER>(text.size()));
  });
  SQLSMALLINT count = 0;
  Check([&] { return SQLNumResultCols(stmt_.get(), &count); });
  columns_.reserve(static_cast<size_t>(std::max<SQLSMALLINT>(count, 0)));
  for (SQLSMALLINT c = 1; c <= count; ++c) columns_.push_back(Describe(static_cast<SQLUSMALLINT>(c)));
}

bool Statement::Fetch() {
  if (columns_.empty()) return false;
  return Check([&] { return SQLFetch(stmt_.get()); }) != SQL_NO_DATA;
}

void Statement::ReadRow() {
  for (size_t c = 0; c < columns_.size(); ++c) columns_[c].field = Read(c);
}

int64_t Statement::RowsAffected() {
  SQLLEN rows = 0;
  Check([&] { return SQLRowCount(stmt_.get(), &rows); });
  return rows;
}

Value Statement::Read(size_t c) {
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
      return Value(FromCivil(CivilTime{ts.year, ts.month, ts.day, ts.hour, ts.minute, ts.second}));
    }
    default: {
      std::optional<std::u16string> text = ReadText(c);
      return text ? Value(std::move(*text)) : Value::Null();
    }
  }
}

std::optional<std::u16string> Statement::ReadText(size_t c) {
  auto col = static_cast<SQLUSMALLINT>(c + 1);
  if (dialect_ == Dialect::kSqlite) return ReadSqliteText(col);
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

namespace {

std::u16string TextOfBytes(std::string_view bytes) {
  std::optional<std::u16string> text = FromUtf8Exactly(bytes);
  // The text itself stays out of the message: it may be a password.
  if (!text)
    throw FailureOf("22021",
                    "A text stored in the data source is not valid UTF-8, so it cannot be "
                    "read as it is stored.");
  return std::move(*text);
}

}  // namespace

// The SQLite3 driver's wide reads change a stored text that is not UTF-8
// into another text (a lone 0xFF is dropped, a surrogate encoded on its own
// joins the next one), while comparisons in SQL go by its bytes; its byte
// reads hand the bytes over as they are stored, up to a U+0000.
std::optional<std::u16string> Statement::ReadSqliteText(SQLUSMALLINT col) {
  std::string bytes;
  char buf[1024];
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = Check(
        [&] { return SQLGetData(stmt_.get(), col, SQL_C_BINARY, buf, sizeof buf, &indicator); });
    if (rc == SQL_NO_DATA) break;
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    size_t got = indicator == SQL_NO_TOTAL ? sizeof buf
                                           : std::min(sizeof buf, static_cast<size_t>(indicator));
    // A field read whole by the first call is converted where it lies.
    if (rc == SQL_SUCCESS && bytes.empty()) return TextOfBytes(std::string_view(buf, got));
    bytes.append(buf, got);
    // 01004: the rest of the field follows in the next call.
    if (rc == SQL_SUCCESS || got < sizeof buf) break;
  }
  return TextOfBytes(bytes);
}

void Statement::Bind(size_t i, const ParamRef& param) {
  auto number = static_cast<SQLUSMALLINT>(i + 1);
  SQLSMALLINT sql_type = SQL_WVARCHAR;
  const std::u16string_view* text = std::get_if<std::u16string_view>(&param.value);
  std::u16string_view date_text;
  if (auto* date = std::get_if<const DateParam*>(&param.value)) {
    // The servers read a date text by their own settings (DateStyle, or
    // hardly at all on MariaDB); the day in ISO form, sent as a date,
    // means the same day on each. Elsewhere the text itself goes.
    if ((*date)->day && (dialect_ == Dialect::kPostgresql || dialect_ == Dialect::kMariadb)) {
      date_text = iso_dates_.emplace_back(IsoDateText(*(*date)->day));
      sql_type = SQL_TYPE_DATE;
    } else {
      date_text = (*date)->text;
    }
    text = &date_text;
  }
  if (text) {
    Bound& b = bound_[i];
    b.indicator = static_cast<SQLLEN>(text->size() * sizeof(char16_t));
    SQLULEN size = std::max<size_t>(text->size(), 1);
    Check([&] {
      return SQLBindParameter(stmt_.get(), number, SQL_PARAM_INPUT, SQL_C_WCHAR, sql_type, size, 0,
                              WideIn(*text), b.indicator, &b.indicator);
    });
  } else {
    Bound& b = bound_[i];
    b.indicator = 0;
    b.number = std::get<int16_t>(param.value);
    Check([&] {
      return SQLBindParameter(stmt_.get(), number, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0,
                              0, &b.number, 0, &b.indicator);
    });
  }
}

Statement::Column Statement::Describe(SQLUSMALLINT c) {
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
  return Column{std::u16string(name, got), type, {}};
}

bool Statement::GetData(SQLUSMALLINT col, SQLSMALLINT c_type, void* target, SQLLEN size) {
  SQLLEN indicator = 0;
  Check([&] { return SQLGetData(stmt_.get(), col, c_type, target, size, &indicator); });
  return indicator != SQL_NULL_DATA;
}

}  // namespace gatekin::store
