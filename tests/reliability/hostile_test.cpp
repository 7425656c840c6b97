// Hostile text through every data method on each data source: user names,
// passwords, levels and reason codes must be bound and matched exactly; table
// and column names must name the table or column that the data source calls
// by that name, or fail as a data-interface failure. After each input the
// tables hold exactly what the calls should have written, and no table came
// or went. The counts are printed at the end of each run.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dispatch/methods.h"
#include "tests/methods/fixture.h"
#include "tests/reliability/corpus.h"

namespace gatekin::testing {
namespace {

const ScopedEnv kEnglish("LC_ALL", "en_US.UTF-8");
// About 20,000 calls a dialect: unpooled, a PostgreSQL login costs ~14 ms.
const ScopedEnv kPooled("GATEKIN_ODBC_POOLING", "1");

using Row = std::vector<std::optional<std::u16string>>;
using Table = std::vector<Row>;

Table Sorted(Table t) {
  std::sort(t.begin(), t.end());
  return t;
}

// Stands for NULL in R().
const std::u16string kNull = u"\x01NULL";

// A row for the comparisons, from plain texts.
Row R(std::initializer_list<std::u16string> fields) {
  Row row;
  for (const auto& f : fields) row.push_back(f == kNull ? std::nullopt : std::optional(f));
  return row;
}

// What the runs did, printed when the process ends.
struct Tally {
  std::map<std::string, int> inputs;                            // "value/quote" -> n
  std::map<std::pair<std::string, std::string>, int> calls;     // (method, dialect)
  std::map<std::pair<std::string, std::string>, int> outcomes;  // (dialect, outcome)
  // (dialect, what became of a name) -> kinds of name, each with its count
  std::map<std::pair<std::string, std::string>, std::map<std::string, int>> names;
};
Tally& Counts() {
  static Tally t;
  return t;
}

class Report : public ::testing::Environment {
 public:
  void TearDown() override {
    const Tally& t = Counts();
    if (t.calls.empty()) return;
    std::cout << "\nhostile inputs tried, by kind:\n";
    for (const auto& [kind, n] : t.inputs) std::cout << "  " << kind << ": " << n << "\n";
    std::cout << "calls, by method and dialect:\n";
    for (const auto& [key, n] : t.calls)
      std::cout << "  " << key.first << " on " << key.second << ": " << n << "\n";
    std::cout << "outcomes, by dialect:\n";
    for (const auto& [key, n] : t.outcomes)
      std::cout << "  " << key.first << " " << key.second << ": " << n << "\n";
    std::cout << "what became of the names, by dialect:\n";
    for (const auto& [key, kinds] : t.names) {
      std::cout << "  " << key.first << ", " << key.second << ":";
      for (const auto& [kind, n] : kinds) std::cout << " " << kind << " " << n;
      std::cout << "\n";
    }
  }
};
[[maybe_unused]] const auto* const kReport = ::testing::AddGlobalTestEnvironment(new Report);

// Whether an outcome is a data-interface failure (a negative number) in the
// method's form: "#" a ComponentError, "text" the number as text; any other
// form is the answer itself ("N").
bool IsDataFailure(const std::string& got, const std::string& form) {
  if (form != "#" && form != "text") return got == form;
  std::string number = got;
  if (form == "#") {
    if (!got.starts_with('#')) return false;
    number = got.substr(1);
  }
  return number.size() > 1 && number[0] == '-' &&
         number.find_first_not_of("0123456789", 1) == std::string::npos;
}

// What both suites share: counted calls, the readers of every table and of
// the catalogue, and a bystander user whose rows no call may touch.
class Hostile : public DataTest {
 protected:
  // One call through the method table: `method` on the test's data source,
  // with `args` after the connection's three, and its outcome, counted.
  // `refused` says whether the data source was to refuse the input, for the
  // count of outcomes.
  std::string Call(const char* method, bool refused, const std::vector<Value>& args) {
    std::vector<Value> all{dsn(), uid(), pwd()};
    all.insert(all.end(), args.begin(), args.end());
    std::string out = Outcome([&] { return Invoke(v_, method, all); });
    Tally& t = Counts();
    ++t.calls[{method, d().name}];
    const char* kind = out.starts_with('#') ? "ComponentError"
                       : refused            ? "refused by the data source (answered)"
                                            : "answered";
    ++t.outcomes[{d().name, kind}];
    return out;
  }

  Table Read(std::u16string_view sql) const {
    Table t;
    for (auto& row : Query(d(), sql)) t.push_back(std::move(row));
    return Sorted(std::move(t));
  }

