// The expiry test and the history order against the calendar, on each data
// source with its shipped schema: every host locale here, PostgreSQL under
// both DateStyle orders, and every date text the component writes or a host
// may pass. Then the setups that cannot compare dates, which must fail closed,
// and the upgrade scripts.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <utility>

#include "tests/methods/fixture.h"

namespace gatekin::testing {
namespace {

// ar_EG, bn_BD and my_MM write their short dates in their own digits.
constexpr const char* kLocales[] = {"en_US.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8",
                                    "ja_JP.UTF-8", "ar_EG.UTF-8", "bn_BD.UTF-8", "my_MM.UTF-8"};

// Day counts from today: far and near on both sides, today, and the first
// past and future days whose day of the month could pass for a month.
std::vector<int> DayCounts() {
  std::vector<int> counts = {-400, -35, -1, 0, 1, 35, 400};
  for (int sign : {-1, 1}) {
    for (int k = 2; k < 60; ++k) {
      const CivilTime t = DayFromToday(sign * k);
      if (t.day <= 12 && t.day != t.month) {
        counts.push_back(sign * k);
        break;
      }
    }
  }
  return counts;
}

class Dates : public DataTest {
 protected:
  void TearDown() override {
    if (Is("postgresql")) Exec(d(), u"ALTER ROLE tester RESET DateStyle");
  }

  // The server orders to run under: PostgreSQL's two DateStyles, else one
  // run with the server's own settings.
  std::vector<std::u16string> DateStyles() const {
    if (Is("postgresql")) return {u"ISO, MDY", u"ISO, DMY"};
    return {u""};
  }
  void UseDateStyle(const std::u16string& style) {
    if (style.empty()) return;
    Exec(d(), u"ALTER ROLE tester SET DateStyle = " + Literal(style));
    ASSERT_EQ(Rows(u"SHOW DateStyle"), std::vector<std::string>{ToUtf8(style)});
  }

