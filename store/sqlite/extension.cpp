// The project's SQLite extension, loaded by the SQLite3 ODBC driver through
// the data source's LoadExt attribute: the GATEKIN_DATE collation, and no
// double-quoted string literals, so that a delimited name that does not exist
// is an error instead of a string.
#include <sqlite3ext.h>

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

}  // namespace

extern "C" __attribute__((visibility("default"))) int sqlite3_extension_init(
    sqlite3* db, char** error, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  (void)error;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, static_cast<int*>(nullptr));
  sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, static_cast<int*>(nullptr));
  return sqlite3_create_collation_v2(db, "GATEKIN_DATE", SQLITE_UTF8, nullptr, CompareDates,
                                     nullptr);
}