  // Every table, view, index and schema of the data source that is not its own.
  Table Catalogue() const {
    if (Is("sqlite")) return Read(u"SELECT type, name, tbl_name FROM sqlite_master");
    if (Is("postgresql")) {
      // pg_class rather than information_schema: a tenth of the time.
      return Read(
          u"SELECT n.nspname, c.relname, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid "
          u"= c.relnamespace WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND "
          u"n.nspname NOT LIKE 'pg_toast%' UNION ALL SELECT nspname, NULL, NULL FROM "
          u"pg_namespace");
    }
    return Read(
        u"SELECT table_schema, table_name, table_type FROM information_schema.tables WHERE "
        u"table_schema NOT IN ('information_schema', 'mysql', 'performance_schema', 'sys') "
        u"UNION ALL SELECT schema_name, NULL, NULL FROM information_schema.schemata");
  }

  // A text literal for fixture SQL; MariaDB also reads backslashes in literals.
  std::u16string Text(std::u16string_view text) const {
    std::u16string out = u"'";
    for (char16_t c : text) {
      out += c;
      if (c == u'\'' || (c == u'\\' && Is("mariadb"))) out += c;
    }
    return out + u"'";
  }

  // A date as the data source gives it back: a DATE in ISO form on the
  // servers, else the text stored, with the history's one trailing space.
  std::u16string StoredDate(int days, bool history = false) const {
    const CivilTime t = DayFromToday(days);
    if (!Is("sqlite")) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
      return FromUtf8(buf);
    }
    return PatternDateText(t, u"dd/mmm/yyyy") + (history ? u" " : u"");
  }

  Table Users() const {
    return Read(u"SELECT " + Q(u"UserName") + u", " + Q(u"Password") + u", " + Q(u"Level") +
                u", PasswordExpiry, RetryCounter, GraceLogins FROM " + Q(u"Users"));
  }
  Table History() const {
    return Read(u"SELECT UsersName, PasswordEffDate, UsersPassword FROM PasswordHistory");
  }
  Table Attempts() const {
    return Read(u"SELECT UsersName, LoginDate, ReasonCode FROM LoginAttempts");
  }

  static constexpr char16_t kBystander[] = u"bystander";
  static constexpr char16_t kBystanderPassword[] = u"bystander-pw";
  // Shares no character with any piece of the corpus, so that only the empty
  // text lies within it.
  static constexpr char16_t kFormerOfBystander[] = u"Kw7Kw7Kw7";

  // Empties the three tables and puts back one bystander user with one former password.
  void Bystanders() {
    for (const std::u16string& table :
         {Q(u"Users"), std::u16string(u"PasswordHistory"), std::u16string(u"LoginAttempts")})
      Exec(d(), u"DELETE FROM " + table);
    AddAccount({kBystander, kBystanderPassword, u"1"});
    Exec(d(), u"INSERT INTO PasswordHistory (UsersName, PasswordEffDate, UsersPassword) VALUES (" +
                  Literal(kBystander) + u", " + DateLiteral(DayFromToday(-10)) + u", " +
                  Literal(kFormerOfBystander) + u")");
  }
  Row BystanderRow() const {
    return R({kBystander, kBystanderPassword, u"1", StoredDate(30), u"3", u"5"});
  }
  Row BystanderHistory() const { return R({kBystander, StoredDate(-10), kFormerOfBystander}); }
};

// ---- values --------------------------------------------------------------

// How a data source takes a value it cannot store. kTooLong: more than the 255
// characters of a VARCHAR(255) column; only a write fails. kNotText: U+0000 or
// an unpaired surrogate, which no data source here stores as given; every
// statement that binds it fails, before it runs.
enum class Refusal { kNone, kTooLong, kNotText };

struct RefusalRule {
  const char* dialect;
  Refusal over_255, not_text;
};
constexpr RefusalRule kRefusals[] = {
    {"sqlite", Refusal::kNone, Refusal::kNotText},  // TEXT columns have no length
    {"postgresql", Refusal::kTooLong, Refusal::kNotText},
    {"mariadb", Refusal::kTooLong, Refusal::kNotText},  // strict mode: no silent cut
};

// What each method does with a refused value, as its own rules say: the
// method's failure answer, its no-match answer, or a ComponentError; never a
// write. A value too long fails only where it is written, so the reads find
// no such user; a value that is not text fails in every statement.
struct RefusedOutcome {
  const char* method;
  std::string too_long_postgresql, too_long_mariadb, not_text;
};
// 22xxx: the value does not fit the column.
const std::string kAnswered = Answered(kDataError), kThrown = Thrown(kDataError),
                  kInt32 = "@i4:" + Answered(kDataError);
const RefusedOutcome kRefusedOutcomes[] = {
    {"AddUser", kAnswered, kAnswered, kAnswered},
    {"GetAccessLevel", "InValid", "InValid", kThrown},
    {"CheckPasswordOK", "N", "N", "N"},
    {"UpdateUserAccess", "User doesn't exist", "User doesn't exist", kThrown},
    // PostgreSQL checks the new value's length even when no row matches.
    {"UpdatePassword", "N", "Y", "N"},
    {"UpdatePasswordEtc", "N", "Y", "N"},
    {"CheckRetryCounter", "#3021", "#3021", kThrown},
    {"CheckGraceLogins", "#3021", "#3021", kThrown},
    {"ResetRetryCounter", "Y", "Y", kAnswered},
    {"PasswordExpiry", "3021", "3021", kAnswered},
    {"UpdatePasswordHistory", kInt32, kInt32, kInt32},
    {"checkPrevPasswords", "Y", "Y", kThrown},
    {"UpdateLoginAttempts", kInt32, kInt32, kInt32},
};

std::string RefusedAnswer(const char* method, Refusal r, const std::string& dialect) {
  for (const auto& row : kRefusedOutcomes) {
    if (std::string_view(row.method) != method) continue;
    if (r == Refusal::kNotText) return row.not_text;
    return dialect == "postgresql" ? row.too_long_postgresql : row.too_long_mariadb;
  }
  ADD_FAILURE() << "no refusal row for " << method;
  return "";
}

class HostileValues : public Hostile {
 protected:
  Refusal RefusalOf(const std::u16string& text) const {
    for (const auto& rule : kRefusals) {
      if (!Is(rule.dialect)) continue;
      if (!IsText(text)) return rule.not_text;
      if (CodePoints(text) > 255) return rule.over_255;
    }
    return Refusal::kNone;
  }

