#include "tests/data/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "gatekin/value.h"
#include "store/data_source_files.h"
#include "store/query_text.h"
#include "store/store.h"

namespace gatekin::testing {
namespace {

namespace fs = std::filesystem;

// Distinctive, so that a test can look for it in every failure description.
constexpr char kPassword[] = "Gk7-pw-secret";
constexpr char kUser[] = "tester";

struct Server {
  int port = 0;
  pid_t pid = 0;
  std::string error;  // why it could not be started; empty when it runs
};

struct State {
  std::string dir;  // the temp folder holding everything of this run
  Server pg, maria;
};

std::string Slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string Tail(const fs::path& log) {
  std::string text = Slurp(log);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

[[noreturn]] void ExecIn(const std::vector<std::string>& argv, const fs::path& log) {
  int in = open("/dev/null", O_RDONLY);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  dup2(in, 0);
  dup2(out, 1);
  dup2(out, 2);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  std::perror(args[0]);
  _exit(127);
}

// Runs a program to its end, its output appended to log; throws when it fails.
void Run(const std::vector<std::string>& argv, const fs::path& log) {
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) ExecIn(argv, log);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    throw std::runtime_error("failed: " + cmd + "\n" + Tail(log));
  }
}

// As the server's own user: PostgreSQL refuses to run as root.
std::vector<std::string> AsPostgres(std::vector<std::string> argv) {
  if (geteuid() != 0) return argv;
  argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
  return argv;
}

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("no free loopback port");
  }
  close(s);
  return ntohs(addr.sin_port);
}

std::string FindProgram(const std::string& name, const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    if (access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
  }
  return name;  // left to the PATH
}

std::string PgBin(const std::string& name) {
  std::vector<std::string> dirs = {"/usr/lib/postgresql/15/bin"};
  if (fs::exists("/usr/lib/postgresql")) {
    for (const auto& e : fs::directory_iterator("/usr/lib/postgresql")) {
      dirs.push_back(e.path().string() + "/bin");
    }
  }
  return FindProgram(name, dirs);
}

// Left to the driver manager's own search when it is in none of the folders.
std::string DriverFile(const std::string& name) {
  return store::FindDriverFile(name).value_or(name);
}

// Runs the server of an initialised folder (dir/pg) on port; its pid.
pid_t LaunchPostgres(const fs::path& dir, int port) {
  fs::path pg = dir / "pg";
  std::string options =
      "-p " + std::to_string(port) + " -k " + pg.string() + " -c listen_addresses=127.0.0.1";
  Run(AsPostgres({PgBin("pg_ctl"), "-D", (pg / "data").string(), "-l", (pg / "server.log").string(),
                  "-w", "-t", "60", "-o", options, "start"}),
      dir / "pg.log");
  pid_t pid = std::atoi(Slurp(pg / "data" / "postmaster.pid").c_str());
  if (pid <= 0) throw std::runtime_error("PostgreSQL started but left no pid");
  return pid;
}

