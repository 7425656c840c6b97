// Table and column names that the driver manager's narrowing would turn into
// statement syntax are refused whatever the driver's file is called. The DSN
// here reaches the SQLite3 driver through a symbolic link under another name,
// with a database of its own; a refused name must never answer the level.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gatekin/error.h"
#include "gatekin/validate.h"
#include "gatekin/value.h"
#include "store/store.h"
#include "tools/data_source.h"

namespace gatekin {
namespace {

namespace fs = std::filesystem;

class NarrowedNames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/gatekin-narrowed-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = new fs::path(tmpl);
    const std::optional<std::string> driver = tools::FindDriverFile("libsqlite3odbc.so");
    ASSERT_TRUE(driver.has_value());
    fs::create_symlink(*driver, *dir_ / "libnarrowdrv.so");
    std::ofstream(*dir_ / "odbcinst.ini") << "[ODBC]\nTrace=No\nPooling=No\n";
    std::ofstream(*dir_ / "odbc.ini")
        << "[Renamed]\nDriver=" << (*dir_ / "libnarrowdrv.so").string()
        << "\nDatabase=" << (*dir_ / "users.db").string() << "\n";
    // The driver manager reads where its ini files are on its first use.
    setenv("ODBCSYSINI", dir_->c_str(), 1);
    setenv("ODBCINI", (*dir_ / "odbc.ini").c_str(), 1);
    std::ofstream(*dir_ / "users.db");  // the driver is told not to create one
    store::Call call(store::MakeConnectString(u"Renamed", u"", u""));
    call.RunStatement(u"CREATE TABLE Users (UserName TEXT, Password TEXT, Level TEXT)", {}, {});
    call.RunStatement(
        u"INSERT INTO Users VALUES (?, ?, ?)", {},
        {std::u16string(u"alice"), std::u16string(u"right-pw"), std::u16string(u"9")});
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }
  void TearDown() override { std::setlocale(LC_CTYPE, "C"); }

  static fs::path* dir_;
};
fs::path* NarrowedNames::dir_ = nullptr;

TEST_F(NarrowedNames, NamesThatWouldTurnIntoSyntaxAreRefused) {
  struct Case {
    const char* what;
    const char* ctype;
    std::u16string_view table, password_column;
    bool refused;
  };
  // unixODBC keeps the low byte of each unit outside ASCII for this driver,
  // whatever LC_CTYPE says.
  const Case kCases[] = {
      // U+18820 is D822 DC20: a quote and a space once narrowed, so that the
      // rest comments out the WHERE clause.
      {"outside the BMP", "C.UTF-8", u"Users\U00018820 --", u"Password", true},
      {"outside the BMP, column", "C.UTF-8", u"Users", u"Password\U00018820 --", true},
      // U+2022 keeps its low byte, a quote, also where LC_CTYPE is UTF-8.
      {"U+2022 under C", "C", u"Users\u2022 --", u"Password", true},
      {"U+2022 under UTF-8", "C.UTF-8", u"Users\u2022 --", u"Password", true},
      {"U+2D2D, a dash", "C", u"Users\u2D2D", u"Password", true},
      {"U+015B, a bracket", "C.UTF-8", u"[Users\u015B", u"Password", true},
      // Low bytes outside ASCII, or letters, end nothing: the driver judges the name.
      {"U+00E9", "C.UTF-8", u"Us\u00E9rs", u"Password", false},
      {"plain", "C", u"Users", u"Password", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(std::setlocale(LC_CTYPE, c.ctype), nullptr);
    Validate v;
    try {
      const std::u16string level =
          v.GetAccessLevel(u"Renamed", u"", u"", c.table, u"UserName", c.password_column, u"Level",
                           u"alice", u"wrong-pw");
      EXPECT_FALSE(c.refused) << "answered " << ToUtf8(level);
      EXPECT_EQ(level, u"InValid");
    } catch (const ComponentError& e) {
      if (c.refused) {
        EXPECT_EQ(e.number(), kStatementError) << e.description();
        EXPECT_NE(e.description().find("table or column name"), std::string::npos)
            << e.description();
      } else {
        // A name that reaches the driver unchanged is the driver's to judge.
        EXPECT_EQ(e.description().find("table or column name holds"), std::string::npos)
            << e.description();
      }
    }
  }
  // The right password still signs in through the same driver.
  Validate v;
  EXPECT_EQ(v.GetAccessLevel(u"Renamed", u"", u"", u"Users", u"UserName", u"Password", u"Level",
                             u"alice", u"right-pw"),
            u"9");
}

}  // namespace
}  // namespace gatekin