  // One hostile text as user name, password, level and reason code through the
  // 13 methods, with a bystander user whose rows must stay as they were.
  void Sweep(const Piece& piece) {
    const std::u16string& v = piece.text;
    const std::u16string n = v, p = Reversed(v);  // p differs from n: columns cannot be mixed up
    const Refusal r = RefusalOf(v);
    const bool refused = r != Refusal::kNone;
    auto want = [&](const char* method, std::string accepted) {
      return refused ? RefusedAnswer(method, r, d().name) : accepted;
    };
    const std::string level_text = ToUtf8(v);
    const std::u16string expiry10 = PatternDateText(DayFromToday(10), u"dd/mmm/yyyy");
    const std::u16string expiry20 = PatternDateText(DayFromToday(20), u"dd/mmm/yyyy");
    struct Step {
      const char* method;
      std::vector<Value> args;  // after the connection's three
      std::string accepted;     // the outcome when the data source takes v
    };
    const Step kSteps[] = {
        {"AddUser", {u"Users", u"UserName", u"Level", u"Password", n, v, p}, "Y"},
        {"GetAccessLevel", {u"Users", u"UserName", u"Password", u"Level", n, p}, level_text},
        {"GetAccessLevel", {u"Users", u"UserName", u"Password", u"Level", n + u"x", p}, "InValid"},
        {"CheckPasswordOK", {u"Users", u"UserName", u"Password", n, p, u"Ignore"}, "Y"},
        {"CheckPasswordOK", {u"Users", u"UserName", u"Password", n, p + u" ", u"Ignore"}, "N"},
        {"UpdateUserAccess", {u"Users", u"UserName", u"Level", n, p}, "Y"},
        {"UpdatePassword", {u"Users", u"UserName", u"Password", n, v, p}, "Y"},
        {"UpdatePasswordEtc", {u"Users", u"UserName", u"Password", n, p, v, 7, 8, expiry10}, "Y"},
        {"CheckRetryCounter", {u"Users", u"UserName", n}, "6"},
        {"CheckGraceLogins", {u"Users", u"UserName", n}, "7"},
        {"ResetRetryCounter", {u"Users", u"UserName", n, 2}, "Y"},
        {"PasswordExpiry", {u"Users", u"UserName", u"Password", n, 5}, "Y"},
        {"UpdatePasswordHistory", {n, v, expiry20}, "Y"},
        {"checkPrevPasswords", {n, p, 3}, "N"},
        // Only this user's former passwords count, and the empty text lies within all.
        {"checkPrevPasswords", {n, kFormerOfBystander, 3}, v.empty() ? "N" : "Y"},
        {"UpdateLoginAttempts", {v /* never read */, n, v}, "Y"},
    };
    Bystanders();
    for (const Step& step : kSteps) {
      EXPECT_EQ(Call(step.method, refused, step.args), want(step.method, step.accepted))
          << step.method;
    }

    Table users{BystanderRow()}, history{BystanderHistory()}, attempts;
    if (!refused) {
      users.push_back(R({n, p, p, StoredDate(5), u"2", u"7"}));
      history.push_back(R({n, StoredDate(5, true), p}));
      history.push_back(R({n, StoredDate(20, true), v}));
      attempts.push_back(R({n, PatternDateText(DayFromToday(0), u"dd-mmm-yyyy"), v}));
    }
    EXPECT_EQ(Users(), Sorted(users));
    EXPECT_EQ(History(), Sorted(history));
    EXPECT_EQ(Attempts(), Sorted(attempts));
  }
};

TEST_P(HostileValues, AreBoundAndMatchedExactly) {
  const Table before = Catalogue();
  const std::vector<Piece> corpus = ValueCorpus();
  ASSERT_GE(corpus.size(), 200u);
  for (const Piece& piece : corpus) {
    SCOPED_TRACE(piece.kind + std::string(": ") + Printable(piece.text));
    ++Counts().inputs[std::string("value/") + piece.kind];
    Sweep(piece);
  }
  EXPECT_EQ(Catalogue(), before);
}

GATEKIN_ON_EACH_DIALECT(HostileValues);

// Texts stored on SQLite as bytes by a host, which the SQLite3 driver's wide
// reads hand back as another text while SQL compares the bytes: a U+0000 cut
// the text there (as every read of a text does), a lone 0xFF was dropped, a
// surrogate encoded on its own (CESU-8) joined the next one into a pair. Each
// method that reads a text back answers it exactly or fails with the
// data-error number; PasswordExpiry, which copies the stored password into
// the history, copies it exactly or writes nothing.
TEST(StoredTextsNotUtf8, AreReadExactlyOrFail) {
  const Dialect& sqlite = GetDialect("sqlite");
  const std::string kFails = "data error";
  struct Case {
    const char16_t* hex;        // the stored bytes
    const char16_t* wide_read;  // what the driver's wide read made of them
    std::string level;          // GetAccessLevel with the bytes as the level
    std::string reused;         // checkPrevPasswords of wide_read, the bytes the former password
    bool copied;                // whether PasswordExpiry copies the bytes into the history
  };
  const Case kCases[] = {
      // U+0000 comes back in the text; a value holding it cannot be written.
      {u"61646D696E0064697361626C6564", u"admin", std::string("admin\0disabled", 14), "N", false},
      {u"FF61646D696E", u"admin", kFails, kFails, false},       // a lone 0xFF first
      {u"61FF62", u"ab", kFails, kFails, false},                // and inside
      {u"EDA0BDEDB880", u"\U0001F600", kFails, kFails, false},  // CESU-8 of U+1F600
      {u"C0AF", u"", kFails, kFails, false},                    // an overlong "/"
      {u"F09F9880", u"\U0001F600", "\U0001F600", "N", true},    // UTF-8 itself
  };
  auto want = [&](const std::string& w) {
    return w == kFails ? std::set<std::string>{Answered(kDataError), Thrown(kDataError)}
                       : std::set<std::string>{w};
  };
  Validate v;
  const Value dsn(sqlite.dsn), uid(sqlite.uid), pwd(sqlite.pwd);
  for (const Case& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.hex));
    ResetTables(sqlite);
    const std::u16string bytes = u"CAST(X'" + std::u16string(c.hex) + u"' AS TEXT)";
    Exec(sqlite,
         u"INSERT INTO \"Users\" (\"UserName\", \"Password\", \"Level\") VALUES ('ann', 'pw', " +
             bytes + u"), ('cy', " + bytes + u", '1')");
    Exec(sqlite, u"INSERT INTO PasswordHistory VALUES ('bob', '05/Mar/2003 ', " + bytes + u")");

