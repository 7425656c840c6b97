#include "tools/inspect.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <utility>

#include "foundation/ascii.h"
#include "foundation/conversions.h"
#include "gatekin/error.h"
#include "store/connection.h"
#include "store/connection_cache.h"
#include "store/driver.h"
#include "store/identifiers.h"
#include "store/odbc_seam.h"
#include "store/store.h"
#include "tools/installed.h"
#include "tools/query_text.h"

namespace gatekin::tools {
namespace {

using store::Call;
using store::Connection;
using store::DelimitIdentifier;
using store::Dialect;
using store::MakeConnectString;
using store::Param;
using store::Profile;
using store::Recordset;

// The installed schema script of the dialect, or its script that brings
// existing tables there ("-upgrade").
std::string SchemaFile(Dialect dialect, std::string_view suffix = "") {
  std::string name = dialect == Dialect::kSqlite       ? "sqlite"
                     : dialect == Dialect::kPostgresql ? "postgresql"
                                                       : "mariadb";
  return std::string(kSchemaDir) + "/" + name + std::string(suffix) + ".sql";
}

std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  std::transform(out.begin(), out.end(), out.begin(), AsciiLower<char16_t>);
  return out;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return s;
}

// What a column holds for the methods that use it.
enum class Use {
  kText,       // names, passwords, reason codes: bound text, compared or read back
  kLevel,      // read back as text: text or a number
  kCounter,    // RetryCounter, GraceLogins: counted below zero, 16 bits
  kDate,       // PasswordExpiry, PasswordEffDate: judged by date-compare
  kLoginDate,  // LoginDate: the text "dd-mmm-yyyy"
};

struct Wanted {
  std::u16string name;
  Use use;
  bool given = false;  // named by the caller, so written delimited
};

struct Column {
  std::u16string name;
  std::string type;       // as the catalog writes it; SQLite: the declared type
  std::string collation;  // PostgreSQL and MariaDB; empty for a non-text column
  bool deterministic = true;
};

// One table as the component names it: caller-given names are written
// delimited, the fixed ones plainly.
struct Table {
  Table(std::u16string n, bool g, std::vector<Wanted> w)
      : name(std::move(n)), given(g), wanted(std::move(w)) {}
  std::u16string name;
  bool given = false;
  std::vector<Wanted> wanted;
  bool found = false;
  std::string error;  // why it could not be read; empty when it could
  std::vector<Column> columns;
  std::vector<std::vector<std::u16string>> indexes;  // each index's columns, in order
};

// Whether a catalog's column name is the one the component's statements
// reach: PostgreSQL keeps delimited names exact and folds plain ones to lower
// case; SQLite and MariaDB match column names without regard to case.
bool SameName(Dialect dialect, std::u16string_view stored, std::u16string_view wanted, bool given) {
  if (dialect == Dialect::kPostgresql) return given ? stored == wanted : stored == Lower(wanted);
  return Lower(stored) == Lower(wanted);
}

bool Given(const Table& t, std::u16string_view column) {
  for (const Wanted& w : t.wanted) {
    if (w.name == column) return w.given;
  }
  return false;
}

const Column* FindColumn(Dialect dialect, const Table& t, std::u16string_view name) {
  for (const Column& c : t.columns) {
    if (SameName(dialect, c.name, name, Given(t, name))) return &c;
  }
  return nullptr;
}

using Row = std::vector<std::u16string>;

// Every row of a statement, the named fields as text ("" for NULL).
std::vector<Row> Rows(const std::u16string& connect_string, std::u16string_view sql,
                      std::initializer_list<std::u16string_view> identifiers,
                      std::vector<Param> params,
                      std::initializer_list<std::u16string_view> fields) {
  Call call(connect_string);
  Recordset& rs = call.RunStatement(sql, identifiers, std::move(params));
  std::vector<Row> rows;
  for (; !rs.Eof(); rs.MoveNext()) {
    Row row;
    for (std::u16string_view f : fields) row.push_back(AsText(rs.Field(f)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Consecutive rows of (index name, column name) as one column list an index.
std::vector<std::vector<std::u16string>> GroupIndexes(const std::vector<Row>& rows) {
  std::vector<std::vector<std::u16string>> indexes;
  const std::u16string* last = nullptr;
  for (const Row& r : rows) {
    if (last == nullptr || *last != r[0]) indexes.emplace_back();
    indexes.back().push_back(r[1]);
    last = &r[0];
  }
  return indexes;
}

constexpr char16_t kPgColumns[] =
    u"SELECT a.attname AS name, COALESCE(b.typname, t.typname) AS type, "
    u"COALESCE(c.collname, '') AS collation, "
    u"CASE WHEN c.collisdeterministic = false THEN 'no' ELSE 'yes' END AS deterministic "
    u"FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid "
    u"LEFT JOIN pg_type b ON t.typtype = 'd' AND b.oid = t.typbasetype "
    u"LEFT JOIN pg_collation c ON c.oid = a.attcollation "
    u"WHERE a.attrelid = to_regclass(?) AND a.attnum > 0 AND NOT a.attisdropped";
// Key columns of the valid, whole-table indexes; an expression gives no name.
constexpr char16_t kPgIndexes[] =
    u"SELECT x.relname AS idx, COALESCE(a.attname, '') AS col "
    u"FROM pg_index i JOIN pg_class x ON x.oid = i.indexrelid "
    u"CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) "
    u"LEFT JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
    u"WHERE i.indrelid = to_regclass(?) AND i.indisvalid AND i.indpred IS NULL "
    u"AND k.ord <= i.indnkeyatts ORDER BY x.relname, k.ord";
constexpr char16_t kSqliteIndexes[] =
    u"SELECT l.name AS idx, COALESCE(i.name, '') AS col "
    u"FROM pragma_index_list(?) AS l, pragma_index_info(l.name) AS i "
    u"WHERE l.partial = 0 ORDER BY l.name, i.seqno";

// Reads the table's columns and indexes from the catalog; a table that does
// not exist leaves found false.
void ReadTable(Dialect dialect, const std::u16string& cs, Table& t) {
  if (dialect == Dialect::kSqlite) {
    for (const Row& r :
         Rows(cs, u"SELECT name, type FROM pragma_table_info(?)", {}, {t.name}, {u"name", u"type"}))
      t.columns.push_back({r[0], ToUtf8(r[1]), "", true});
    t.found = !t.columns.empty();
    if (t.found) t.indexes = GroupIndexes(Rows(cs, kSqliteIndexes, {}, {t.name}, {u"idx", u"col"}));
  } else if (dialect == Dialect::kPostgresql) {
    // The name as the component's statements write it, resolved as they are.
    std::u16string name = t.given ? DelimitIdentifier(t.name, u'"') : t.name;
    for (const Row& r :
         Rows(cs, kPgColumns, {}, {name}, {u"name", u"type", u"collation", u"deterministic"}))
      t.columns.push_back({r[0], ToUtf8(r[1]), ToUtf8(r[2]), r[3] == u"yes"});
    t.found = !t.columns.empty();
    if (t.found) t.indexes = GroupIndexes(Rows(cs, kPgIndexes, {}, {name}, {u"idx", u"col"}));
  } else {
    // SHOW takes the name as the component writes it: delimited, or plain.
    auto show = [&](std::u16string_view what, std::initializer_list<std::u16string_view> fields) {
      if (t.given)
        return Rows(cs, u"SHOW " + std::u16string(what) + u" FROM {0}", {t.name}, {}, fields);
      return Rows(cs, u"SHOW " + std::u16string(what) + u" FROM " + t.name, {}, {}, fields);
    };
    try {
      for (const Row& r : show(u"FULL COLUMNS", {u"Field", u"Type", u"Collation"}))
        t.columns.push_back({r[0], Lower(ToUtf8(r[1])), ToUtf8(r[2]), true});
    } catch (const ComponentError& e) {
      if (e.number() != kTableNotFound) throw;
      return;
    }
    t.found = true;
    t.indexes = GroupIndexes(show(u"INDEX", {u"Key_name", u"Column_name"}));
  }
}

// SQLite's type affinity of a declared type, by its documented rules.
enum class Affinity { kInteger, kText, kBlob, kReal, kNumeric };
Affinity SqliteAffinity(std::string type) {
  type = Lower(std::move(type));
  auto has = [&](const char* s) { return type.find(s) != std::string::npos; };
  if (has("int")) return Affinity::kInteger;
  if (has("char") || has("clob") || has("text")) return Affinity::kText;
  if (has("blob") || type.empty()) return Affinity::kBlob;
  if (has("real") || has("floa") || has("doub")) return Affinity::kReal;
  return Affinity::kNumeric;
}

// What kinds of value a catalog type holds.
struct TypeClass {
  bool text = false, integer = false, int16 = false, date = false;
};

// MariaDB's VARBINARY(n) and BINARY(n): bytes compared as they are, with no
// collation (no case folding, no trailing-space padding). BINARY(n) pads
// every value with 0x00 bytes to n: 'abc' is kept as 'abc\0\0...', which the
// text 'abc' never equals, so a password written there never signs in.
bool BinaryText(const std::string& type) {
  return type.starts_with("varbinary(") || type.starts_with("binary(");
}
bool PadsWithZeros(Dialect dialect, const std::string& type) {
  return dialect == Dialect::kMariadb && type.starts_with("binary(");
}

TypeClass Classify(Dialect dialect, const std::string& type) {
  TypeClass c;
  if (dialect == Dialect::kSqlite) {
    Affinity a = SqliteAffinity(type);
    c.text = a == Affinity::kText || a == Affinity::kBlob;
    c.integer = c.int16 = a == Affinity::kInteger;
    // No date type: text stays text in a NUMERIC column unless it reads as a number.
    c.date = a == Affinity::kNumeric;
    return c;
  }
  std::string base = type.substr(0, type.find_first_of("( "));
  auto in = [&](std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), base) != names.end();
  };
  if (dialect == Dialect::kPostgresql) {
    c.text = in({"varchar", "text", "bpchar", "citext", "name"});
    c.integer = c.int16 = in({"int2", "int4", "int8"});
    c.date = base == "date";
  } else {
    c.text =
        in({"char", "varchar", "tinytext", "text", "mediumtext", "longtext"}) || BinaryText(type);
    c.integer = c.text ? false : base.ends_with("int") || base == "integer";
    // Counters go below zero: an unsigned column cannot take them.
    c.int16 = in({"smallint", "mediumint", "int", "integer", "bigint"}) &&
              type.find("unsigned") == std::string::npos;
    c.date = base == "date";
  }
  return c;
}

// Empty when the type serves the use; else what it lacks.
std::string Unusable(Dialect dialect, Use use, const std::string& type) {
  if (PadsWithZeros(dialect, type))
    return "padded with 0x00 bytes to its length, so that no shorter text written there "
           "matches it again (varbinary keeps it as written)";
  TypeClass c = Classify(dialect, type);
  switch (use) {
    case Use::kText:
      return c.text ? "" : "not a text type";
    case Use::kLevel:
      return c.text || c.integer ? "" : "neither text nor an integer";
    case Use::kCounter:
      return c.int16 ? "" : "not a signed integer of 16 bits or more";
    case Use::kDate:
      return c.text || c.date ? "" : "neither a date nor text";
    case Use::kLoginDate:
      // MariaDB's DATE refuses the text "dd-mmm-yyyy"; PostgreSQL's reads it.
      return c.text || (c.date && dialect != Dialect::kMariadb) ? "" : "not a text type";
  }
  return "";
}

std::string Describe(Dialect dialect, const Column& c) {
  if (dialect == Dialect::kSqlite) return c.type.empty() ? "untyped" : c.type;
  return c.type;
}

std::string Name(const Table& t) { return ToUtf8(t.name); }
std::string Name(const Table& t, std::u16string_view column) {
  return ToUtf8(t.name) + "." + ToUtf8(column);
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

Check Result(std::string name, const std::vector<std::string>& problems, std::string ok_found,
             std::string fix) {
  if (problems.empty()) return {std::move(name), true, std::move(ok_found), ""};
  return {std::move(name), false, Join(problems, "; "), std::move(fix)};
}

// The context a check runs in.
struct Source {
  Dialect dialect = Dialect::kOther;
  std::u16string cs;          // connection text; holds the password, never shown
  std::string dsn;            // the DSN's name, for the ini files
  std::string driver;         // the DSN's Driver= (an odbcinst.ini section or a file)
  std::vector<Table> tables;  // the user table, PasswordHistory, LoginAttempts
};

Check ColumnsCheck(const Source& s) {
  std::vector<std::string> problems, seen;
  for (const Table& t : s.tables) {
    if (!t.error.empty()) {
      problems.push_back(Name(t) + " could not be read: " + t.error);
      continue;
    }
    if (!t.found) {
      problems.push_back("no table " + Name(t));
      continue;
    }
    std::vector<std::string> names;
    for (const Wanted& w : t.wanted) {
      const Column* c = FindColumn(s.dialect, t, w.name);
      if (c == nullptr) {
        problems.push_back(Name(t) + " has no column " + ToUtf8(w.name));
        continue;
      }
      if (std::string why = Unusable(s.dialect, w.use, c->type); !why.empty())
        problems.push_back(Name(t, w.name) + " is " + Describe(s.dialect, *c) + ", " + why);
      names.push_back(ToUtf8(w.name));
    }
    seen.push_back(Name(t) + "(" + Join(names, ", ") + ")");
  }
  return Result("columns", problems, Join(seen, ", ") + ", each of a usable type",
                "create the missing tables and columns, with the types named, as " +
                    SchemaFile(s.dialect) + " does (" + SchemaFile(s.dialect, "-upgrade") +
                    " brings existing tables there): text for names and passwords, a signed "
                    "integer of 16 bits or more for RetryCounter and GraceLogins");
}

// The column, or nullopt after noting in unchecked why it cannot be judged.
const Column* Judged(const Source& s, const Table& t, std::u16string_view column,
                     std::vector<std::string>& unchecked) {
  const Column* c = t.found ? FindColumn(s.dialect, t, column) : nullptr;
  if (c == nullptr) unchecked.push_back(Name(t, column) + " not checked: it is missing (columns)");
  return c;
}

// Names as the component's statements write them, for a statement to copy.
std::string SqlName(const Source& s, std::u16string_view name, bool given) {
  return ToUtf8(given ? DelimitIdentifier(name, s.dialect == Dialect::kMariadb ? u'`' : u'"')
                      : std::u16string(name));
}
std::string SqlTable(const Source& s, const Table& t) { return SqlName(s, t.name, t.given); }
std::string SqlColumn(const Source& s, const Table& t, std::u16string_view column) {
  return SqlName(s, column, Given(t, column));
}

// Found problems, the consequence after the last, then what was not checked.
std::vector<std::string> Problems(std::vector<std::string> problems, std::string_view consequence,
                                  const std::vector<std::string>& unchecked) {
  if (!problems.empty()) problems.back() += consequence;
  problems.insert(problems.end(), unchecked.begin(), unchecked.end());
  return problems;
}

// How a text column compares, as the data source's rules have it; empty when
// exactly (case, trailing spaces and accents all count).
std::string Inexact(const Source& s, const Table& t, const Column& c) {
  if (s.dialect == Dialect::kSqlite) {
    // The column's own collation, applied to values that the query brings
    // along: the left arm of the compound lends its column's collation.
    std::vector<Row> n = Rows(s.cs,
                              u"SELECT count(*) AS n FROM (SELECT {0} AS v FROM {1} WHERE 0 "
                              u"UNION ALL SELECT ? UNION ALL SELECT ? UNION ALL SELECT ?) AS t "
                              u"WHERE t.v = ?",
                              {c.name, t.name}, {u"A", u"a ", u"\u00e0", u"a"}, {u"n"});
    return n.at(0).at(0) == u"0" ? "" : "its collation takes 'a' for 'A', 'a ' or '\u00e0'";
  }
  if (s.dialect == Dialect::kPostgresql) {
    if (c.type == "bpchar") return "char(n) ignores trailing blanks";
    if (c.type == "citext") return "citext ignores case";
    if (c.type != "varchar" && c.type != "text") return c.type + " is not a text type";
    if (!c.deterministic) return "its collation " + c.collation + " is nondeterministic";
    return "";
  }
  if (c.collation == "utf8mb4_nopad_bin") return "";
  if (c.collation.empty() && BinaryText(c.type)) return "";
  if (c.collation.empty()) return "it is no text column";
  if (c.collation.ends_with("_bin"))
    return "its collation " + c.collation + " ignores trailing spaces";
  return "its collation " + c.collation + " ignores case, accents or trailing spaces";
}

std::string ExactFix(const Source& s, const Table& t, const Column& c, std::u16string_view column) {
  const std::string table = SqlTable(s, t), name = SqlColumn(s, t, column);
  switch (s.dialect) {
    case Dialect::kSqlite:
      return "declare " + name + " TEXT, of the default BINARY collation (SQLite cannot change " +
             "a column's collation: rebuild " + table + " as " + SchemaFile(s.dialect, "-upgrade") +
             " does)";
    case Dialect::kPostgresql:
      return "ALTER TABLE " + table + " ALTER COLUMN " + name + " TYPE varchar COLLATE \"default\"";
    default:
      return "ALTER TABLE " + table + " MODIFY " + name + " " +
             (Classify(s.dialect, c.type).text ? c.type : "varchar(255)") +
             " CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin (keep its NULL and DEFAULT)";
  }
}

std::string CollationName(const Source& s, const Column& c) {
  if (s.dialect == Dialect::kSqlite) return "BINARY";
  if (s.dialect == Dialect::kPostgresql)
    return c.type + (c.collation.empty() ? "" : " " + c.collation);
  return c.collation.empty() ? c.type + ", bytes" : c.collation;
}

Check CompareCheck(const Source& s, std::string name,
                   const std::vector<std::pair<const Table*, std::u16string>>& columns,
                   std::string_view consequence) {
  std::vector<std::string> problems, unchecked, exact, fixes;
  for (const auto& [t, column] : columns) {
    const Column* c = Judged(s, *t, column, unchecked);
    if (c == nullptr) continue;
    if (std::string why = Inexact(s, *t, *c); !why.empty()) {
      problems.push_back(Name(*t, column) + ": " + why);
      fixes.push_back(ExactFix(s, *t, *c, column));
    } else {
      exact.push_back(Name(*t, column) + " (" + CollationName(s, *c) + ")");
    }
  }
  if (!unchecked.empty()) fixes.push_back("see columns");
  return Result(std::move(name), Problems(problems, consequence, unchecked),
                "exact comparison: " + Join(exact, ", "), Join(fixes, "; "));
}

Check DateCheck(const Source& s) {
  std::vector<std::string> problems, unchecked, dated, fixes;
  const std::pair<const Table*, std::u16string> columns[] = {{&s.tables[0], u"PasswordExpiry"},
                                                             {&s.tables[1], u"PasswordEffDate"}};
  if (s.dialect == Dialect::kSqlite) {
    try {
      QueryText(s.cs, u"SELECT GATEKIN_DAY('2026-12-22') WHERE '' = '' COLLATE GATEKIN_DATE");
    } catch (const ComponentError& e) {
      return {"date-compare", false,
              "the GATEKIN_DATE collation is not loaded, or its extension predates GATEKIN_DAY (" +
                  e.description() + "): the expiry test and the history order cannot compare dates",
              "load the extension: LoadExt=" + std::string(kSqliteExtension) + " in the [" + s.dsn +
                  "] section of odbc.ini"};
    }
  }
  for (const auto& [t, column] : columns) {
    const Column* c = Judged(s, *t, column, unchecked);
    if (c == nullptr) continue;
    const std::string name = Name(*t, column);
    if (s.dialect == Dialect::kSqlite) {
      // The statements name the collation themselves, whatever the column's own.
      dated.push_back(name + " (with GATEKIN_DATE)");
    } else if (Classify(s.dialect, c->type).date) {
      dated.push_back(name + " (" + c->type + ")");
    } else {
      problems.push_back(name + " is " + c->type + ", not DATE");
      fixes.push_back("make " + SqlTable(s, *t) + "." + SqlColumn(s, *t, column) +
                      " DATE, converting the texts it holds, as " +
                      SchemaFile(s.dialect, "-upgrade") + " does");
    }
  }
  if (!unchecked.empty()) fixes.push_back("see columns");
  return Result(
      "date-compare",
      Problems(problems, ": the expiry test and the history order cannot compare dates", unchecked),
      Join(dated, ", ") + " compare as dates", Join(fixes, "; "));
}

bool Leads(const Source& s, const Table& t, const std::vector<std::u16string>& index,
           const std::vector<std::u16string_view>& columns) {
  if (index.size() < columns.size()) return false;
  size_t i = 0;
  for (std::u16string_view c : columns) {
    if (!SameName(s.dialect, index[i++], c, Given(t, c))) return false;
  }
  return true;
}

Check IndexCheck(const Source& s, const InspectTarget& target) {
  std::vector<std::string> problems, found;
  struct Need {
    const Table* table;
    std::vector<std::u16string_view> columns;
    std::string index;  // a name for the fix to create it by
  };
  const Need needs[] = {
      {&s.tables[0], {target.name_column}, "gatekin_user_name"},
      {&s.tables[1], {u"UsersName", u"PasswordEffDate"}, "gatekin_history_name_date"}};
  std::vector<std::string> creates;
  for (const Need& n : needs) {
    std::vector<std::string> names;
    for (std::u16string_view c : n.columns) names.push_back(ToUtf8(c));
    std::string what = Name(*n.table) + "(" + Join(names, ", ") + ")";
    bool has = std::any_of(n.table->indexes.begin(), n.table->indexes.end(),
                           [&](const auto& index) { return Leads(s, *n.table, index, n.columns); });
    if (has) {
      found.push_back(what);
      continue;
    }
    problems.push_back("no index leads with " + what);
    std::string sql_columns;
    for (std::u16string_view c : n.columns)
      sql_columns += (sql_columns.empty() ? "" : ", ") + SqlColumn(s, *n.table, c);
    creates.push_back("CREATE INDEX " + n.index + " ON " + SqlTable(s, *n.table) + "(" +
                      sql_columns + ")");
  }
  if (!problems.empty()) problems.back() += ": every sign-in reads the whole table";
  return Result("indexes", problems, "indexes lead with " + Join(found, " and "),
                Join(creates, "; "));
}

// unixODBC's reading of a switch in [ODBC]: 1, Y... or ON... turn it on.
bool DriverManagerOn(const std::string& v) {
  std::string l = Lower(v);
  return l.starts_with("1") || l.starts_with("y") || l.starts_with("on");
}

// The drivers' reading of a number: its leading digits (so "Yes" is 0).
long Number(const std::string& v) { return std::strtol(v.c_str(), nullptr, 10); }

std::string SystemIniFolder() {
  const char* dir = std::getenv("ODBCSYSINI");
  return dir != nullptr && *dir != '\0' ? dir : "/etc";
}

Check PoolingCheck(const Source& s) {
  // The component keeps its connections between calls itself; the driver
  // manager's pool matters only where that is turned off.
  if (store::CacheOn())
    return Result("pooling", {}, "connections kept by the component between calls", "");
  const std::string file = SystemIniFolder() + "/odbcinst.ini";
  const std::string pooling = Profile("ODBC", "Pooling", "odbcinst.ini");
  const std::string timeout =
      s.driver.empty() ? "" : Profile(s.driver, "CPTimeout", "odbcinst.ini");
  std::vector<std::string> problems;
  if (!DriverManagerOn(pooling))
    problems.push_back("[ODBC] Pooling is " + (pooling.empty() ? "not set" : "'" + pooling + "'") +
                       " in " + file);
  if (s.driver.empty()) {
    problems.push_back("the DSN " + s.dsn + " names no driver in odbc.ini");
  } else if (Number(timeout) <= 0) {
    problems.push_back("the driver [" + s.driver + "] has no CPTimeout in " + file +
                       ", so its connections are never pooled");
  }
  if (!problems.empty())
    problems.back() += ": GATEKIN_CONNECTION_CACHE is 0, and every call connects anew";
  return Result(
      "pooling", problems,
      "Pooling=" + pooling + " in " + file + ", CPTimeout=" + timeout + " for [" + s.driver + "]",
      "leave GATEKIN_CONNECTION_CACHE unset, or set Pooling=Yes under [ODBC] of " + file +
          " and CPTimeout=120 under the "
          "driver's own section there (a DSN whose Driver= is a file path is never pooled)");
}

Check LoggingCheck(const Source& s) {
  std::vector<std::string> problems, removes;
  auto found = [&](const std::string& setting, const std::string& where, std::string remove = "") {
    problems.push_back(setting + " in " + where);
    if (remove.empty()) remove = setting.substr(0, setting.find('='));
    removes.push_back(remove + " from " + where);
  };
  const std::string odbc_ini = "[" + s.dsn + "] of odbc.ini";
  const std::string trace = Profile("ODBC", "Trace", "odbcinst.ini");
  if (DriverManagerOn(trace)) found("Trace=" + trace, "[ODBC] of odbcinst.ini");
  const bool any = s.dialect == Dialect::kOther;
  if (s.dialect == Dialect::kPostgresql || any) {
    // psqlODBC reads these from the DSN and from its own sections of
    // odbcinst.ini, each on its own: a 0 in one does not undo a 1 in another.
    for (const char* key : {"CommLog", "Debug"}) {
      std::string v = Profile(s.dsn, key, "odbc.ini");
      if (Number(v) != 0) found(std::string(key) + "=" + v, odbc_ini);
      std::vector<std::string> sections = {s.driver};
      for (std::string own : {"PostgreSQL Unicode", "PostgreSQL ANSI"})
        if (Lower(own) != Lower(s.driver)) sections.push_back(own);
      for (const std::string& section : sections) {
        if (section.empty()) continue;
        v = Profile(section, key, "odbcinst.ini");
        if (Number(v) != 0) found(std::string(key) + "=" + v, "[" + section + "] of odbcinst.ini");
      }
    }
  }
  if (s.dialect == Dialect::kSqlite || any) {
    std::string v = Profile(s.dsn, "TraceFile", "odbc.ini");
    if (!v.empty()) found("TraceFile=" + v, odbc_ini);
  }
  if (s.dialect == Dialect::kMariadb || any) {
    // Option flag 4 writes every statement to maodbc.log in the home folder.
    for (const char* key : {"OPTION", "OPTIONS"}) {
      std::string v = Profile(s.dsn, key, "odbc.ini");
      if (Number(v) & 4)
        found(std::string(key) + "=" + v + " (flag 4, the trace log)", odbc_ini,
              "flag 4 of " + std::string(key));
    }
  }
  if (!problems.empty())
    problems.back() +=
        ": the log files are readable by others and hold statements and "
        "connection texts";
  return Result("logging", problems, "no driver or driver manager logging is set",
                "remove " + Join(removes, ", ") + " (or set it to 0)");
}

// Where psqlODBC would write the bound values into the statement text,
// which the server logs (log_statement) and shows in pg_stat_activity:
// UseDeclareFetch=1 (it declares a cursor over the statement with its values
// in it) or UseServerSidePrepare=0 (it interpolates every value). Read as
// psqlODBC reads them: the connection text over the DSN over the driver's
// section of odbcinst.ini.
Check StatementTextCheck(const Source& s, std::u16string_view dsn_text) {
  const std::string name = "statement-text";
  if (s.dialect != Dialect::kPostgresql && s.dialect != Dialect::kOther)
    return {name, true, "the driver sends bound values apart from the statement text", ""};
  struct Setting {
    const char* key;
    bool (*bad)(long);
    const char* fix;
  };
  const Setting kSettings[] = {
      {"UseDeclareFetch", [](long v) { return v != 0; }, "set UseDeclareFetch=0"},
      {"UseServerSidePrepare", [](long v) { return v == 0; }, "set UseServerSidePrepare=1"},
  };
  // The attributes that the sDSN text adds after the DSN's name.
  std::vector<std::string> attributes;
  const std::string text = ToUtf8(dsn_text);
  for (size_t at = text.find(';'); at != std::string::npos;) {
    const size_t next = text.find(';', at + 1);
    attributes.push_back(text.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = next;
  }
  std::vector<std::string> problems, fixes;
  for (const Setting& setting : kSettings) {
    std::string where, value;
    for (const std::string& a : attributes) {
      const size_t eq = a.find('=');
      if (eq != std::string::npos && Lower(a.substr(0, eq)) == Lower(setting.key)) {
        where = "the connection text";
        value = a.substr(eq + 1);
      }
    }
    if (where.empty() && !(value = Profile(s.dsn, setting.key, "odbc.ini")).empty())
      where = "[" + s.dsn + "] of odbc.ini";
    if (where.empty() && !s.driver.empty() &&
        !(value = Profile(s.driver, setting.key, "odbcinst.ini")).empty())
      where = "[" + s.driver + "] of odbcinst.ini";
    if (where.empty() || !setting.bad(Number(value))) continue;
    problems.push_back(std::string(setting.key) + "=" + value + " in " + where);
    fixes.push_back(std::string(setting.fix) + " in " + where);
  }
  if (!problems.empty())
    problems.back() +=
        ": psqlODBC then writes the bound values, typed passwords among them, into the "
        "statement text, which the server logs and shows in pg_stat_activity";
  return Result(name, problems, "the driver sends bound values apart from the statement text",
                Join(fixes, ", ") + " (or remove it)");
}

Check EncryptionCheck(const Source& s) {
  if (s.dialect == Dialect::kSqlite)
    return {"encryption", true, "a database file: nothing crosses a network", ""};
  if (s.dialect == Dialect::kPostgresql) {
    std::vector<Row> r = Rows(s.cs,
                              u"SELECT COALESCE(host(inet_server_addr()), '') AS address, "
                              u"CASE WHEN ssl THEN COALESCE(cipher, 'on') ELSE '' END AS cipher "
                              u"FROM pg_stat_ssl WHERE pid = pg_backend_pid()",
                              {}, {}, {u"address", u"cipher"});
    if (r.empty())
      return {"encryption", false, "pg_stat_ssl shows no row for this session",
              "let this login read pg_stat_ssl"};
    return JudgeEncryption(Server::kPostgresql, ToUtf8(r[0][0]), ToUtf8(r[0][1]));
  }
  std::vector<Row> r = Rows(s.cs,
                            u"SELECT (SELECT HOST FROM information_schema.PROCESSLIST "
                            u"WHERE ID = CONNECTION_ID()) AS address, "
                            u"(SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                            u"WHERE VARIABLE_NAME = 'Ssl_cipher') AS cipher",
                            {}, {}, {u"address", u"cipher"});
  return JudgeEncryption(Server::kMariadb, ToUtf8(r.at(0)[0]), ToUtf8(r.at(0)[1]));
}

// Whether the component's own writes are refused where they do not fit, on
// its connections as it makes them: read twice, so that with pooling on the
// second read is on a connection that the pool handed back.
Check StrictWritesCheck(const Source& s) {
  if (s.dialect == Dialect::kPostgresql)
    return {"strict-writes", true, "PostgreSQL refuses a value that does not fit its column", ""};
  if (s.dialect == Dialect::kSqlite)
    return {"strict-writes", true, "SQLite's text columns keep any length", ""};
  constexpr char16_t kModes[] =
      u"SELECT @@SESSION.sql_mode AS session_mode, @@GLOBAL.sql_mode AS global_mode";
  Check check;
  for (int round = 0; round < 2 && (round == 0 || check.ok); ++round) {
    const std::vector<Row> r = Rows(s.cs, kModes, {}, {}, {u"session_mode", u"global_mode"});
    check = JudgeStrictWrites(ToUtf8(r.at(0)[0]), ToUtf8(r.at(0)[1]));
  }
  return check;
}

// The rights each group of methods needs, as statements that touch no row:
// refused as the methods' own statements would be, for want of the right or
// on a server that takes no writes. {0} is the user table, {1} to {3} its
// user-name, password and access-level columns.
struct RightsProbe {
  const char* group;
  const char* right;
  size_t table;  // into Source::tables
  const char16_t* sql;
};
constexpr char kSignIn[] = "sign-in (GetAccessLevel, CheckPasswordOK)";
constexpr char kCounters[] =
    "counters (CheckRetryCounter, CheckGraceLogins, ResetRetryCounter, UpdateLoginAttempts)";
constexpr char kHistory[] = "history (checkPrevPasswords)";
constexpr char kMaintenance[] =
    "maintenance (AddUser, UpdateUserAccess, UpdatePassword, UpdatePasswordEtc, PasswordExpiry, "
    "UpdatePasswordHistory)";
// A SELECT of no row from nowhere in particular, which every dialect takes.
#define GATEKIN_NO_ROW u" FROM (SELECT 1 AS one) AS no_row WHERE 1 = 0"
constexpr RightsProbe kRightsProbes[] = {
    {kSignIn, "SELECT", 0, u"SELECT {1}, {2}, {3}, PasswordExpiry FROM {0} WHERE 1 = 0"},
    {kCounters, "SELECT", 0, u"SELECT {1}, RetryCounter, GraceLogins FROM {0} WHERE 1 = 0"},
    {kCounters, "UPDATE", 0,
     u"UPDATE {0} SET RetryCounter = NULL, GraceLogins = NULL WHERE {1} IS NULL AND 1 = 0"},
    {kCounters, "INSERT", 2,
     u"INSERT INTO LoginAttempts (UsersName, LoginDate, ReasonCode) SELECT NULL, NULL, "
     u"NULL" GATEKIN_NO_ROW},
    {kHistory, "SELECT", 1,
     u"SELECT UsersName, PasswordEffDate, UsersPassword FROM PasswordHistory WHERE 1 = 0"},
    {kMaintenance, "INSERT", 0,
     u"INSERT INTO {0} ({1}, {2}, {3}) SELECT NULL, NULL, NULL" GATEKIN_NO_ROW},
    {kMaintenance, "UPDATE", 0,
     u"UPDATE {0} SET {2} = NULL, {3} = NULL, RetryCounter = NULL, GraceLogins = NULL, "
     u"PasswordExpiry = NULL WHERE {1} IS NULL AND 1 = 0"},
    {kMaintenance, "INSERT", 1,
     u"INSERT INTO PasswordHistory (UsersName, PasswordEffdate, UsersPassword) "
     u"SELECT NULL, NULL, NULL" GATEKIN_NO_ROW},
};
#undef GATEKIN_NO_ROW

// Whether every column of t that the component names is there: a probe of a
// table the columns check found wanting would only repeat that check.
bool Complete(const Source& s, const Table& t) {
  if (!t.found) return false;
  return std::all_of(t.wanted.begin(), t.wanted.end(),
                     [&](const Wanted& w) { return FindColumn(s.dialect, t, w.name) != nullptr; });
}

// What the probes found of one group of methods.
struct GroupRights {
  const char* group = "";
  int probed = 0;
  std::vector<std::string> refused, grants;  // "UPDATE on Users (message)", "UPDATE on Users"
};

// The writes check (the data source takes writes at all: not a standby, a
// read-only server or session) and the rights check (the login may run each
// group of methods), from one run of the probes, each in a transaction of
// its own that is rolled back.
// SQLite grants no rights: a write it refuses is a file that takes none.
// Without the date collation SQLite cannot write PasswordHistory, which is
// date-compare's to report (`dates` false). A group none of whose rights is
// granted is taken for a login kept from it on purpose (a sign-in role apart
// from the one that administers users); sign-in is needed by every login,
// and a group granted in part fails at its first call of the missing part.
std::pair<Check, Check> WritesAndRights(const Source& s, const InspectTarget& target, bool dates) {
  const bool sqlite = s.dialect == Dialect::kSqlite;
  std::string read_only;
  std::vector<std::string> skipped;
  std::vector<GroupRights> groups;
  for (const RightsProbe& p : kRightsProbes) {
    if (groups.empty() || std::string_view(groups.back().group) != p.group) {
      groups.emplace_back();
      groups.back().group = p.group;
    }
    GroupRights& g = groups.back();
    const Table& t = s.tables[p.table];
    const char* see = !Complete(s, t)                    ? "columns"
                      : sqlite && !dates && p.table == 1 ? "date-compare"
                                                         : nullptr;
    if (see != nullptr) {
      const std::string why = Name(t) + " not probed: see " + see;
      if (std::find(skipped.begin(), skipped.end(), why) == skipped.end()) skipped.push_back(why);
      continue;
    }
    ++g.probed;
    try {
      Call call(s.cs);
      call.Begin();
      call.RunStatement(
          p.sql, {target.table, target.name_column, target.password_column, target.level_column},
          {});
    } catch (const ComponentError& e) {
      if (e.number() == kReadOnly || (sqlite && std::string_view(p.right) != "SELECT")) {
        --g.probed;
        if (read_only.empty()) read_only = e.description();
        continue;
      }
      const std::string right = std::string(p.right) + " on " + Name(t);
      g.refused.push_back(right + " (" + e.description() + ")");
      if (std::find(g.grants.begin(), g.grants.end(), right) == g.grants.end())
        g.grants.push_back(right);
    }
  }
  Check writes =
      read_only.empty()
          ? Check{"writes", true, "the data source takes writes to " + ToUtf8(target.table), ""}
          : Check{"writes", false, "the data source takes no writes: " + read_only,
                  "point the DSN at a server that takes writes (a PostgreSQL primary: with "
                  "Servername=host1,host2 also Pqopt=target_session_attrs=read-write), or lift "
                  "read-only where it is set (the server's read_only, the login's or the "
                  "database's default_transaction_read_only, a READ ONLY session setting in the "
                  "DSN)"};
  std::vector<std::string> may, kept, problems, grants;
  for (const GroupRights& g : groups) {
    const std::string name(g.group, std::string_view(g.group).find(' '));
    if (g.refused.empty()) {
      may.push_back(name);
    } else if (std::string_view(g.group) != kSignIn &&
               g.refused.size() == static_cast<size_t>(g.probed)) {
      kept.push_back(name);
    } else {
      problems.push_back(std::string(g.group) + ": " + Join(g.refused, ", "));
      for (const std::string& r : g.grants)
        if (std::find(grants.begin(), grants.end(), r) == grants.end()) grants.push_back(r);
    }
  }
  std::string found = sqlite ? "SQLite grants no rights: whoever may open the database file runs "
                               "every method"
                             : "this login may run " + Join(may, ", ");
  if (!kept.empty()) found += "; it is granted nothing for " + Join(kept, ", ");
  if (!skipped.empty()) found += " (" + Join(skipped, "; ") + ")";
  Check rights =
      problems.empty()
          ? Check{"rights", true, found, ""}
          : Check{"rights", false,
                  "refused to this login, so the first such call fails: " + Join(problems, "; "),
                  "grant this login " + Join(grants, ", ")};
  return {std::move(writes), std::move(rights)};
}

// Runs one check; a failure of the data source makes it a failed check.
Check Guarded(const std::string& name, const std::function<Check()>& check) {
  try {
    return check();
  } catch (const ComponentError& e) {
    return {name, false, "could not be checked: " + e.description(),
            "make the catalog readable to this login"};
  }
}

// The odbc.ini files that the driver manager reads, as unixODBC finds them:
// the user's ($ODBCINI, else ~/.odbc.ini), then the system's.
std::vector<std::string> OdbcIniFiles() {
  std::vector<std::string> files;
  const char* user = std::getenv("ODBCINI");
  const char* home = std::getenv("HOME");
  if (user != nullptr && *user != '\0')
    files.push_back(user);
  else if (home != nullptr && *home != '\0')
    files.push_back(std::string(home) + "/.odbc.ini");
  files.push_back(SystemIniFolder() + "/odbc.ini");
  return files;
}

bool Listed(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return SameIgnoringAsciiCase(n, name); });
}

// " (nearest: NAME)" when one of names is a likely misspelling of name.
std::string NearestOf(const std::vector<std::string>& names, std::string_view name) {
  const std::string_view nearest = NearestName(name, names);
  return nearest.empty() ? "" : " (nearest: " + std::string(nearest) + ")";
}

// Whether the DSN is defined in an odbc.ini that the driver manager reads.
Check DsnCheck(const Source& s) {
  const std::vector<std::string> dsns = store::ProfileSections("odbc.ini");
  const std::vector<std::string> files = OdbcIniFiles();
  if (Listed(dsns, s.dsn)) return {"dsn", true, "[" + s.dsn + "] in odbc.ini", ""};
  std::vector<std::string> known;
  for (const std::string& d : dsns)
    if (!SameIgnoringAsciiCase(d, "ODBC")) known.push_back(d);
  return {"dsn", false,
          "no DSN " + s.dsn + " in " + Join(files, " or ") + NearestOf(known, s.dsn) +
              (known.empty() ? ", which define none" : "; they define " + Join(known, ", ")),
          "name a DSN defined there, add a [" + s.dsn +
              "] section to one of them, or point "
              "ODBCINI or ODBCSYSINI at the folder that has it"};
}

// Whether the DSN's Driver= reaches a driver's file: its full path, or the
// name of a section of odbcinst.ini that names the file.
Check DriverCheck(const Source& s) {
  const std::string where = "Driver=" + s.driver + " in [" + s.dsn + "] of odbc.ini";
  const std::string odbcinst = SystemIniFolder() + "/odbcinst.ini";
  std::string file = s.driver;
  if (s.driver.empty())
    return {"driver", false, "[" + s.dsn + "] of odbc.ini has no Driver=",
            "add Driver= with a section name of " + odbcinst + " or a driver file's full path"};
  if (!s.driver.starts_with('/')) {
    std::vector<std::string> drivers = store::ProfileSections("odbcinst.ini");
    std::erase_if(drivers, [](const std::string& d) { return SameIgnoringAsciiCase(d, "ODBC"); });
    if (!Listed(drivers, s.driver))
      return {"driver", false,
              where + " names no section of " + odbcinst + NearestOf(drivers, s.driver) +
                  (drivers.empty() ? ", which names no driver"
                                   : "; its drivers: " + Join(drivers, ", ")),
              "name one of its drivers in Driver=, or add a [" + s.driver +
                  "] section with "
                  "Driver= the driver file's full path"};
    file = store::DriverFile(s.driver);
    if (file.empty())
      return {
          "driver", false, "[" + s.driver + "] of " + odbcinst + " names no driver file",
          "set Driver= in [" + s.driver + "] of " + odbcinst + " to the driver file's full path"};
  }
  if (file.starts_with('/') && access(file.c_str(), R_OK) != 0)
    return {"driver", false, where + " leads to " + file + ", which cannot be read",
            "install the driver, or name the file it installed"};
  return {"driver", true, where + (file == s.driver ? "" : ": " + file), ""};
}

bool IsLoopback(std::string address) {
  if (address.starts_with("[")) address = address.substr(1, address.find(']') - 1);
  in6_addr v6{};
  in_addr v4{};
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
      if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
      return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    // Once more without a port: "127.0.0.1:41234".
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    address.resize(colon);
  }
  return false;
}

}  // namespace