  std::string Ok(const std::u16string& name) {
    return Outcome([&] {
      return v_.CheckPasswordOK(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password", name,
                                u"pw", u"SQL");
    });
  }
  std::string Expire(const std::u16string& name, int days) {
    return Outcome([&] {
      return v_.PasswordExpiry(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password", name, days);
    });
  }
  std::string SetExpiry(const std::u16string& name, const std::u16string& text) {
    return Outcome([&] {
      return v_.UpdatePasswordEtc(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password", name,
                                  u"pw", u"pw", 3, 5, text);
    });
  }
  std::string Reused(const std::u16string& name, const std::u16string& password) {
    return Outcome(
        [&] { return v_.checkPrevPasswords(dsn(), uid(), pwd(), name, password, int16_t{1}); });
  }
};

TEST_P(Dates, ExpiryAndHistoryFollowTheCalendarInEveryLocaleAndDateStyle) {
  const std::vector<int> counts = DayCounts();
  int cell = 0;
  for (const std::u16string& style : DateStyles()) {
    UseDateStyle(style);
    for (const char* locale : kLocales) {
      const ScopedEnv env("LC_ALL", locale);
      for (int days : counts) {
        const CivilTime t = DayFromToday(days);
        const std::string want = days >= 0 ? "Y" : "N";
        struct Write {
          const char* how;
          std::u16string text;  // for UpdatePasswordEtc; empty: PasswordExpiry
        };
        const Write kWrites[] = {
            {"PasswordExpiry", u""},
            {"short date", ShortDateText(t)},
            {"dd/mmm/yyyy", PatternDateText(t, u"dd/mmm/yyyy")},
            {"ISO 8601", IsoDateText(t)},
        };
        for (const Write& w : kWrites) {
          SCOPED_TRACE(ToUtf8(style) + " " + locale + " " + std::to_string(days) + " " + w.how +
                       " " + ToUtf8(w.text));
          const std::u16string name = u"u" + IntegerText(++cell);
          AddAccount({name, u"pw", u"1", std::nullopt});
          EXPECT_EQ(w.text.empty() ? Expire(name, days) : SetExpiry(name, w.text), "Y");
          EXPECT_EQ(Ok(name), want);
        }
      }
      // The history, written out of date order: depth 1 tests the latest day.
      // PasswordExpiry writes its "dd/mmm/yyyy" text; UpdatePasswordHistory
      // given a Date writes the locale's short date.
      for (const bool from_date : {false, true}) {
        SCOPED_TRACE(ToUtf8(style) + " " + locale + " history" + (from_date ? " from a Date" : ""));
        const std::u16string name = u"h" + IntegerText(++cell);
        AddAccount({name, u"pw", u"1", std::nullopt});
        const int kOrder[] = {-400, 35, 400, -1, 12, 0};
        for (int days : kOrder) {
          const std::u16string password = u"p" + IntegerText(days);
          if (from_date) {
            EXPECT_EQ(Outcome([&] {
                        return v_.UpdatePasswordHistory(dsn(), uid(), pwd(), name, password,
                                                        FromCivil(DayFromToday(days)));
                      }),
                      "Y");
            continue;
          }
          Exec(d(), u"UPDATE " + Q(u"Users") + u" SET " + Q(u"Password") + u" = " +
                        Literal(password) + u" WHERE " + Q(u"UserName") + u" = " + Literal(name));
          EXPECT_EQ(Expire(name, days), "Y");
        }
        EXPECT_EQ(Reused(name, u"p400"), "N");
        for (int days : {-400, 35, -1, 12, 0})
          EXPECT_EQ(Reused(name, u"p" + IntegerText(days)), "Y");
      }
    }
  }
}

// Old tables (text dates, default collations) with the texts the component
// wrote before, brought up by the dialect's upgrade script.
TEST_P(Dates, UpgradeScriptGivesTrueAnswersOnOldTables) {
  const ScopedEnv env("LC_ALL", "en_US.UTF-8");
  const std::u16string kText = Is("sqlite") ? u"TEXT" : u"VARCHAR(32)";
  for (const char16_t* table : {u"Users", u"PasswordHistory", u"LoginAttempts"}) {
    const std::u16string name =
        Is("postgresql") && table != std::u16string(u"Users") ? table : Q(table);
    Exec(d(), u"DROP TABLE IF EXISTS " + name);
  }
  Exec(d(), u"CREATE TABLE " + Q(u"Users") + u" (" + Q(u"UserName") + u" " + kText + u", " +
                Q(u"Password") + u" " + kText + u", " + Q(u"Level") + u" " + kText +
                (Is("sqlite") ? u"" : u", PasswordExpiry " + kText) + u")");
  Exec(d(), u"CREATE TABLE PasswordHistory (UsersName " + kText + u", PasswordEffDate " + kText +
                u", UsersPassword " + kText + u")");
  const std::u16string past = PatternDateText(DayFromToday(-30), u"dd/mmm/yyyy");
  const std::u16string future = PatternDateText(DayFromToday(30), u"dd/mmm/yyyy");
  for (const auto& [name, expiry] : {std::pair{u"past", past}, std::pair{u"future", future}}) {
    Exec(d(), u"INSERT INTO " + Q(u"Users") + u" (" + Q(u"UserName") + u", " + Q(u"Password") +
                  u", " + Q(u"Level") + (Is("sqlite") ? u"" : u", PasswordExpiry") + u") VALUES (" +
                  Literal(name) + u", 'pw', '1'" + (Is("sqlite") ? u"" : u", " + Literal(expiry)) +
                  u")");
  }
  Exec(d(), u"INSERT INTO PasswordHistory VALUES ('bob', '31/Jan/2003 ', 'january')");
  Exec(d(), u"INSERT INTO PasswordHistory VALUES ('bob', '05/Mar/2003 ', 'march')");

  RunSchemaScript(d(), d().name + "-upgrade");
  if (Is("sqlite")) {  // the columns are new there
    for (const auto& [name, expiry] : {std::pair{u"past", past}, std::pair{u"future", future}})
      Exec(d(), u"UPDATE " + Q(u"Users") + u" SET PasswordExpiry = " + Literal(expiry) +
                    u" WHERE " + Q(u"UserName") + u" = " + Literal(name));
  }
  EXPECT_EQ(Ok(u"past"), "N");
  EXPECT_EQ(Ok(u"future"), "Y");
  EXPECT_EQ(Outcome([&] {
              return v_.GetAccessLevel(dsn(), uid(), pwd(), u"Users", u"UserName", u"Password",
                                       u"Level", u"FUTURE", u"pw");
            }),
            "InValid");
  EXPECT_EQ(Reused(u"bob", u"march"), "N");
  EXPECT_EQ(Reused(u"bob", u"january"), "Y");
  EXPECT_EQ(Expire(u"future", 10), "Y");
  EXPECT_EQ(Ok(u"future"), "Y");
  EXPECT_EQ(Reused(u"future", u"pw"), "N");
}

GATEKIN_ON_EACH_DIALECT(Dates);

// Setups that cannot compare dates: never a "Y" for a past date, and a
// history read in the true order or not at all.
TEST(DatesFailClosed, SetupsThatCannotCompareDates) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  const ScopedEnv env("LC_ALL", "en_US.UTF-8");
  struct Setup {
    const char* what;
    const char* make;  // the data source that makes the tables and rows
    const char* call;  // the one the methods are called on
    const char16_t* quote;
    const char16_t* date_type;  // of both date columns; empty: the shipped schema
  };
  const Setup kSetups[] = {
      {"SQLite without the extension, shipped schema", "sqlite", "sqlite-plain", u"\"", u""},
      {"SQLite without the extension, plain text columns", "sqlite-plain", "sqlite-plain", u"\"",
       u"TEXT"},
      {"PostgreSQL with text date columns", "postgresql", "postgresql", u"\"", u"TEXT"},
      {"MariaDB with VARCHAR date columns", "mariadb", "mariadb", u"`", u"VARCHAR(32)"},
  };
  // Past days in the forms a host or an older component may have stored.
  const char16_t* kPast[] = {u"30/Nov/2020", u"30/11/2020", u"11/30/2020", u"2020-11-30",
                             u"30/11/20",    u"30.11.2020", u"2020/11/30", u"30-Nov-2020 "};
  Validate v;
  for (const Setup& s : kSetups) {
    SCOPED_TRACE(s.what);
    const Dialect& make = GetDialect(s.make);
    const Dialect& call = GetDialect(s.call);
    auto q = [&](std::u16string_view name) { return s.quote + std::u16string(name) + s.quote; };
    if (*s.date_type) {
      for (const char16_t* table : {u"Users", u"PasswordHistory"})
        Exec(make, u"DROP TABLE IF EXISTS " + (std::string_view(s.make) == "postgresql" &&
                                                       table != std::u16string(u"Users")
                                                   ? std::u16string(table)
                                                   : q(table)));
      Exec(make, u"CREATE TABLE " + q(u"Users") + u" (" + q(u"UserName") + u" VARCHAR(50), " +
                     q(u"Password") + u" VARCHAR(50), PasswordExpiry " + s.date_type + u")");
      Exec(make, u"CREATE TABLE PasswordHistory (UsersName VARCHAR(50), PasswordEffDate " +
                     std::u16string(s.date_type) + u", UsersPassword VARCHAR(50))");
    } else {
      ResetTables(make);
    }
    int n = 0;
    for (const char16_t* past : kPast) {
      const std::u16string name = u"p" + IntegerText(++n);
      Exec(make, u"INSERT INTO " + q(u"Users") + u" (" + q(u"UserName") + u", " + q(u"Password") +
                     u", PasswordExpiry) VALUES (" + Literal(name) + u", 'pw', " + Literal(past) +
                     u")");
      SCOPED_TRACE(ToUtf8(past));
      EXPECT_EQ(Outcome([&] {
                  return v.CheckPasswordOK(Value(call.dsn), Value(call.uid), Value(call.pwd),
                                           u"Users", u"UserName", u"Password", name, u"pw", u"SQL");
                }),
                "N");
    }
    // 31/Jan/2003 comes before 05/Mar/2003 as a date, after it as text.
    Exec(make, u"INSERT INTO PasswordHistory VALUES ('bob', '31/Jan/2003 ', 'january')");
    Exec(make, u"INSERT INTO PasswordHistory VALUES ('bob', '05/Mar/2003 ', 'march')");
    auto reused = [&](const char16_t* password) {
      return Outcome([&] {
        return v.checkPrevPasswords(Value(call.dsn), Value(call.uid), Value(call.pwd), u"bob",
                                    password, int16_t{1});
      });
    };
    const std::string march = reused(u"march"), january = reused(u"january");
    EXPECT_TRUE(march[0] == '#' || (march == "N" && january == "Y")) << march << " " << january;
  }
  for (const char* name : {"sqlite", "postgresql", "mariadb"}) ResetTables(GetDialect(name));
}

// On SQLite with the extension, a stored date text that names no day: the
// collation cannot place it, so it must neither let an expired password sign
// in nor hide a former password from the reuse check, wherever the day it
// stands for would sort.
TEST(DatesFailClosed, TextsThatNameNoDayOnSqlite) {
  const ScopedEnv env("LC_ALL", "en_US.UTF-8");
  const Dialect& sqlite = GetDialect("sqlite");
  const char16_t* kUnreadable[] = {u"someday", u"31/Feb/2026", u"2026-13-01",
                                   u"",        u"99999999",    u"25/Dec/2026x"};
  Validate v;
  for (const char16_t* text : kUnreadable) {
    SCOPED_TRACE(ToUtf8(text));
    ResetTables(sqlite);
    Exec(sqlite,
         u"INSERT INTO \"Users\" (\"UserName\", \"Password\", PasswordExpiry) VALUES "
         u"('ann', 'pw', " +
             Literal(text) + u")");
    EXPECT_EQ(Outcome([&] {
                return v.CheckPasswordOK(Value(sqlite.dsn), Value(sqlite.uid), Value(sqlite.pwd),
                                         u"Users", u"UserName", u"Password", u"ann", u"pw", u"SQL");
              }),
              "N");
    Exec(sqlite, u"INSERT INTO PasswordHistory VALUES ('bob', '05/Mar/2003 ', 'march')");
    Exec(sqlite, u"INSERT INTO PasswordHistory VALUES ('bob', " + Literal(text) + u", 'other')");
    // Depth 1: either row could be the newest, so neither password may pass:
    // the call fails.
    for (const char16_t* password : {u"march", u"other"}) {
      EXPECT_EQ(Outcome([&] {
                  return v.checkPrevPasswords(Value(sqlite.dsn), Value(sqlite.uid),
                                              Value(sqlite.pwd), u"bob", password, int16_t{1});
                }),
                Thrown(kUnspecifiedFailure))
          << ToUtf8(password);
    }
  }
  ResetTables(sqlite);
}

}  // namespace
}  // namespace gatekin::testing
