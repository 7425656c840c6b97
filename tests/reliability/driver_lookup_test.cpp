// Which driver the store takes a connection text to reach, beside the one the
// driver manager really loads. Each row writes its own odbc.ini and
// odbcinst.ini and runs in a child process of its own (the driver manager
// reads where its ini files are on its first use), which plans the
// connection, connects with unixODBC directly and reads from /proc/self/maps
// which driver's file, and whether the SQLite extension, came to be loaded.
// The look-up must name the loaded driver or say it does not know; a text
// that would let a braced password load a library must be refused.
#include <fcntl.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gatekin/error.h"
#include "gatekin/value.h"
#include "store/driver.h"
#include "store/store.h"
#include "tools/data_source.h"

namespace gatekin::store {
namespace {

namespace fs = std::filesystem;

// What a child saw: the look-up's answer (or that the plan was refused), the
// driver that the driver manager loaded, and whether the extension was.
enum Answer : char { kUnknown = 'u', kSqlite = 's', kPostgresql = 'p', kMariadb = 'm',
                     kNone = 'n', kRefused = 'r' };

Answer AnswerOf(DriverKind k) {
  switch (k) {
    case DriverKind::kSqlite: return kSqlite;
    case DriverKind::kPostgresql: return kPostgresql;
    case DriverKind::kMariadb: return kMariadb;
    default: return kUnknown;
  }
}

// The driver whose file the process has mapped, by the name the package
// installs it under; kNone when none is.
Answer MappedDriver(bool* extension) {
  std::ifstream maps("/proc/self/maps");
  Answer found = kNone;
  for (std::string line; std::getline(maps, line);) {
    const std::string file = line.substr(std::min(line.find('/'), line.size()));
    if (file.ends_with("/libsqlite3odbc-0.9998.so")) found = kSqlite;
    if (file.ends_with("/odbc/psqlodbcw.so")) found = kPostgresql;
    if (file.ends_with("/odbc/libmaodbc.so")) found = kMariadb;
    if (file.ends_with("/copy-of-libmaodbc.so")) found = kMariadb;
    if (file == fs::canonical(GATEKIN_SQLITE_EXTENSION).string()) *extension = true;
  }
  return found;
}

struct Row {
  const char* what;
  const char* odbcinst;  // sections after [ODBC]; @ stands for the row's folder
  const char* odbc;
  std::u16string text;  // the connection text; @ as above
  Answer want;          // what the look-up answers
  // Links made in the row's folder, to a driver file of the system's.
  std::vector<std::pair<const char*, const char*>> links = {};
  bool in_folder = false;           // the child runs with the row's folder as its current one
  const char* ld_library_path = ""; // @ as above
  bool copies = false;              // the links are copies of the file instead
};

std::string Placed(std::string s, const std::string& dir) {
  for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, dir);
  return s;
}

class DriverLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gatekin-lookup-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs row in a child; what it saw, as "<look-up><loaded><extension>".
  std::string Run(const Row& row, int n) {
    const std::string dir = dir_ + "/" + std::to_string(n);
    fs::create_directories(dir + "/odbc");
    for (const auto& [link, target] : row.links) {
      const std::optional<std::string> file = tools::FindDriverFile(target);
      EXPECT_TRUE(file.has_value()) << target;
      if (row.copies)
        fs::copy_file(file.value_or(target), dir + "/" + link);
      else
        fs::create_symlink(file.value_or(target), dir + "/" + link);
    }
    std::ofstream(dir + "/odbcinst.ini") << "[ODBC]\nTrace=No\nPooling=No\n"
                                         << Placed(row.odbcinst, dir);
    std::ofstream(dir + "/odbc.ini") << Placed(row.odbc, dir);
    std::ofstream(dir + "/x.db");
    std::ofstream(dir + "/f.dsn") << "[ODBC]\nDRIVER=SQLite3\nDatabase=" << dir << "/x.db\n";
    const std::string text = Placed(ToUtf8(row.text), dir);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      setenv("ODBCSYSINI", dir.c_str(), 1);
      setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
      if (*row.ld_library_path) {
        setenv("LD_LIBRARY_PATH", Placed(row.ld_library_path, dir).c_str(), 1);
      } else {
        unsetenv("LD_LIBRARY_PATH");
      }
      if (row.in_folder && chdir(dir.c_str()) != 0) _exit(2);
      char seen[3] = {kRefused, kNone, '-'};
      std::string planned = text;
      try {
        const ConnectPlan plan = PlanConnect(FromUtf8(text));
        seen[0] = AnswerOf(plan.driver);
        planned = ToUtf8(plan.text);
      } catch (const ComponentError&) {
      }
      SQLHENV env;
      SQLHDBC dbc;
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
      // The text as planned, or where the plan was refused as given.
      SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(planned.data()), SQL_NTS, nullptr,
                       0, nullptr, SQL_DRIVER_NOPROMPT);
      bool extension = false;
      seen[1] = MappedDriver(&extension);
      seen[2] = extension ? 'x' : '-';
      (void)!write(fds[1], seen, sizeof seen);
      _exit(0);
    }
    close(fds[1]);
    char seen[3] = {};
    const ssize_t got = read(fds[0], seen, sizeof seen);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(got, 3);
    return std::string(seen, sizeof seen);
  }

  std::string dir_;
};

