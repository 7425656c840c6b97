// The data sources that the data tests run against: SQLite through its ODBC
// driver, and PostgreSQL and MariaDB servers started for the test run on
// loopback ports of their own, each reached by a DSN of the harness's own ini.
#ifndef GATEKIN_TESTS_DATA_HARNESS_H_
#define GATEKIN_TESTS_DATA_HARNESS_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gatekin::testing {

struct Dialect {
  std::string name;  // "sqlite", "postgresql", "mariadb"
  std::u16string dsn, uid, pwd;
  // Appended to the connection text, to reach another database of the same
  // DSN (";Database=..."); empty for the DSN as it stands.
  std::u16string attributes{};
};

// The dialect names, for INSTANTIATE_TEST_SUITE_P. Starts nothing.
const std::vector<std::string>& DialectNames();

// The dialect's data source. The first call of a process points the driver
// manager at the harness's ini files (before it, the process must make no ODBC
// call) and, outside a ctest run that started the servers, starts them itself
// and stops them at exit. Throws when the data source cannot be had.
// "sqlite-plain" is the SQLite database through a DSN without the extension.
const Dialect& GetDialect(const std::string& name);

// The connection text for the dialect's DSN, user and password.
std::u16string ConnectString(const Dialect& d);

// The character that delimits a name in the dialect's fixture SQL: '`' on
// MariaDB, '"' on the others.
char16_t IdentifierQuote(const Dialect& d);

// name delimited as fixture SQL writes it, the quote doubled inside.
std::u16string Delimited(const Dialect& d, std::u16string_view name);

// Drops the three tables (Users, PasswordHistory, LoginAttempts) and creates
// them empty from the dialect's schema script.
void ResetTables(const Dialect& d);

// Runs the statements of schema/<script>.sql ("mariadb-upgrade") in turn.
void RunSchemaScript(const Dialect& d, const std::string& script);

// Runs one statement for fixture setup; throws ComponentError on failure.
void Exec(const Dialect& d, std::u16string_view sql);

// The rows of a query, each field as text, nullopt for NULL.
std::vector<std::vector<std::optional<std::u16string>>> Query(const Dialect& d,
                                                              std::u16string_view sql);

// For the ctest fixture: start the servers and write the state file that the
// test binaries of this run read; stop them and remove it. Each returns a
// process exit status and says on stderr what failed.
int StartServersForRun();
int StopServersForRun();

// A PostgreSQL or MariaDB server ("postgresql", "mariadb") for one test
// alone, in a folder and on a port of its own, stopped and removed with the
// object (or by a watchdog when the process dies). The constructor points the
// driver manager at its own ini files, which it reads the place of once per
// process: a process has at most one and makes no GetDialect call. Throws
// when the server cannot be started.
// Sends sig to a server's process and to its children: PostgreSQL's sessions
// run in processes of their own, each its own process group.
void SignalServer(int pid, int sig);

class PrivateServer {
 public:
  explicit PrivateServer(const std::string& dialect);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // Its DSN and login; works with ConnectString, ResetTables, Exec and Query.
  const Dialect& dialect() const { return dialect_; }

  // Stops the server (PostgreSQL's fast shutdown, MariaDB's normal one) and
  // waits until its process has gone. Start runs it again on the same port
  // and data and returns once it takes connections; throws when it cannot.
  void Stop();
  void Start();

  // The server's process (PostgreSQL's postmaster, mariadbd), for signals.
  int pid() const { return pid_; }

 private:
  void Close();

  Dialect dialect_;
  std::string dir_;
  int port_ = 0;
  int pid_ = 0;
  int watchdog_fd_ = -1;  // closing it ends the watchdog, which cleans up
  int watchdog_pid_ = 0;
};

// The replicated setups that hosts grow into, for one test process: each on
// free loopback ports, in a folder of its own under one temp folder, started
// at once by the constructor (each setup in a thread of its own) and stopped
// and removed with the object, or by a watchdog when the process dies. Like
// PrivateServer, it points the driver manager at ini files of its own: a
// process has one, and no PrivateServer or GetDialect call.
//  "galera":  three MariaDB Galera nodes (rsync state transfer), the first
//             bootstrapped, each synced; DSNs "galera1" to "galera3", and
//             "galera1-sync" to "galera3-sync", which set wsrep_sync_wait=1
//             for each connection (InitStmt).
//  "standby": a PostgreSQL primary and a hot standby streaming from it
//             (pg_basebackup -R); DSNs "primary", "standby", and the
//             two-host forms "writer" (primary listed first) and
//             "writer-standby-first", with target_session_attrs=read-write.
//  "bouncer": a PostgreSQL server behind pgbouncer (SCRAM secret in its
//             auth_file); DSNs "bouncer-transaction" (pool_mode=transaction)
//             and "bouncer-session" (pool_mode=session, pool size 20).
// All DSNs take the same login; ResetTables on the first DSN of a setup makes
// the tables on all its servers.
class ReplicaSetups {
 public:
  ReplicaSetups();
  ~ReplicaSetups();
  ReplicaSetups(const ReplicaSetups&) = delete;
  ReplicaSetups& operator=(const ReplicaSetups&) = delete;

  // Which program the setup lacks ("pgbouncer is not installed ..."), or
  // empty when all are there.
  std::string Missing(const std::string& setup) const;

  // A DSN named above; throws, saying why, when its setup could not be started.
  const Dialect& Dsn(const std::string& name) const;

  // Returns once every write committed before the call can be read on every
  // server of the setup; throws after 60 s.
  void CatchUp(const std::string& setup) const;

  // Kills Galera node i (1 to 3) with SIGKILL and returns once it has gone;
  // StartGaleraNode starts it again and returns once it has rejoined and is
  // synced. Both throw, saying why, when they cannot.
  void KillGaleraNode(int i) const;
  void StartGaleraNode(int i) const;

  // How long the constructor took to start everything, in seconds.
  double start_seconds() const { return start_seconds_; }

 private:
  struct Setup {
    std::string missing, error;
    std::map<std::string, Dialect> dsns;
    std::string ini;  // its DSN sections
  };
  void Close();

  std::string dir_;
  std::map<std::string, Setup> setups_;
  double start_seconds_ = 0;
  int watchdog_fd_ = -1;
  int watchdog_pid_ = 0;
};

}  // namespace gatekin::testing

#endif  // GATEKIN_TESTS_DATA_HARNESS_H_