void StartPostgres(const fs::path& dir, Server* s) {
  fs::path pg = dir / "pg";
  fs::create_directories(pg);
  WriteFile(pg / "pwfile", std::string(kPassword) + "\n");
  chmod((pg / "pwfile").c_str(), 0600);
  if (geteuid() == 0) {
    passwd* pw = getpwnam("postgres");
    if (pw == nullptr) throw std::runtime_error("no postgres user to run the server as");
    for (const fs::path& p : {pg, pg / "pwfile"}) {
      if (chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
    }
  }
  fs::path log = dir / "pg.log";
  Run(AsPostgres({PgBin("initdb"), "-D", (pg / "data").string(), "-U", kUser,
                  "--pwfile=" + (pg / "pwfile").string(), "-A", "scram-sha-256", "-E", "UTF8",
                  "--locale=C.UTF-8"}),
      log);
  s->port = FreePort();
  s->pid = LaunchPostgres(dir, s->port);
}

// Runs the server of an installed folder (dir/maria) on port until it answers; its pid.
pid_t LaunchMariadb(const fs::path& dir, int port) {
  fs::path m = dir / "maria";
  fs::path log = dir / "maria.log";
  std::vector<std::string> user;
  if (geteuid() == 0) user = {"--user=root"};
  std::vector<std::string> server = {FindProgram("mariadbd", {"/usr/sbin", "/usr/bin"}),
                                     "--no-defaults"};
  server.insert(server.end(), user.begin(), user.end());
  server.insert(server.end(),
                {"--datadir=" + (m / "data").string(), "--port=" + std::to_string(port),
                 "--bind-address=127.0.0.1", "--socket=" + (m / "sock").string(),
                 "--pid-file=" + (m / "pid").string(), "--skip-name-resolve",
                 "--log-error=" + (m / "error.log").string(), "--character-set-server=utf8mb4",
                 "--collation-server=utf8mb4_general_ci"});
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();  // outlives the fixture process that started it
    ExecIn(server, log);
  }
  std::vector<std::string> client_socket = {"--no-defaults", "--socket=" + (m / "sock").string(),
                                            "-u", "root"};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      throw std::runtime_error("mariadbd ended at start\n" + Tail(m / "error.log"));
    }
    std::vector<std::string> ping = {FindProgram("mariadb-admin", {"/usr/bin"})};
    ping.insert(ping.end(), client_socket.begin(), client_socket.end());
    ping.push_back("ping");
    try {
      Run(ping, dir / "maria-ping.log");
      break;
    } catch (const std::runtime_error&) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("mariadbd does not answer\n" + Tail(m / "error.log"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return pid;
}

void StartMariadb(const fs::path& dir, Server* s) {
  fs::path m = dir / "maria";
  fs::create_directories(m);
  fs::path log = dir / "maria.log";
  std::vector<std::string> user;
  if (geteuid() == 0) user = {"--user=root"};
  std::vector<std::string> install = {FindProgram("mariadb-install-db", {"/usr/bin", "/usr/sbin"}),
                                      "--no-defaults"};
  install.insert(install.end(), user.begin(), user.end());
  install.insert(install.end(), {"--datadir=" + (m / "data").string(),
                                 "--auth-root-authentication-method=normal", "--skip-test-db"});
  Run(install, log);

  s->port = FreePort();
  s->pid = LaunchMariadb(dir, s->port);

  std::vector<std::string> setup = {FindProgram("mariadb", {"/usr/bin"})};
  setup.insert(setup.end(), {"--no-defaults", "--socket=" + (m / "sock").string(), "-u", "root"});
  setup.insert(setup.end(),
               {"-e", std::string("CREATE DATABASE gatekin CHARACTER SET utf8mb4; ") +
                          "CREATE USER '" + kUser + "'@'%' IDENTIFIED BY '" + kPassword + "'; " +
                          "GRANT ALL PRIVILEGES ON *.* TO '" + kUser + "'@'%' WITH GRANT OPTION;"});
  Run(setup, log);
}

// The driver manager's configuration: odbc/ unpooled, odbc-pooled/ with pooling.
void WriteIni(const State& st) {
  fs::path dir = st.dir;
  // The store tells the SQLite3 driver never to create a database file.
  std::ofstream(dir / "gatekin.sqlite", std::ios::app);
  for (bool pooled : {false, true}) {
    fs::path ini = dir / (pooled ? "odbc-pooled" : "odbc");
    fs::create_directories(ini);
    std::string cp = pooled ? "CPTimeout=120\n" : "";
    WriteFile(ini / "odbcinst.ini",
              std::string("[ODBC]\nTrace=No\nPooling=") + (pooled ? "Yes" : "No") + "\n\n" +
                  "[Gatekin SQLite3]\nDriver=" + DriverFile("libsqlite3odbc.so") + "\n" + cp +
                  "\n[Gatekin PostgreSQL Unicode]\nDriver=" + DriverFile("psqlodbcw.so") + "\n" +
                  cp + "\n[Gatekin MariaDB Unicode]\nDriver=" + DriverFile("libmaodbc.so") + "\n" +
                  cp);
    WriteFile(
        ini / "odbc.ini",
        "[GatekinSQLite]\nDriver=Gatekin SQLite3\nDatabase=" + (dir / "gatekin.sqlite").string() +
            "\nLoadExt=" GATEKIN_SQLITE_EXTENSION
            // WAL: readers and the one writer do not wait for each other.
            "\nTimeout=100000\nSyncPragma=NORMAL\nJournalMode=WAL\n\n"
            // The same database as a first DSN is written: without the extension.
            "[GatekinSQLitePlain]\nDriver=Gatekin SQLite3\nDatabase=" +
            (dir / "gatekin.sqlite").string() +
            "\nTimeout=100000\nJournalMode=WAL\n\n"
            "[GatekinPostgreSQL]\nDriver=Gatekin PostgreSQL Unicode\nServername=127.0.0.1\nPort=" +
            std::to_string(st.pg.port) + "\nDatabase=postgres\n\n" +
            "[GatekinMariaDB]\nDriver=Gatekin MariaDB Unicode\nServer=127.0.0.1\nPort=" +
            std::to_string(st.maria.port) + "\nDatabase=gatekin\nCHARSET=utf8mb4\n");
  }
}

State StartAll() {
  State st;
  char tmpl[] = "/tmp/gatekin-data-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  st.dir = tmpl;
  chmod(st.dir.c_str(), 0755);  // the PostgreSQL server's user must reach its folder
  try {
    StartPostgres(st.dir, &st.pg);
  } catch (const std::exception& e) {
    st.pg.error = std::string("PostgreSQL: ") + e.what();
  }
  try {
    StartMariadb(st.dir, &st.maria);
  } catch (const std::exception& e) {
    st.maria.error = std::string("MariaDB: ") + e.what();
  }
  WriteIni(st);
  return st;
}

// True when pid is a running process whose command line names our folder: a
// pid from an old state file may have been given to some other process since.
// (A process that has ended but is not yet reaped has an empty command line.)
bool Ours(pid_t pid, const std::string& dir) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  std::string cmdline = Slurp("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline.find(dir) != std::string::npos;
}

void StopServer(pid_t pid, int signal_number, const std::string& dir) {
  if (!Ours(pid, dir)) return;
  kill(pid, signal_number);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Ours(pid, dir)) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  waitpid(pid, nullptr, 0 /* returns at once for a process that is not our child */);
}

