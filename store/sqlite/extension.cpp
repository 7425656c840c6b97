// The project's SQLite extension, loaded by the SQLite3 ODBC driver through
// the data source's LoadExt attribute: the GATEKIN_DATE collation, the
// GATEKIN_DAY function, and no double-quoted string literals, so that a
// delimited name that does not exist is an error instead of a string.
#include <sqlite3ext.h>

#include <optional>
#include <string_view>

#include "store/sqlite/date_key.h"

SQLITE_EXTENSION_INIT1

namespace {

int CompareDates(void*, int na, const void* a, int nb, const void* b) {
  // Every exception stays here: SQLite is C and cannot pass one on.
  try {
    return gatekin::store::CompareUtf8DateTexts(
        std::string_view(static_cast<const char*>(a), static_cast<size_t>(na)),
        std::string_view(static_cast<const char*>(b), static_cast<size_t>(nb)));
  } catch (...) {
    return 0;
  }
}

// GATEKIN_DAY(x): the day that the date text x names, as the integer
// year * 10000 + month * 100 + day; NULL for NULL. A text that names no day
// is an error, so that a statement that meets one fails rather than placing
// it where the collation does, after every day.
void Day(sqlite3_context* context, int, sqlite3_value** args) {
  if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  // Every exception stays here, as in CompareDates.
  try {
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    const int bytes = sqlite3_value_bytes(args[0]);
    if (text != nullptr) {
      if (std::optional<int32_t> key =
              gatekin::store::Utf8DateKey(std::string_view(text, static_cast<size_t>(bytes))))
        return sqlite3_result_int(context, *key);
    }
  } catch (...) {
  }
  sqlite3_result_error(context, "GATEKIN_DAY: a date text that names no day", -1);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(
    sqlite3* db, char** error, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  (void)error;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, static_cast<int*>(nullptr));
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, static_cast<int*>(nullptr));
  const int rc =
      sqlite3_create_collation_v2(db, "GATEKIN_DATE", SQLITE_UTF8, nullptr, CompareDates, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "GATEKIN_DAY", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                    nullptr, Day, nullptr, nullptr, nullptr);
}