Check JudgeStrictWrites(std::string_view session_mode, std::string_view global_mode) {
  // One of the comma-separated names, whole.
  auto has = [](std::string_view modes, std::string_view mode) {
    for (size_t at = 0; at <= modes.size();) {
      const size_t end = std::min(modes.find(',', at), modes.size());
      if (modes.substr(at, end - at) == mode) return true;
      at = end + 1;
    }
    return false;
  };
  auto strict = [&](std::string_view modes) { return has(modes, "STRICT_ALL_TABLES"); };
  auto quoted = [](std::string_view modes) {
    std::string q(1, '\'');
    return q.append(modes).append(1, '\'');
  };
  if (!strict(session_mode))
    return {"strict-writes", false,
            "the component's session runs with sql_mode " + quoted(session_mode) +
                ", without STRICT_ALL_TABLES: a value too long for its column is cut, and the "
                "write answers as if it took it (a cut password then signs in)",
            "find what undoes the component's SET SESSION sql_mode after it connects (a proxy "
            "between it and the server, or a driver that resets its sessions), or put "
            "STRICT_ALL_TABLES into the server's sql_mode (SET GLOBAL sql_mode and sql_mode= in "
            "its configuration)"};
  return {"strict-writes", true,
          "the component's sessions refuse a value that does not fit (sql_mode " +
              quoted(session_mode) + "); the server's own is " + quoted(global_mode) +
              (strict(global_mode) || has(global_mode, "STRICT_TRANS_TABLES")
                   ? ""
                   : ", outside strict mode, which cuts the writes of other clients"),
          ""};
}