    const std::string level = Outcome([&] {
      return v.GetAccessLevel(dsn, uid, pwd, u"Users", u"UserName", u"Password", u"Level", u"ann",
                              u"pw");
    });
    EXPECT_TRUE(want(c.level).contains(level)) << level;
    const std::string reused = Outcome(
        [&] { return v.checkPrevPasswords(dsn, uid, pwd, u"bob", c.wide_read, int16_t{1}); });
    EXPECT_TRUE(want(c.reused).contains(reused)) << reused;

    const std::string expired = Outcome([&] {
      return v.PasswordExpiry(dsn, uid, pwd, u"Users", u"UserName", u"Password", u"cy", 30);
    });
    EXPECT_TRUE(want(c.copied ? "Y" : kFails).contains(expired)) << expired;
    const auto history =
        Query(sqlite, u"SELECT hex(UsersPassword) FROM PasswordHistory WHERE UsersName = 'cy'");
    if (c.copied) {
      ASSERT_EQ(history.size(), 1u);
      EXPECT_EQ(history[0][0], std::u16string(c.hex));
    } else {
      EXPECT_TRUE(history.empty());
    }
  }
  ResetTables(sqlite);
}

// ---- names ---------------------------------------------------------------

// The place a hostile name takes in the calls.
enum class Role { kTable, kNameColumn, kPasswordColumn, kLevelColumn };
constexpr Role kRoles[] = {Role::kTable, Role::kNameColumn, Role::kPasswordColumn,
                           Role::kLevelColumn};