void StopAll(const State& st) {
  StopServer(st.pg.pid, SIGINT, st.dir);  // SIGINT: PostgreSQL's fast shutdown
  StopServer(st.maria.pid, SIGTERM, st.dir);
  std::error_code ignored;
  if (st.dir.starts_with("/tmp/gatekin-data-")) fs::remove_all(st.dir, ignored);
}

std::string Escape(std::string s) {
  for (char& c : s) {
    if (c == '\n') c = ' ';
  }
  return s;
}

void SaveState(const State& st) {
  WriteFile(GATEKIN_DATA_STATE_FILE,
            "dir=" + st.dir + "\npg_port=" + std::to_string(st.pg.port) +
                "\npg_pid=" + std::to_string(st.pg.pid) + "\npg_error=" + Escape(st.pg.error) +
                "\nmaria_port=" + std::to_string(st.maria.port) + "\nmaria_pid=" +
                std::to_string(st.maria.pid) + "\nmaria_error=" + Escape(st.maria.error) + "\n");
}

std::optional<State> LoadState() {
  std::ifstream in(GATEKIN_DATA_STATE_FILE);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> kv;
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  State st;
  st.dir = kv["dir"];
  st.pg = {std::atoi(kv["pg_port"].c_str()), std::atoi(kv["pg_pid"].c_str()), kv["pg_error"]};
  st.maria = {std::atoi(kv["maria_port"].c_str()), std::atoi(kv["maria_pid"].c_str()),
              kv["maria_error"]};
  return st;
}

