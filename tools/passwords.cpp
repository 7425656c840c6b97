/*
 * Counts the clear-text passwords in a user table and in PasswordHistory, and replaces them with
 * hashes in batches. Both tables go through the same statement builders, which take a set of names
 * for one table or the other. A migration first reads the state of both tables and runs the data
 * source checks, and refuses before its first write if one of its conditions fails. It then works
 * through the user table and after it the history, with one running total for the progress
 * reports. Because hashed rows drop out of the clear-row filter, a later run picks up where an
 * earlier one stopped.
 */
#include "tools/passwords.h"

#include <string_view>
#include <utility>
#include <vector>

#include "gatekin/error.h"
#include "store/seam.h"
#include "store/store.h"
#include "tools/inspect.h"

namespace gatekin::tools {
namespace {

// The names of one of the two tables as statements write them: the user
// table's given ones as slots, PasswordHistory's fixed ones as they stand.
struct Names {
  // The text_ forms appear only in the select list of the batch read; filters and the update use
  // the plain names, so comparisons run on the columns themselves.
  std::u16string table, name, password, text_name, text_password;
};
const Names kUsers{u"{0}", u"{1}", u"{2}", u"{text 1}", u"{text 2}"};
const Names kHistory{u"PasswordHistory", u"UsersName", u"UsersPassword", u"{text UsersName}",
                     u"{text UsersPassword}"};

// The rows whose password is clear text: neither NULL nor a hash.
std::u16string ClearRows(const Names& n) {
  // A NULL password makes NOT LIKE yield NULL, so such a row is left out without a test of its
  // own. An empty password matches neither pattern and counts as clear. The two markers take
  // kPbkdf2Like and kArgon2Like, in that order.
  return u" WHERE " + n.password + u" NOT LIKE ? AND " + n.password + u" NOT LIKE ?";
}
constexpr std::u16string_view kPbkdf2Like = u"$pbkdf2-sha256$%", kArgon2Like = u"$argon2id$%";

std::u16string Connect(const PasswordTable& t) {
  return store::MakeConnectString(t.dsn, t.uid, t.pwd);
}

// Includes rows whose name is NULL, which MigrateTable cannot hash. The count passes through a
// double, which is exact up to 2^53.
uint64_t CountClear(store::Call& call, const PasswordTable& t, const Names& n) {
  store::Recordset& count =
      call.RunStatement(u"SELECT count(*) AS ClearRows FROM " + n.table + ClearRows(n),
                        {t.table, t.name_column, t.password_column}, {kPbkdf2Like, kArgon2Like});
  return static_cast<uint64_t>(AsDouble(count.Field(u"ClearRows")));
}

// The declared width of a column, from the catalog of the servers that
// enforce one.
std::optional<int64_t> Width(store::Call& call, store::DriverKind driver, std::u16string_view table,
                             std::u16string_view column) {
  if (driver == store::DriverKind::kSqlite) return std::nullopt;
  if (driver != store::DriverKind::kPostgresql && driver != store::DriverKind::kMariadb)
    throw ComponentError(kUnspecifiedFailure,
                         "This data source's driver is none that the component knows, so the "
                         "width of its password columns cannot be read.");
  // Only the session's current schema or database is searched, so a table that lives elsewhere
  // gives no row and ends in the error below.
  const std::u16string schema =
      driver == store::DriverKind::kPostgresql ? u"current_schema()" : u"DATABASE()";
  store::Recordset& rows = call.RunStatement(
      u"SELECT character_maximum_length AS Width FROM information_schema.columns WHERE "
      u"table_schema = " +
          schema + u" AND table_name = ? AND column_name = ?",
      {}, {table, column});
  // No row means the column was not found and is an error; a row with a NULL width means a column
  // without a limit. The two must stay apart.
  if (rows.Eof())
    throw ComponentError(kUnspecifiedFailure, "The catalog names no column " + ToUtf8(column) +
                                                  " in " + ToUtf8(table) + ".");
  const Value& width = rows.Field(u"Width");
  if (width.is_null()) return std::nullopt;  // a text type without a limit
  return static_cast<int64_t>(AsDouble(width));
}

// Hashes the clear rows of one table, batch at a time.
uint64_t MigrateTable(const PasswordTable& t, const Names& n, uint32_t batch, uint64_t* done,
                      uint64_t others_left,
                      const std::function<void(uint64_t, uint64_t)>& progress) {
  // Returns the clear rows that remain once no named one is left. With 5 clear rows, 2 of them
  // without a name, and a batch of 2, the count goes 5, 3, 2; done grows by 2 and then 1, the
  // third read is empty and 2 is returned.
  store::Call call(Connect(t));
  // Rows without a name are skipped because the update finds its row by name, and "= ?" never
  // matches NULL.
  const std::u16string select = u"SELECT " + n.text_name + u" AS RowName, " + n.text_password +
                                u" AS RowPassword FROM " + n.table + ClearRows(n) + u" AND " +
                                n.name + u" IS NOT NULL";
  const std::u16string update = u"UPDATE " + n.table + u" SET " + n.password + u" = ? WHERE " +
                                n.name + u" = ? AND " + n.password + u" = ?";
  uint64_t left = CountClear(call, t, n);
  for (;;) {
    // The batch is copied out in full before the updates run on the same call.
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    store::Recordset& read = call.RunStatement(select, {t.table, t.name_column, t.password_column},
                                               {kPbkdf2Like, kArgon2Like}, batch);
    for (; !read.Eof(); read.MoveNext())
      rows.emplace_back(AsText(read.Field(u"RowName")), AsText(read.Field(u"RowPassword")));
    if (rows.empty()) return left;
    // Each row is written only while it holds the clear text read, so a row
    // that changed meanwhile, or one already hashed by a run before, stays.
    for (const auto& [name, clear] : rows)
      call.RunStatement(update, {t.table, t.name_column, t.password_column},
                        {HashPassword(clear), name, clear});
    // Progress comes from a fresh count, not from the number of updates: two rows with the same
    // name and clear text are both hashed by the first update, and the second then matches
    // nothing.
    const uint64_t now = CountClear(call, t, n);
    // Every batch must lower the count, or the loop could read the same rows forever. The address
    // test tells the user table apart, whose entry in Names is only a slot, so n has to be a
    // reference to kUsers itself and not to a copy.
    if (now >= left)
      throw ComponentError(kUnspecifiedFailure,
                           "A batch of clear rows in " + ToUtf8(&n == &kUsers ? t.table : n.table) +
                               " was not hashed (the rows changed, or their names do not compare "
                               "exactly); the rows hashed so far stay hashed.");
    *done += left - now;
    left = now;
    if (progress) progress(*done, left + others_left);
  }
}

}  // namespace

// Only reads, over a single call. Throws for a driver that Width does not know or a password
// column that the catalog does not list.
PasswordState ReadPasswordState(const PasswordTable& t) {
  const std::u16string connect = Connect(t);
  PasswordState s;
  store::Call call(connect);
  s.form = call.Passwords();
  const store::DriverKind driver = store::PlanConnect(connect).driver;
  s.users_clear = CountClear(call, t, kUsers);
  s.history_clear = CountClear(call, t, kHistory);
  s.users_width = Width(call, driver, t.table, t.password_column);
  const bool postgres = driver == store::DriverKind::kPostgresql;
  // PostgreSQL folds the fixed names, written plainly, to lower case.
  s.history_width = Width(call, driver, postgres ? u"passwordhistory" : u"PasswordHistory",
                          postgres ? u"userspassword" : u"UsersPassword");
  return s;
}

uint64_t MigratePasswords(const PasswordTable& t, uint32_t batch,
                          const std::function<void(uint64_t done, uint64_t left)>& progress) {
  // All refusals come before the first MigrateTable call, which is what makes "Nothing was
  // written" true in their messages.
  const PasswordState s = ReadPasswordState(t);
  if (s.form == PasswordForm::kClear)
    throw ComponentError(
        kUnspecifiedFailure,
        "The DSN keeps passwords as clear text: set GatekinPasswords=pbkdf2-sha256 "
        "in its odbc.ini section first, or hashed rows could not sign in.");
  if (!s.WideEnough())
    throw ComponentError(kUnspecifiedFailure,
                         "A password column holds fewer than " + std::to_string(kHashWidth) +
                             " characters; widen it first (a hash cut short never signs in). "
                             "Nothing was written.");
  // Rows differing only in case would take each other's hash where the
  // columns do not compare exactly.
  InspectTarget inspect{t.dsn,        t.uid, t.pwd, t.table, t.name_column, t.password_column,
                        t.name_column};
  // Only the two compare checks decide here; other failed checks do not stop the migration. The
  // name column also fills the level column's place, as PasswordTable is not asked for one.
  for (const Check& c : Inspect(inspect))
    if ((c.name == "password-compare" || c.name == "name-compare") && !c.ok)
      throw ComponentError(kUnspecifiedFailure, "The " + c.name +
                                                    " check of gatekin doctor "
                                                    "fails: " +
                                                    c.found + "; fix: " + c.fix +
                                                    ". Nothing was written.");
  // Shared by both tables so that progress keeps rising. With 3 named clear users and 4 named
  // clear history rows, the user table ends by reporting 3 done and 4 left, the history by
  // reporting 7 and 0.
  uint64_t done = 0;
  const uint64_t users_left = MigrateTable(t, kUsers, batch, &done, s.history_clear, progress);
  return users_left + MigrateTable(t, kHistory, batch, &done, users_left, progress);
}

}  // namespace gatekin::tools