const char* RoleName(Role r) {
  switch (r) {
    case Role::kTable:
      return "table";
    case Role::kNameColumn:
      return "user-name column";
    case Role::kPasswordColumn:
      return "password column";
    case Role::kLevelColumn:
      return "level column";
  }
  return "";
}

class HostileNames : public Hostile {
 protected:
  void SetUp() override {
    Hostile::SetUp();
    Bystanders();
    catalogue_ = Catalogue();
    history_ = {BystanderHistory()};
  }

  // The name under which the data source keeps a name it was given delimited:
  // PostgreSQL cuts names to 63 bytes, at a character boundary.
  std::u16string KeptAs(const std::u16string& name) const {
    if (!Is("postgresql")) return name;
    std::u16string out;
    size_t bytes = 0;
    for (size_t i = 0; i < name.size();) {
      const size_t units = IsHighSurrogate(name[i]) && i + 1 < name.size() ? 2 : 1;
      const size_t size = ToUtf8(name.substr(i, units)).size();
      if (bytes + size > 63) break;
      out += name.substr(i, units);
      bytes += size;
      i += units;
    }
    return out;
  }

  struct Probe {
    std::u16string table = u"Probe", name_column = u"UserName", password_column = u"Password",
                   level_column = u"Level";
  };
  static std::u16string& NameIn(Probe& p, Role role) {
    switch (role) {
      case Role::kTable:
        return p.table;
      case Role::kNameColumn:
        return p.name_column;
      case Role::kPasswordColumn:
        return p.password_column;
      case Role::kLevelColumn:
        break;
    }
    return p.level_column;
  }

  // Creates the probe's table with fixture SQL and one marker row. The answer
  // says whether the data source now has the table and columns under exactly
  // the names given (as it keeps them); what it made instead stays, for the
  // calls to be checked against.
  bool Create(const Probe& pr, std::optional<std::u16string>* made_table) {
    const Table& before = catalogue_;
    const std::u16string columns = u" (" + Q(pr.name_column) + u" VARCHAR(255), " +
                                   Q(pr.password_column) + u" VARCHAR(255), " + Q(pr.level_column) +
                                   u" VARCHAR(255), PasswordExpiry VARCHAR(32), RetryCounter "
                                   u"SMALLINT, GraceLogins SMALLINT)";
    // MariaDB's driver reads before its own buffer when a statement text
    // holds U+0000 (valgrind shows it in SQLPrepareW) and has corrupted the
    // heap with it: such a name is taken as refused without sending it. The
    // component never sends one: it refuses such names before connecting.
    if (d().name == "mariadb") {
      for (const std::u16string* name :
           {&pr.table, &pr.name_column, &pr.password_column, &pr.level_column})
        if (name->find(u'\0') != std::u16string::npos) return false;
    }
    try {
      Exec(d(), u"CREATE TABLE " + Q(pr.table) + columns);
    } catch (const ComponentError&) {
      EXPECT_EQ(Catalogue(), before);
      return false;
    }
    std::set<std::u16string> made;
    for (const Row& row : Catalogue()) {
      if (!std::binary_search(before.begin(), before.end(), row) && row.size() >= 2 && row[1])
        made.insert(*row[1]);
    }
    EXPECT_EQ(made.size(), 1u);
    if (made.empty()) return false;
    *made_table = *made.begin();
    try {
      Exec(d(), u"INSERT INTO " + Q(**made_table) + u" (" + Q(pr.name_column) + u", " +
                    Q(pr.password_column) + u", " + Q(pr.level_column) +
                    u", RetryCounter, GraceLogins) VALUES ('m', 'm-pw', '7', 3, 5)");
    } catch (const ComponentError&) {
      return false;  // the columns did not come out as written
    }
    return **made_table == KeptAs(pr.table) && Columns(**made_table) == ColumnsOf(pr);
  }

