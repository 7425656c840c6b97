// Every call has a bound: a lock that another session holds makes the call
// end with the mapped number once the query timeout has passed, with nothing
// written. The test's bounds are small ones given in the connection text.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "gatekin/error.h"
#include "store/store.h"
#include "tests/methods/fixture.h"

namespace gatekin::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class Bounds : public DataTest {};

TEST_P(Bounds, AHeldLockEndsTheCallWithinTheBound) {
  AddAccount({u"m", u"m-pw"});
  // Another session holds the row (PostgreSQL), the table (MariaDB) or the
  // database's write lock (SQLite) until it goes; in SQLite's rollback
  // journal its exclusive lock keeps readers out as well.
  struct Hold {
    const char* dialect;
    const char16_t* sql;
    bool rollback_journal = false;
    bool keeps_readers_out = false;
  };
  const Hold kHolds[] = {
      {"sqlite", u"BEGIN IMMEDIATE"},
      {"sqlite", u"BEGIN EXCLUSIVE", true, true},
      {"postgresql",
       u"BEGIN; UPDATE \"Users\" SET RetryCounter = RetryCounter WHERE \"UserName\" = 'm'"},
      {"mariadb", u"LOCK TABLES `Users` WRITE", false, true},
  };
  char folder[] = "/tmp/gatekin-bounds-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  for (const Hold& h : kHolds) {
    if (!Is(h.dialect)) continue;
    SCOPED_TRACE(ToUtf8(h.sql));
    Dialect where = d();
    if (h.rollback_journal) {
      const std::string file = std::string(folder) + "/journal.sqlite";
      std::ofstream{file};  // the component creates no database file
      where.attributes = u";Database=" + FromUtf8(file) + u";JournalMode=DELETE";
      ResetTables(where);
    }
    auto holder = std::make_unique<store::Call>(ConnectString(where));
    holder->RunStatement(h.sql, {}, {});
    // The harness's SQLite DSN sets a busy timeout of 100 s; the query
    // timeout bounds it. The driver waits a lock out more than once for one
    // statement: the whole call still ends within the bound.
    const std::u16string bounded = where.dsn + where.attributes + u";GatekinQueryTimeout=2";
    const std::function<std::u16string()> calls[] = {
        [&] { return v_.CheckRetryCounter(bounded, uid(), pwd(), u"Users", u"UserName", u"m"); },
        [&] {
          return v_.GetAccessLevel(bounded, uid(), pwd(), u"Users", u"UserName", u"Password",
                                   u"Level", u"m", u"m-pw");
        },
    };
    for (size_t i = 0; i < (h.keeps_readers_out ? 2 : 1); ++i) {
      SCOPED_TRACE(i == 0 ? "count-down" : "read");
      const auto start = Clock::now();
      try {
        calls[i]();
        ADD_FAILURE() << "the call went through the lock";
      } catch (const ComponentError& e) {
        EXPECT_EQ(e.number(), kUnspecifiedFailure) << e.sqlstate() << " " << e.description();
      }
      const auto took = Clock::now() - start;
      EXPECT_GE(took, 400ms);  // it waited for the lock
      EXPECT_LT(took, 3500ms);
    }
    holder.reset();  // the lock goes with its session
  }
  fs::remove_all(folder);
  EXPECT_EQ(UserRows(u"m"), std::vector<std::string>{"m-pw|3|3|5"});
  // Without the lock the same call goes through.
  EXPECT_EQ(v_.CheckRetryCounter(d().dsn + u";GatekinQueryTimeout=2", uid(), pwd(), u"Users",
                                 u"UserName", u"m"),
            u"2");
}

// A listener that takes the connection and never answers (a server's port
// whose process hangs before its greeting, a wrong port on a busy host): the
// call ends within the login timeout and the query timeout, pooled or not.
TEST_P(Bounds, AListenerThatNeverAnswersEndsTheCallWithinTheBound) {
  if (Is("sqlite")) GTEST_SKIP() << "a file, no listener";
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(listen(listener, 16), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::u16string port = FromUtf8(std::to_string(ntohs(address.sin_port)));
  const std::u16string silent = d().dsn + (Is("postgresql") ? u";Servername=" : u";Server=") +
                                u"127.0.0.1;Port=" + port +
                                u";GatekinLoginTimeout=2;GatekinQueryTimeout=2";
  const auto start = Clock::now();
  try {
    v_.GetAccessLevel(silent, uid(), pwd(), u"Users", u"UserName", u"Password", u"Level", u"m",
                      u"m-pw");
    ADD_FAILURE() << "answered from a listener that says nothing";
  } catch (const ComponentError& e) {
    EXPECT_EQ(e.number(), kUnspecifiedFailure) << e.sqlstate() << " " << e.description();
  }
  EXPECT_LT(Clock::now() - start, 5500ms);
  close(listener);
}

GATEKIN_ON_EACH_DIALECT(Bounds);

}  // namespace
}  // namespace gatekin::testing