bool Usable(const State& st) {
  if (st.dir.empty() || !fs::exists(fs::path(st.dir) / "odbc" / "odbc.ini")) return false;
  for (const Server* s : {&st.pg, &st.maria}) {
    if (s->error.empty() && !Ours(s->pid, st.dir)) return false;
  }
  return true;
}

State own_state;  // servers this process started itself, stopped at exit
void StopOwn() { StopAll(own_state); }

// A process that runs stop once this one has ended in any way (a crash, a
// kill), when the exit handler does not run, or once the returned end of its
// pipe is closed: it waits for the end of a pipe whose writing end only this
// process holds. Gives that writing end and the watchdog's pid.
std::pair<int, pid_t> Watch(const std::function<void()>& stop) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, 0};
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != fds[0]) close(fd);
    }
    char c;
    while (read(fds[0], &c, 1) > 0) {
    }
    stop();
    _exit(0);
  }
  close(fds[0]);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);  // programs that the tests start do not keep it open
  return {fds[1], pid};
}

void StartWatchdog() {
  Watch([] { StopAll(own_state); });
}

// Points the driver manager at the ini files of dir, pooled when
// GATEKIN_ODBC_POOLING is 1.
void UseIni(const std::string& dir) {
  const char* pooled = std::getenv("GATEKIN_ODBC_POOLING");
  fs::path ini = fs::path(dir) / (pooled && *pooled == '1' ? "odbc-pooled" : "odbc");
  setenv("ODBCSYSINI", ini.c_str(), 1);
  setenv("ODBCINI", (ini / "odbc.ini").c_str(), 1);
}

const State& TheState() {
  static const State state = [] {
    std::optional<State> st = LoadState();
    if (!st || !Usable(*st)) {
      own_state = StartAll();
      std::atexit(StopOwn);
      StartWatchdog();
      st = own_state;
    }
    UseIni(st->dir);
    return *st;
  }();
  return state;
}

std::vector<std::string> SchemaStatements(const std::string& script) {
  const fs::path path = fs::path(GATEKIN_SCHEMA_DIR) / (script + ".sql");
  if (!fs::is_regular_file(path)) throw std::runtime_error("no schema script " + script);
  return store::SchemaStatements(Slurp(path));
}

// Each dialect's DSN in the harness's ini files, and its login.
const std::map<std::string, Dialect>& Dialects() {
  static const std::map<std::string, Dialect> dialects = {
      {"sqlite", {"sqlite", u"GatekinSQLite", u"", u""}},
      {"sqlite-plain", {"sqlite", u"GatekinSQLitePlain", u"", u""}},
      {"postgresql", {"postgresql", u"GatekinPostgreSQL", FromUtf8(kUser), FromUtf8(kPassword)}},
      {"mariadb", {"mariadb", u"GatekinMariaDB", FromUtf8(kUser), FromUtf8(kPassword)}},
  };
  return dialects;
}

}  // namespace

const std::vector<std::string>& DialectNames() {
  static const std::vector<std::string> names = {"sqlite", "postgresql", "mariadb"};
  return names;
}

const Dialect& GetDialect(const std::string& name) {
  const State& st = TheState();
  auto it = Dialects().find(name);
  if (it == Dialects().end()) throw std::invalid_argument("no dialect " + name);
  const std::string& error = name == "postgresql" ? st.pg.error
                             : name == "mariadb"  ? st.maria.error
                                                  : "";
  if (!error.empty()) throw std::runtime_error("the server could not be started: " + error);
  return it->second;
}

std::u16string ConnectString(const Dialect& d) {
  return store::MakeConnectString(Value(d.dsn), Value(d.uid), Value(d.pwd)) + d.attributes;
}

void Exec(const Dialect& d, std::u16string_view sql) {
  store::Call call(ConnectString(d));
  call.RunStatement(sql, {}, {});
}

std::vector<std::vector<std::optional<std::u16string>>> Query(const Dialect& d,
                                                              std::u16string_view sql) {
  return store::QueryText(ConnectString(d), sql);
}

char16_t IdentifierQuote(const Dialect& d) { return d.name == "mariadb" ? u'`' : u'"'; }

