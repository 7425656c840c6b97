// Every call has a bound: a lock that another session holds makes the call
// end with the mapped number once the query timeout has passed, with nothing
// written. The test's bounds are small ones given in the connection text.
#include <gtest/gtest.h>

#include <chrono>

#include "gatekin/error.h"
#include "store/store.h"
#include "tests/methods/fixture.h"

namespace gatekin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class Bounds : public DataTest {};

TEST_P(Bounds, AHeldLockEndsTheCallWithinTheBound) {
  AddAccount({u"m", u"m-pw"});
  // Another session holds the row (PostgreSQL), the table (MariaDB) or the
  // database's write lock (SQLite) until it goes.
  struct Hold {
    const char* dialect;
    const char16_t* sql;
  };
  const Hold kHolds[] = {
      {"sqlite", u"BEGIN IMMEDIATE"},
      {"postgresql",
       u"BEGIN; UPDATE \"Users\" SET RetryCounter = RetryCounter WHERE \"UserName\" = 'm'"},
      {"mariadb", u"LOCK TABLES `Users` WRITE"},
  };
  // The harness's SQLite DSN sets a busy timeout of 100 s; the query timeout bounds it.
  const std::u16string bounded = d().dsn + u";GatekinQueryTimeout=2";
  for (const Hold& h : kHolds) {
    if (!Is(h.dialect)) continue;
    auto holder = std::make_unique<store::Call>(ConnectString(d()));
    holder->RunStatement(h.sql, {}, {});
    const auto start = Clock::now();
    try {
      v_.CheckRetryCounter(bounded, uid(), pwd(), u"Users", u"UserName", u"m");
      ADD_FAILURE() << "the call went through the lock";
    } catch (const ComponentError& e) {
      EXPECT_EQ(e.number(), kUnspecifiedFailure) << e.sqlstate() << " " << e.description();
    }
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 1500ms);
    EXPECT_LT(took, 10s);
    holder.reset();  // the lock goes with its session
  }
  EXPECT_EQ(UserRows(u"m"), std::vector<std::string>{"m-pw|3|3|5"});
  // Without the lock the same call goes through.
  EXPECT_EQ(v_.CheckRetryCounter(bounded, uid(), pwd(), u"Users", u"UserName", u"m"), u"2");
}

GATEKIN_ON_EACH_DIALECT(Bounds);

}  // namespace
}  // namespace gatekin::testing