// The stock registrations of Debian's packages, as odbcinst.ini sections.
constexpr const char* kStock =
    "[SQLite3]\nDriver=libsqlite3odbc.so\n[PG]\nDriver=psqlodbcw.so\n"
    "[MA]\nDriver=libmaodbc.so\n";
// A SQLite DSN and PostgreSQL and MariaDB ones that fail at once.
constexpr const char* kDsns =
    "[sq]\nDriver=SQLite3\nDatabase=@/x.db\n"
    "[pg]\nDriver=PG\nServername=127.0.0.1\nPort=1\n"
    "[ma]\nDriver=MA\nServer=127.0.0.1\nPort=1\n";

TEST_F(DriverLookup, NamesTheDriverThatTheDriverManagerLoadsOrRefuses) {
  const std::u16string kInjected = u"x};LoadExt=" + FromUtf8(GATEKIN_SQLITE_EXTENSION) + u";{";
  const Row kRows[] = {
      {"stock SQLite3 registration", kStock, kDsns, u"DSN=sq", kSqlite},
      {"stock PostgreSQL registration", kStock, kDsns, u"DSN=pg", kPostgresql},
      {"stock MariaDB registration", kStock, kDsns, u"DSN=ma", kMariadb},
      {"a DRIVER= section", kStock, "", u"DRIVER=SQLite3;Database=@/x.db", kSqlite},
      {"a DRIVER= file without a path", "", "", u"DRIVER=psqlodbcw.so", kPostgresql},
      // The driver manager looks in its module folder first, never in the
      // current one, whatever links wait there.
      {"a link of the bare name in the current folder",
       kStock,
       kDsns,
       u"DSN=sq",
       kSqlite,
       {{"libsqlite3odbc.so", "psqlodbcw.so"}},
       true},
      {"a bare name found only through LD_LIBRARY_PATH",
       "[Other]\nDriver=libsqlite3odbc-other.so\n",
       "[o]\nDriver=Other\nServername=127.0.0.1\nPort=1\n",
       u"DSN=o",
       kUnknown,
       {{"libsqlite3odbc-other.so", "psqlodbcw.so"}},
       false,
       "@"},
      {"a bare name found in the current folder through LD_LIBRARY_PATH=.",
       "[Other]\nDriver=libsqlite3odbc-other.so\n",
       "[o]\nDriver=Other\nServername=127.0.0.1\nPort=1\n",
       u"DSN=o",
       kUnknown,
       {{"libsqlite3odbc-other.so", "psqlodbcw.so"}},
       true,
       "."},
      {"a relative path with a slash",
       "[Rel]\nDriver=odbc/../libsqlite3odbc.so\n",
       "[r]\nDriver=Rel\nServername=127.0.0.1\nPort=1\n",
       u"DSN=r",
       kUnknown,
       {{"libsqlite3odbc.so", "psqlodbcw.so"}},
       true},
      {"a full path to a link under another name",
       "",
       "[l]\nDriver=@/libsqlite3odbc.so\nServername=127.0.0.1\nPort=1\n",
       u"DSN=l",
       kPostgresql,
       {{"libsqlite3odbc.so", "psqlodbcw.so"}}},
      // A copy under a name of its own keeps the name the library gives itself.
      {"a full path to a copy under another name",
       "",
       "[c]\nDriver=@/copy-of-libmaodbc.so\nServer=127.0.0.1\nPort=1\n",
       u"DSN=c",
       kMariadb,
       {{"copy-of-libmaodbc.so", "libmaodbc.so"}},
       false,
       "",
       true},
      // odbc.ini's Driver is a section of odbcinst.ini or a full path: a bare
      // file name there loads nothing.
      {"a bare file name as a DSN's Driver", "", "[b]\nDriver=libsqlite3odbc.so\n", u"DSN=b",
       kUnknown},
      {"Driver64 before Driver",
       "[Both]\nDriver=libsqlite3odbc.so\nDriver64=psqlodbcw.so\n",
       "[both]\nDriver=Both\nServername=127.0.0.1\nPort=1\n",
       u"DSN=both",
       kPostgresql},
      {"Driver64 before Driver, by DRIVER=",
       "[Both]\nDriver=libsqlite3odbc.so\nDriver64=psqlodbcw.so\n",
       "",
       u"DRIVER=Both;Servername=127.0.0.1;Port=1",
       kPostgresql},
      {"a DSN's own Driver64 is not read", kStock,
       "[d64]\nDriver=SQLite3\nDriver64=PG\nDatabase=@/x.db\n", u"DSN=d64", kSqlite},
      // unixODBC takes the first of DSN= and DRIVER=, then the last of that name.
      {"DSN= before DRIVER=", kStock, kDsns, u"DSN=pg;DRIVER=SQLite3", kUnknown},
      {"DRIVER= before DSN=", kStock, kDsns, u"DRIVER=SQLite3;DSN=pg;Database=@/x.db", kUnknown},
      {"two DSN=", kStock, kDsns, u"DSN=pg;DSN=sq", kUnknown},
      {"a file DSN", kStock, kDsns, u"FILEDSN=@/f.dsn", kUnknown},
      {"a name with a space before its '='", kStock, kDsns, u"DSN=sq;DSN =pg", kUnknown},
      {"sDSN holding a second DSN", kStock, kDsns,
       MakeConnectString(Value(u"pg;DSN=sq"), Value(u"u"), Value(u"pw")), kUnknown},
      // A password that needs braces, where the SQLite3 driver would read its
      // LoadExt: refused, and the extension never loaded.
      {"braced password, sDSN holding a second DSN", kStock, kDsns,
       MakeConnectString(Value(u"pg;DSN=sq"), Value(u"u"), Value(kInjected)), kRefused},
      {"braced password, sDSN naming the driver", kStock, kDsns,
       MakeConnectString(Value(u"pg;DRIVER=SQLite3;Database=@/x.db"), Value(u"u"),
                         Value(kInjected)),
       kRefused},
      {"braced password after a PWD in sDSN", kStock, kDsns,
       MakeConnectString(Value(u"sq;PWD=plain"), Value(u"u"), Value(kInjected)), kRefused},
      {"braced password swallowed by a brace that sDSN opens", kStock, kDsns,
       MakeConnectString(Value(u"sq;X={"), Value(u"u"), Value(kInjected)), kRefused},
      {"braced password through a link of the bare name in the current folder",
       kStock,
       kDsns,
       MakeConnectString(Value(u"sq"), Value(u"u"), Value(kInjected)),
       kRefused,
       {{"libsqlite3odbc.so", "psqlodbcw.so"}},
       true},
      {"braced password through Driver64",
       "[Both]\nDriver=psqlodbcw.so\nDriver64=libsqlite3odbc.so\n",
       "[both]\nDriver=Both\nDatabase=@/x.db\n",
       MakeConnectString(Value(u"both"), Value(u"u"), Value(kInjected)),
       kRefused},
  };
  int n = 0;
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    const std::string seen = Run(row, n++);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], row.want) << "look-up " << seen[0] << ", loaded " << seen[1];
    if (seen[0] != kRefused && seen[0] != kUnknown) {
      EXPECT_EQ(seen[0], seen[1]) << "the driver manager loaded another driver";
    }
    if (seen[0] != kRefused) {
      EXPECT_EQ(seen[2], '-') << "the SQLite extension was loaded through the connection text";
    }
  }
}

}  // namespace
}  // namespace gatekin::store