std::u16string Delimited(const Dialect& d, std::u16string_view name) {
  const char16_t quote = IdentifierQuote(d);
  std::u16string out(1, quote);
  for (char16_t c : name) {
    out.push_back(c);
    if (c == quote) out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

void ResetTables(const Dialect& d) {
  for (std::u16string table : {u"Users", u"PasswordHistory", u"LoginAttempts"}) {
    // The fixed names fold to lower case on PostgreSQL, as the schema made them.
    std::u16string name = d.name == "postgresql" && table != u"Users" ? table : Delimited(d, table);
    Exec(d, u"DROP TABLE IF EXISTS " + name);
  }
  RunSchemaScript(d, d.name);
}

void RunSchemaScript(const Dialect& d, const std::string& script) {
  for (const std::string& statement : SchemaStatements(script)) Exec(d, FromUtf8(statement));
}

int StartServersForRun() {
  State st = StartAll();
  SaveState(st);
  int status = 0;
  for (const Server* s : {&st.pg, &st.maria}) {
    if (!s->error.empty()) {
      std::cerr << "gatekin data servers: " << s->error << "\n";
      status = 1;
    }
  }
  std::cout << "data sources in " << st.dir << " (PostgreSQL port " << st.pg.port
            << ", MariaDB port " << st.maria.port << ")\n";
  return status;
}

int StopServersForRun() {
  std::optional<State> st = LoadState();
  if (!st) {
    std::cerr << "gatekin data servers: no state file " << GATEKIN_DATA_STATE_FILE << "\n";
    return 1;
  }
  StopAll(*st);
  std::remove(GATEKIN_DATA_STATE_FILE);
  return 0;
}

namespace {

// The pid that a server's own pid file names now; 0 when it has none.
pid_t PidOf(const std::string& dialect, const fs::path& dir) {
  fs::path file =
      dialect == "postgresql" ? dir / "pg" / "data" / "postmaster.pid" : dir / "maria" / "pid";
  return std::atoi(Slurp(file).c_str());
}

// SIGINT is PostgreSQL's fast shutdown; SIGTERM MariaDB's normal one.
int StopSignal(const std::string& dialect) { return dialect == "postgresql" ? SIGINT : SIGTERM; }

}  // namespace

PrivateServer::PrivateServer(const std::string& dialect) {
  if (dialect != "postgresql" && dialect != "mariadb") {
    throw std::invalid_argument("no server for dialect " + dialect);
  }
  dialect_ = Dialects().at(dialect);
  char tmpl[] = "/tmp/gatekin-private-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  chmod(dir_.c_str(), 0755);  // the PostgreSQL server's user must reach its folder
  // Started first: a crash while the server starts still stops it.
  std::tie(watchdog_fd_, watchdog_pid_) = Watch([dialect, dir = dir_] {
    StopServer(PidOf(dialect, dir), StopSignal(dialect), dir);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  });
  State st;
  st.dir = dir_;
  try {
    Server* s = dialect == "postgresql" ? &st.pg : &st.maria;
    if (dialect == "postgresql") {
      StartPostgres(dir_, s);
    } else {
      StartMariadb(dir_, s);
    }
    port_ = s->port;
    pid_ = s->pid;
    WriteIni(st);
  } catch (...) {
    Close();
    throw;
  }
  UseIni(dir_);
}

PrivateServer::~PrivateServer() { Close(); }

void PrivateServer::Stop() {
  StopServer(pid_, StopSignal(dialect_.name), dir_);
  pid_ = 0;
}

void PrivateServer::Start() {
  pid_ = dialect_.name == "postgresql" ? LaunchPostgres(dir_, port_) : LaunchMariadb(dir_, port_);
}

void PrivateServer::Close() {
  StopServer(PidOf(dialect_.name, dir_), StopSignal(dialect_.name), dir_);
  if (watchdog_fd_ >= 0) close(watchdog_fd_);  // the watchdog finds nothing left to do
  if (watchdog_pid_ > 0) waitpid(watchdog_pid_, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

}  // namespace gatekin::testing