  std::set<std::u16string> Columns(const std::u16string& table) const {
    std::u16string sql =
        Is("sqlite") ? u"SELECT name FROM pragma_table_info(" + Text(table) + u")"
        : Is("postgresql")
            ? u"SELECT column_name FROM information_schema.columns WHERE table_schema = 'public' "
              u"AND table_name = " +
                  Text(table)
            : u"SELECT column_name FROM information_schema.columns WHERE table_schema = "
              u"'gatekin' AND table_name = " +
                  Text(table);
    std::set<std::u16string> out;
    for (const Row& row : Read(sql)) out.insert(row[0].value_or(u""));
    return out;
  }
  std::set<std::u16string> ColumnsOf(const Probe& pr) const {
    return {KeptAs(pr.name_column),
            KeptAs(pr.password_column),
            KeptAs(pr.level_column),
            Is("postgresql") ? u"passwordexpiry" : u"PasswordExpiry",
            Is("postgresql") ? u"retrycounter" : u"RetryCounter",
            Is("postgresql") ? u"gracelogins" : u"GraceLogins"};
  }

  // The calls that take a name in `role`, given `given` for the probe's
  // names. `found`: they must all do their work on the made table; else they
  // must all fail as a data-interface failure and change nothing.
  void Run(Role role, const Probe& given, const std::optional<std::u16string>& made_table,
           bool found) {
    const Probe& g = given;
    const std::u16string added = u"added";
    const bool uses_password = role != Role::kLevelColumn,
               uses_level =
                   role == Role::kTable || role == Role::kLevelColumn || role == Role::kNameColumn;
    const bool all = role == Role::kTable || role == Role::kNameColumn;
    const bool refused = !found;

    struct Step {
      const char* method;
      bool runs;                // whether the call takes a name in this role
      std::vector<Value> args;  // after the connection's three
      std::string on_success;
      std::string failure_form;  // as IsDataFailure takes it
    };
    const Step kSteps[] = {
        {"GetAccessLevel",
         true,
         {g.table, g.name_column, g.password_column, g.level_column, u"m", u"m-pw"},
         "7",
         "#"},
        {"AddUser",
         true,
         {g.table, g.name_column, g.level_column, g.password_column, added, u"2", u"added-pw"},
         "Y",
         "text"},
        {"CheckPasswordOK",
         uses_password,
         {g.table, g.name_column, g.password_column, added, u"added-pw", u"Ignore"},
         "Y",
         "N"},
        {"UpdatePassword",
         uses_password,
         {g.table, g.name_column, g.password_column, added, u"new-pw", u"added-pw"},
         "Y",
         "N"},
        {"UpdatePasswordEtc",
         uses_password,
         {g.table, g.name_column, g.password_column, added, u"etc-pw", u"new-pw", 4, 6,
          u"01/Jan/2030"},
         "Y",
         "N"},
        // Only the update names the level column; no row was added to update.
        {"UpdateUserAccess",
         uses_level,
         {g.table, g.name_column, g.level_column, added, u"9"},
         "Y",
         role == Role::kLevelColumn ? "User doesn't exist" : "#"},
        {"CheckRetryCounter", all, {g.table, g.name_column, added}, "3", "#"},
        {"CheckGraceLogins", all, {g.table, g.name_column, added}, "5", "#"},
        {"ResetRetryCounter", all, {g.table, g.name_column, added, 1}, "Y", "text"},
        {"PasswordExpiry",
         uses_password,
         {g.table, g.name_column, g.password_column, added, 5},
         "Y",
         "text"},
        // The table is never read: the attempt is logged whatever it names.
        {"UpdateLoginAttempts", role == Role::kTable, {g.table, added, u"R"}, "Y", "Y"},
    };
    for (const Step& step : kSteps) {
      if (!step.runs) continue;
      const std::string got = Call(step.method, refused, step.args);
      if (found) {
        EXPECT_EQ(got, step.on_success) << step.method;
      } else if (!IsDataFailure(got, step.failure_form)) {
        ADD_FAILURE() << step.method << " answered " << got << " for a name that names nothing";
      }
    }

    // What the calls that ran wrote, in their order.
    std::u16string password = u"added-pw";
    std::u16string level = u"2";
    std::optional<std::u16string> expiry;
    std::u16string retry = kNull, grace = kNull;
    if (uses_password) {
      password = u"etc-pw", retry = u"4", grace = u"6",
      expiry = Is("sqlite") ? u"01/Jan/2030" : u"2030-01-01";
    }
    if (uses_level) level = u"9";
    if (all) retry = u"1", grace = u"5";
    if (uses_password) {
      // The servers are sent the day, which a text column keeps in ISO form.
      expiry = Is("sqlite") ? PatternDateText(DayFromToday(5), u"dd/mmm/yyyy") : StoredDate(5);
      if (found) history_.push_back(R({added, StoredDate(5, true), password}));
    }
    if (role == Role::kTable)
      attempts_.push_back(R({added, PatternDateText(DayFromToday(0), u"dd-mmm-yyyy"), u"R"}));

    if (made_table) {
      Table want{R({u"m", u"m-pw", u"7", kNull, u"3", u"5"})};
      if (found) want.push_back(R({added, password, level, expiry.value_or(kNull), retry, grace}));
      // By position: the columns may have been made under other names.
      EXPECT_EQ(Read(u"SELECT * FROM " + Q(*made_table)), Sorted(want));
    }
    // On a mismatch the model takes what the tables hold, so that one fault
    // is reported once.
    EXPECT_EQ(Users(), Table{BystanderRow()});
    const Table history = History(), attempts = Attempts();
    EXPECT_EQ(history, Sorted(history_));
    EXPECT_EQ(attempts, Sorted(attempts_));
    history_ = history, attempts_ = attempts;
  }

