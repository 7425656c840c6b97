// A user table on each data source, and the calls made on it, for the tests
// of the methods that use a data source.
#ifndef GATEKIN_TESTS_METHODS_FIXTURE_H_
#define GATEKIN_TESTS_METHODS_FIXTURE_H_

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include "foundation/conversions.h"
#include "foundation/locale.h"
#include "gatekin/validate.h"
#include "tests/data/harness.h"
#include "tests/outcome.h"

namespace gatekin::testing {

// One row of the user table; Null where the optional is empty.
struct Account {
  std::u16string name, password;
  std::optional<std::u16string> level = u"3";
  std::optional<int> expiry_in_days = 30;  // from today
  std::optional<int> retry = 3, grace = 5;
};

// The civil date k days from today.
inline CivilTime DayFromToday(int k) {
  CivilTime today = Now();
  today.hour = today.minute = today.second = 0;
  CivilTime out;
  ToCivil(Date{FromCivil(today).days + k}, &out);
  return out;
}

// A text literal for fixture SQL, quotes doubled.
inline std::u16string Literal(std::u16string_view text) {
  std::u16string out = u"'";
  for (char16_t c : text) out += c == u'\'' ? u"''" : std::u16string(1, c);
  return out + u"'";
}

class DataTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // unixODBC turns the statement text for a driver with only the narrow API
    // (the SQLite3 driver) into the process's character set.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    d_ = &GetDialect(GetParam() + dsn_suffix_);
    ResetTables(*d_);
  }

  const Dialect& d() const { return *d_; }
  bool Is(const char* name) const { return d_->name == name; }
  Value dsn() const { return Value(d_->dsn); }
  Value uid() const { return Value(d_->uid); }
  Value pwd() const { return Value(d_->pwd); }

  // A caller-given name written as the dialect delimits it, for fixture SQL.
  std::u16string Q(std::u16string_view name) const { return Delimited(*d_, name); }

  // A date as the fixture stores it: a DATE on PostgreSQL and MariaDB, else
  // the text the component itself writes.
  std::u16string DateLiteral(const CivilTime& t) const {
    if (!Is("sqlite")) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "DATE '%04d-%02d-%02d'", t.year, t.month, t.day);
      return FromUtf8(buf);
    }
    return Literal(PatternDateText(t, u"dd/mmm/yyyy"));
  }

  void AddAccount(const Account& a) const {
    auto or_null = [](const std::optional<std::u16string>& s) {
      return s ? Literal(*s) : std::u16string(u"NULL");
    };
    auto number = [](std::optional<int> n) {
      return n ? IntegerText(*n) : std::u16string(u"NULL");
    };
    Exec(d(), u"INSERT INTO " + Q(u"Users") + u" (" + Q(u"UserName") + u", " + Q(u"Password") +
                  u", " + Q(u"Level") + u", PasswordExpiry, RetryCounter, GraceLogins) VALUES (" +
                  Literal(a.name) + u", " + Literal(a.password) + u", " + or_null(a.level) + u", " +
                  (a.expiry_in_days ? DateLiteral(DayFromToday(*a.expiry_in_days)) : u"NULL") +
                  u", " + number(a.retry) + u", " + number(a.grace) + u")");
  }

  // The rows of a query, fields as UTF-8 with "NULL" for a database NULL.
  std::vector<std::string> Rows(std::u16string_view sql) const {
    std::vector<std::string> out;
    for (const auto& row : Query(d(), sql)) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i)
        line += (i ? "|" : "") + (row[i] ? ToUtf8(*row[i]) : std::string("NULL"));
      out.push_back(line);
    }
    return out;
  }

  // The user table's rows for a name, as "Password|Level|RetryCounter|GraceLogins".
  std::vector<std::string> UserRows(std::u16string_view name) const {
    return Rows(u"SELECT " + Q(u"Password") + u", " + Q(u"Level") +
                u", RetryCounter, GraceLogins FROM " + Q(u"Users") + u" WHERE " + Q(u"UserName") +
                u" = " + Literal(name) + u" ORDER BY RetryCounter");
  }

  Validate v_;
  // Set before SetUp to take the dialect's other DSN ("-hashed").
  std::string dsn_suffix_;

 private:
  const Dialect* d_ = nullptr;
};

inline std::string DialectName(const ::testing::TestParamInfo<std::string>& info) {
  return info.param;
}

#define GATEKIN_ON_EACH_DIALECT(Suite)                                           \
  INSTANTIATE_TEST_SUITE_P(Dialects, Suite, ::testing::ValuesIn(DialectNames()), \
                           ::gatekin::testing::DialectName)

}  // namespace gatekin::testing

#endif  // GATEKIN_TESTS_METHODS_FIXTURE_H_