Check JudgeEncryption(Server server, std::string_view address, std::string_view cipher) {
  const std::string where(address);
  if (where.empty() || Lower(where) == "localhost")
    return {"encryption", true, "a local socket: nothing crosses a network", ""};
  if (IsLoopback(where))
    return {"encryption", true,
            "the loopback address " + where + ": nothing leaves this machine" +
                (cipher.empty() ? "" : " (encrypted too: " + std::string(cipher) + ")"),
            ""};
  if (!cipher.empty())
    return {"encryption", true, "encrypted (" + std::string(cipher) + ") over " + where, ""};
  return {"encryption", false,
          "not encrypted over " + where + ": passwords cross the network in clear",
          server == Server::kPostgresql
              ? "set SSLMode=verify-full (or require) in the DSN, with TLS set up on the server"
              : "set SSLVERIFY=1 and FORCETLS=1 in the DSN, with TLS set up on the server"};
}

std::vector<Check> Inspect(const InspectTarget& target) {
  Source s;
  s.dsn = ToUtf8(AsText(target.dsn));
  s.dsn.resize(std::min(s.dsn.size(), s.dsn.find(';')));  // the name, without added attributes
  s.driver = Profile(s.dsn, "Driver", "odbc.ini");
  // NoCreat: the SQLite driver would otherwise make an empty database file
  // for a DSN whose file is missing; the other drivers ignore it.
  s.cs = MakeConnectString(target.dsn, target.uid, target.pwd) + u";NoCreat=1";
  std::vector<Check> checks = {DsnCheck(s)};
  if (checks.back().ok) checks.push_back(DriverCheck(s));
  // Without the DSN or its driver, the connect's message would say less.
  const auto all_ok = [&] {
    return std::all_of(checks.begin(), checks.end(), [](const Check& c) { return c.ok; });
  };
  if (all_ok()) {
    try {
      Connection connection(s.cs);
      s.dialect = connection.AskDialect();
      if (s.dialect == Dialect::kOther)
        checks.push_back({"connect", false,
                          "the data source is " +
                              ToUtf8(Lower(connection.InfoText(SQL_DBMS_NAME))) +
                              ", none of SQLite, PostgreSQL and MariaDB: its answers are not known",
                          "use one of the three"});
    } catch (const ComponentError& e) {
      checks.push_back({"connect", false, "cannot connect: " + e.description(),
                        "check the DSN " + s.dsn +
                            " in odbc.ini (on SQLite: that the file its Database= names exists), "
                            "the login, and that the server takes connections"});
    }
  }
  if (all_ok()) {
    s.tables = {
        {target.table,
         true,
         {{target.name_column, Use::kText, true},
          {target.password_column, Use::kText, true},
          {target.level_column, Use::kLevel, true},
          {u"PasswordExpiry", Use::kDate},
          {u"RetryCounter", Use::kCounter},
          {u"GraceLogins", Use::kCounter}}},
        {u"PasswordHistory",
         false,
         {{u"UsersName", Use::kText},
          {u"PasswordEffDate", Use::kDate},
          {u"UsersPassword", Use::kText}}},
        {u"LoginAttempts",
         false,
         {{u"UsersName", Use::kText},
          {u"LoginDate", Use::kLoginDate},
          {u"ReasonCode", Use::kText}}},
    };
    for (Table& t : s.tables) {
      try {
        ReadTable(s.dialect, s.cs, t);
      } catch (const ComponentError& e) {
        t.error = e.description();
      }
    }
    const Table& users = s.tables[0];
    const Table& history = s.tables[1];
    checks.push_back(ColumnsCheck(s));
    checks.push_back(Guarded("password-compare", [&] {
      return CompareCheck(s, "password-compare",
                          {{&users, target.password_column}, {&history, u"UsersPassword"}},
                          ": another text then signs in with the stored password");
    }));
    checks.push_back(Guarded("name-compare", [&] {
      return CompareCheck(s, "name-compare", {{&users, target.name_column}},
                          ": 'ALICE' or 'alice ' then finds the row of 'alice', which "
                          "the shipped schema does not allow");
    }));
    const size_t date_compare = checks.size();
    checks.push_back(Guarded("date-compare", [&] { return DateCheck(s); }));
    checks.push_back(Guarded("strict-writes", [&] { return StrictWritesCheck(s); }));
    auto [writes, rights] = WritesAndRights(s, target, checks[date_compare].ok);
    if (users.found) checks.push_back(std::move(writes));
    checks.push_back(std::move(rights));
    checks.push_back(Guarded("indexes", [&] { return IndexCheck(s, target); }));
  }
  checks.push_back(PoolingCheck(s));
  checks.push_back(LoggingCheck(s));
  checks.push_back(StatementTextCheck(s, AsText(target.dsn)));
  if (s.dialect != Dialect::kOther)
    checks.push_back(Guarded("encryption", [&] { return EncryptionCheck(s); }));
  return checks;
}

}  // namespace gatekin::tools