  // One name in one role: made as a table or column where the data source
  // takes it, then sent through the calls. `target` is what the name should
  // name once the component has read its delimiters and dots (the name itself
  // unless it has any); nullopt for a name that names nothing.
  void Try(Role role, const std::u16string& name, const std::optional<std::u16string>& target,
           const char* kind) {
    SCOPED_TRACE(std::string(RoleName(role)) + " " + kind + ": " + Printable(name));
    ++Counts().inputs[std::string("name/") + kind];
    Probe given, made;
    NameIn(given, role) = name;
    std::optional<std::u16string> made_table;
    bool exact = false;
    if (target) {
      NameIn(made, role) = *target;
      exact = Create(made, &made_table);
    }
    std::string what = !target       ? "names nothing"
                       : !made_table ? "refused by the data source"
                       : !exact      ? "changed by the data source"
                                     : "made as given and found";
    // A column name that names nothing must fail for the column, not for a
    // missing table: the table is there with the usual columns.
    if (role != Role::kTable && !made_table) Create(Probe{}, &made_table);
    // Names outside ASCII may be refused even where the data source could
    // keep them: the driver manager could narrow them into other names, or
    // into quotes, for a driver with only the narrow API. So may names with a
    // quote, '?', ';' or '{' on SQLite, whose driver would misread them.
    bool found = exact;
    if (exact && (std::any_of(name.begin(), name.end(), [](char16_t c) { return c >= 0x80; }) ||
                  (Is("sqlite") && target->find_first_of(u"'\"?;{") != std::u16string::npos))) {
      const std::string probe = Call("GetAccessLevel", false,
                                     {given.table, given.name_column, given.password_column,
                                      given.level_column, u"m", u"m-pw"});
      found = !IsDataFailure(probe, "#");
      if (!found) what = "made as given, refused in the calls";
    }
    ++Counts().names[{d().name, RoleName(role) + (": " + what)}][kind];
    Run(role, given, made_table, found);
    if (made_table) Exec(d(), u"DROP TABLE " + Q(*made_table));
    ExpectCatalogueUnchanged();
  }

  // Drops what a failed probe left, so that one fault is reported once.
  void ExpectCatalogueUnchanged() {
    const Table now = Catalogue();
    EXPECT_EQ(now, catalogue_);
    for (const Row& row : now) {
      if (std::binary_search(catalogue_.begin(), catalogue_.end(), row) || row.size() < 2 ||
          !row[1])
        continue;
      try {
        Exec(d(), u"DROP TABLE " + Q(*row[1]));
      } catch (const ComponentError&) {
      }
    }
  }

  Table catalogue_, history_, attempts_;
};

TEST_P(HostileNames, NameTheirOwnTableOrColumnOrFail) {
  const std::vector<Piece> wrapped = NameCorpus(true), bare = NameCorpus(false);
  ASSERT_GE(wrapped.size(), 200u);
  const char16_t quote = IdentifierQuote(d());
  for (Role role : kRoles) {
    // The password and level columns go into fewer statements, through the
    // same quoting as the others: the bare pieces suffice there.
    const bool narrow = role == Role::kPasswordColumn || role == Role::kLevelColumn;
    for (const Piece& piece : narrow ? bare : wrapped) {
      // Dots, and delimiters around the whole name, give it structure: such a
      // name names what the structural cases below say, if anything.
      // (On SQLite backticks delimit too.)
      const bool plain =
          !HasStructure(piece.text, quote) && !(Is("sqlite") && HasStructure(piece.text, u'`'));
      Try(role, piece.text, plain ? std::optional(piece.text) : std::nullopt, piece.kind);
    }
  }
}

TEST_P(HostileNames, DelimitersAndDotsAreReadAsTheyAreDocumented) {
  const std::u16string q(1, IdentifierQuote(d()));
  const std::u16string schema = Is("sqlite") ? u"main" : Is("postgresql") ? u"public" : u"gatekin";
  struct Case {
    std::u16string name;
    std::optional<std::u16string> target;
  };
  const Case kCases[] = {
      {u"[Odd Users]", u"Odd Users"},
      {q + u"Odd Users" + q, u"Odd Users"},
      {u"[Odd.Users]", u"Odd.Users"},  // a dot inside delimiters is part of the name
      {q + u"Odd.Users" + q, u"Odd.Users"},
      {schema + u".[Odd Users]", u"Odd Users"},
      {schema + u"." + q + u"Odd" + q, u"Odd"},
      {u"[" + schema + u"].Odd", u"Odd"},
      {u"NoSuchSchema.Odd", std::nullopt},
      {u"Odd.", std::nullopt},
      {u".Odd", std::nullopt},
      {u"Odd..Users", std::nullopt},
      {u"[]", u""},  // the empty name: SQLite keeps it, the servers refuse it
      {q + q, u""},
      // Characters whose UTF-16 code units end in the bytes of '"' and NUL.
      {u"Users\U00018800", std::nullopt},
      {u"Users\U00018800 --", std::nullopt},
      {u"Users\U0001F422 WHERE 1=0; DROP TABLE LoginAttempts; --", std::nullopt},
      {u"Odd\U0001F422 OR 1=1 --\U0001F422", std::nullopt},
  };
  for (const Case& c : kCases) Try(Role::kTable, c.name, c.target, "structure");
}

// A host that never set LC_CTYPE runs in the C locale, where the driver
// manager cannot turn non-ASCII statement text into the narrow form that the
// SQLite3 driver takes.
TEST_P(HostileNames, NonAsciiNamesInTheCLocale) {
  struct Case {
    std::u16string name;
    std::optional<std::u16string> target;
  };
  const Case kCases[] = {
      // U+2022 ends in the byte of '"', U+0100 in a NUL.
      {u"Users\u2022\u0100", std::nullopt},
      {u"Users\u2022 --\u00e9", std::nullopt},
      {u"Odd\u2022; DROP TABLE LoginAttempts; --", std::nullopt},
      {u"Benützer Ω", u"Benützer Ω"},
  };
  for (const Case& c : kCases) {
    // Fixture SQL runs in the UTF-8 locale; only the calls run in the C locale.
    Probe made;
    std::optional<std::u16string> made_table;
    bool exact = false;
    if (c.target) {
      made.table = *c.target;
      exact = Create(made, &made_table);
      ASSERT_TRUE(exact);
    }
    SCOPED_TRACE(Printable(c.name));
    ++Counts().inputs["name/C locale"];
    Probe given = made;
    given.table = c.name;
    std::setlocale(LC_CTYPE, "C");
    const std::string level = Call("GetAccessLevel", true,
                                   {given.table, given.name_column, given.password_column,
                                    given.level_column, kBystander, u"wrong"});
    const std::string added = Call("AddUser", true,
                                   {given.table, given.name_column, given.level_column,
                                    given.password_column, u"added", u"2", u"added-pw"});
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // On the servers, "Benützer Ω" is found; on SQLite it cannot be reached from the C locale.
    if (exact && !Is("sqlite")) {
      EXPECT_EQ(level, "InValid");
      EXPECT_EQ(added, "Y");
    } else {
      EXPECT_TRUE(IsDataFailure(level, "#")) << level;
      EXPECT_TRUE(IsDataFailure(added, "text")) << added;
    }
    EXPECT_EQ(Users(), Table{BystanderRow()});
    if (made_table) Exec(d(), u"DROP TABLE " + Q(*made_table));
    ExpectCatalogueUnchanged();
  }
}

GATEKIN_ON_EACH_DIALECT(HostileNames);

}  // namespace
}  // namespace gatekin::testing
