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
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "gatekin/value.h"
#include "store/connection_cache.h"
#include "store/store.h"
#include "tools/data_source.h"
#include "tools/query_text.h"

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

// A loopback port that is free now and that this process has not handed out
// before: a setup of several servers takes its ports before it starts them.
// With four_digits, one below 10000 (tried at random), else the kernel's choice.
int FreePort(bool four_digits = false) {
  static std::mutex mutex;
  static std::set<int> given;
  static std::mt19937 random{std::random_device{}()};
  std::lock_guard lock(mutex);
  for (int tries = 0; tries < 1000; ++tries) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (four_digits)
      addr.sin_port =
          htons(static_cast<uint16_t>(std::uniform_int_distribution(2000, 9999)(random)));
    socklen_t len = sizeof addr;
    bool bound = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                 getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (s >= 0) close(s);
    if (bound && given.insert(ntohs(addr.sin_port)).second) return ntohs(addr.sin_port);
    if (!bound && !four_digits) break;
  }
  throw std::runtime_error("no free loopback port");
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
  return tools::FindDriverFile(name).value_or(name);
}

// The log of the programs run for a server's folder: dir/pg.log for dir/pg.
fs::path LogOf(const fs::path& folder) { return folder.string() + ".log"; }

// Hands files and folders to a server's own user when running as root.
void GiveTo(const char* user, const std::vector<fs::path>& paths) {
  if (geteuid() != 0) return;
  passwd* pw = getpwnam(user);
  if (pw == nullptr)
    throw std::runtime_error(std::string("no ") + user + " user to run the server as");
  for (const fs::path& p : paths) {
    if (chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
  }
}

void GiveToPostgres(const std::vector<fs::path>& paths) { GiveTo("postgres", paths); }

// Runs the server of an initialised folder (pg/data) on port; its pid.
pid_t LaunchPostgres(const fs::path& pg, int port) {
  std::string options =
      "-p " + std::to_string(port) + " -k " + pg.string() + " -c listen_addresses=127.0.0.1";
  Run(AsPostgres({PgBin("pg_ctl"), "-D", (pg / "data").string(), "-l", (pg / "server.log").string(),
                  "-w", "-t", "60", "-o", options, "start"}),
      LogOf(pg));
  pid_t pid = std::atoi(Slurp(pg / "data" / "postmaster.pid").c_str());
  if (pid <= 0) throw std::runtime_error("PostgreSQL started but left no pid");
  return pid;
}

// A new server in folder pg (its data in pg/data), running on a free port,
// one below 10000 with four_digits.
void StartPostgres(const fs::path& pg, Server* s, bool four_digits = false) {
  fs::create_directories(pg);
  WriteFile(pg / "pwfile", std::string(kPassword) + "\n");
  chmod((pg / "pwfile").c_str(), 0600);
  GiveToPostgres({pg, pg / "pwfile"});
  Run(AsPostgres({PgBin("initdb"), "-D", (pg / "data").string(), "-U", kUser,
                  "--pwfile=" + (pg / "pwfile").string(), "-A", "scram-sha-256", "-E", "UTF8",
                  "--locale=C.UTF-8"}),
      LogOf(pg));
  s->port = FreePort(four_digits);
  s->pid = LaunchPostgres(pg, s->port);
}

// The user that mariadbd runs as when started as root (none otherwise).
std::vector<std::string> MariadbUser(const std::string& user) {
  if (geteuid() != 0) return {};
  return {"--user=" + user};
}

// A temporary folder of the server's own: a MariaDB server removes the
// temporary tables it finds in its tmpdir when it starts, so servers that
// start at once in a shared /tmp remove one another's (mariadb-install-db
// then fails with "Unknown table 'mysql.tmp_user_sys'").
std::string MariadbTmpdir(const fs::path& m) {
  const fs::path tmp = m / "tmp";
  fs::create_directories(tmp);
  fs::permissions(tmp, fs::perms::all | fs::perms::sticky_bit);
  return "--tmpdir=" + tmp.string();
}

// Runs the server of an installed folder (m/data) on port until it answers;
// its pid. options are added to the command line.
pid_t LaunchMariadb(const fs::path& m, int port, const std::string& user = "root",
                    const std::vector<std::string>& options = {}) {
  fs::path log = LogOf(m);
  std::vector<std::string> server = {FindProgram("mariadbd", {"/usr/sbin", "/usr/bin"}),
                                     "--no-defaults"};
  for (const std::string& u : MariadbUser(user)) server.push_back(u);
  server.insert(server.end(),
                {"--datadir=" + (m / "data").string(), "--port=" + std::to_string(port),
                 "--bind-address=127.0.0.1", "--socket=" + (m / "sock").string(),
                 "--pid-file=" + (m / "pid").string(), "--skip-name-resolve",
                 "--log-error=" + (m / "error.log").string(), "--character-set-server=utf8mb4",
                 "--collation-server=utf8mb4_general_ci", MariadbTmpdir(m)});
  server.insert(server.end(), options.begin(), options.end());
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
      Run(ping, m.string() + "-ping.log");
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

// Runs SQL as root through the server's socket; what it printed.
std::string MariadbRoot(const fs::path& m, const std::string& sql) {
  fs::path out = m.string() + "-root.out";
  std::remove(out.c_str());
  Run({FindProgram("mariadb", {"/usr/bin"}), "--no-defaults", "--socket=" + (m / "sock").string(),
       "-u", "root", "-N", "-e", sql},
      out);
  return Slurp(out);
}

// The system tables of a new server in m/data, owned by user when root.
void InstallMariadb(const fs::path& m, const std::string& user = "root") {
  fs::create_directories(m);
  std::vector<std::string> install = {FindProgram("mariadb-install-db", {"/usr/bin", "/usr/sbin"}),
                                      "--no-defaults"};
  for (const std::string& u : MariadbUser(user)) install.push_back(u);
  install.insert(install.end(), {"--datadir=" + (m / "data").string(), MariadbTmpdir(m),
                                 "--auth-root-authentication-method=normal", "--skip-test-db"});
  Run(install, LogOf(m));
}

// The database and login that the DSNs name.
void AddMariadbLogin(const fs::path& m) {
  MariadbRoot(m, std::string("CREATE DATABASE gatekin CHARACTER SET utf8mb4; ") + "CREATE USER '" +
                     kUser + "'@'%' IDENTIFIED BY '" + kPassword + "'; " +
                     "GRANT ALL PRIVILEGES ON *.* TO '" + kUser + "'@'%' WITH GRANT OPTION;");
}

// A new server in folder m, running on a free port.
void StartMariadb(const fs::path& m, Server* s) {
  InstallMariadb(m);
  s->port = FreePort();
  s->pid = LaunchMariadb(m, s->port);
  AddMariadbLogin(m);
}

// The driver manager's configuration in dir: odbc/ unpooled, odbc-pooled/
// with pooling, each with the harness's drivers and the sections of dsns.
void WriteIniFiles(const fs::path& dir, const std::string& dsns) {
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
    WriteFile(ini / "odbc.ini", dsns);
  }
}

// A DSN section for a server on loopback port(s) ("p1,p2" for two hosts).
std::string PostgresDsn(const std::string& name, const std::string& ports,
                        const std::string& database = "postgres", const std::string& extra = "") {
  std::string hosts = ports.find(',') == std::string::npos ? "127.0.0.1" : "127.0.0.1,127.0.0.1";
  return "[" + name + "]\nDriver=Gatekin PostgreSQL Unicode\nServername=" + hosts +
         "\nPort=" + ports + "\nDatabase=" + database + "\n" + extra + "\n";
}

std::string MariadbDsn(const std::string& name, int port, const std::string& extra = "") {
  return "[" + name +
         "]\nDriver=Gatekin MariaDB Unicode\nServer=127.0.0.1\nPort=" + std::to_string(port) +
         "\nDatabase=gatekin\nCHARSET=utf8mb4\n" + extra + "\n";
}

void WriteIni(const State& st) {
  fs::path dir = st.dir;
  // The store tells the SQLite3 driver never to create a database file.
  std::ofstream(dir / "gatekin.sqlite", std::ios::app);
  const auto sqlite = [&dir](const std::string& name, const std::string& extra) {
    return "[" + name + "]\nDriver=Gatekin SQLite3\nDatabase=" +
           (dir / "gatekin.sqlite").string() +
           "\nLoadExt=" GATEKIN_SQLITE_EXTENSION
           // WAL: readers and the one writer do not wait for each other.
           "\nTimeout=100000\nSyncPragma=NORMAL\nJournalMode=WAL\n" +
           extra + "\n";
  };
  // Each data source again as a DSN that hashes the passwords it keeps.
  const std::string hashed = "GatekinPasswords=pbkdf2-sha256\n";
  WriteIniFiles(
      dir,
      sqlite("GatekinSQLite", "") + sqlite("GatekinSQLiteHashed", hashed) +
          sqlite("GatekinSQLiteUnknownForm", "GatekinPasswords=scrypt\n") +
          // The same database as a first DSN is written: without the extension.
          "[GatekinSQLitePlain]\nDriver=Gatekin SQLite3\nDatabase=" +
          (dir / "gatekin.sqlite").string() + "\nTimeout=100000\nJournalMode=WAL\n\n" +
          PostgresDsn("GatekinPostgreSQL", std::to_string(st.pg.port)) +
          PostgresDsn("GatekinPostgreSQLHashed", std::to_string(st.pg.port), "postgres", hashed) +
          MariadbDsn("GatekinMariaDB", st.maria.port) +
          MariadbDsn("GatekinMariaDBHashed", st.maria.port, hashed));
}

State StartAll() {
  State st;
  char tmpl[] = "/tmp/gatekin-data-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  st.dir = tmpl;
  chmod(st.dir.c_str(), 0755);  // the PostgreSQL server's user must reach its folder
  try {
    StartPostgres(fs::path(st.dir) / "pg", &st.pg);
  } catch (const std::exception& e) {
    st.pg.error = std::string("PostgreSQL: ") + e.what();
  }
  try {
    StartMariadb(fs::path(st.dir) / "maria", &st.maria);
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

}  // namespace

void SignalServer(int pid, int sig) {
  kill(pid, sig);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    int parent = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state, &parent) == 2 &&
        parent == pid)
      kill(std::stoi(name), sig);
  }
}

namespace {

void StopServer(pid_t pid, int signal_number, const std::string& dir) {
  if (!Ours(pid, dir)) return;
  kill(pid, signal_number);
  SignalServer(pid, SIGCONT);  // a test may have stopped it, and a stopped process stays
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

std::string SchemaScript(const std::string& script) {
  const fs::path path = fs::path(GATEKIN_SCHEMA_DIR) / (script + ".sql");
  if (!fs::is_regular_file(path)) throw std::runtime_error("no schema script " + script);
  return Slurp(path);
}

// Each dialect's DSN in the harness's ini files, and its login.
const std::map<std::string, Dialect>& Dialects() {
  static const std::map<std::string, Dialect> dialects = {
      {"sqlite", {"sqlite", u"GatekinSQLite", u"", u""}},
      {"sqlite-plain", {"sqlite", u"GatekinSQLitePlain", u"", u""}},
      {"postgresql", {"postgresql", u"GatekinPostgreSQL", FromUtf8(kUser), FromUtf8(kPassword)}},
      {"mariadb", {"mariadb", u"GatekinMariaDB", FromUtf8(kUser), FromUtf8(kPassword)}},
      // The same databases through DSNs that hash passwords.
      {"sqlite-hashed", {"sqlite", u"GatekinSQLiteHashed", u"", u""}},
      {"postgresql-hashed",
       {"postgresql", u"GatekinPostgreSQLHashed", FromUtf8(kUser), FromUtf8(kPassword)}},
      {"mariadb-hashed", {"mariadb", u"GatekinMariaDBHashed", FromUtf8(kUser), FromUtf8(kPassword)}},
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
  const std::string& error = it->second.name == "postgresql" ? st.pg.error
                             : it->second.name == "mariadb"  ? st.maria.error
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
  return tools::QueryText(ConnectString(d), sql);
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
  // A kept SQLite connection checks the names of a CREATE against the schema
  // it read last ("index ... already exists" for a table dropped since):
  // tables are made anew on connections made anew.
  store::seam::CloseKeptConnections();
  for (std::u16string table : {u"Users", u"PasswordHistory", u"LoginAttempts"}) {
    // The fixed names fold to lower case on PostgreSQL, as the schema made them.
    std::u16string name = d.name == "postgresql" && table != u"Users" ? table : Delimited(d, table);
    Exec(d, u"DROP TABLE IF EXISTS " + name);
  }
  RunSchemaScript(d, d.name);
}

void RunSchemaScript(const Dialect& d, const std::string& script) {
  tools::RunSchemaScript(ConnectString(d), SchemaScript(script));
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
      StartPostgres(fs::path(dir_) / "pg", s);
    } else {
      StartMariadb(fs::path(dir_) / "maria", s);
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
  pid_ = dialect_.name == "postgresql" ? LaunchPostgres(fs::path(dir_) / "pg", port_)
                                       : LaunchMariadb(fs::path(dir_) / "maria", port_);
}

void PrivateServer::Close() {
  StopServer(PidOf(dialect_.name, dir_), StopSignal(dialect_.name), dir_);
  if (watchdog_fd_ >= 0) close(watchdog_fd_);  // the watchdog finds nothing left to do
  if (watchdog_pid_ > 0) waitpid(watchdog_pid_, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

namespace {

// A file only its owner reads, holding text; handed to the postgres user.
void WritePrivate(const fs::path& p, const std::string& text) {
  WriteFile(p, text);
  chmod(p.c_str(), 0600);
  GiveToPostgres({p});
}

// True when the program (a name on the PATH, or a path) is there.
bool Installed(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), R_OK) == 0;
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  path += ":/usr/sbin:/sbin";
  std::stringstream dirs(path);
  for (std::string d; std::getline(dirs, d, ':');) {
    if (access((d + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The first of the programs that is not installed, with the Debian package
// that has it, as a message; empty when all are there.
std::string MissingOf(const std::vector<std::pair<std::string, std::string>>& programs) {
  for (const auto& [program, package] : programs) {
    if (!Installed(program))
      return "needs " + program + " (Debian package " + package + "), which is not installed";
  }
  return "";
}

fs::path GaleraNode(const fs::path& dir, int i) {
  return dir / "galera" / ("node" + std::to_string(i));
}

constexpr int kGaleraNodes = 3;
constexpr char kGaleraProvider[] = "/usr/lib/galera/libgalera_smm.so";

// The value of a status variable in SHOW STATUS output ("name\tvalue" lines).
std::string StatusValue(const std::string& status, const std::string& name) {
  std::stringstream lines(status);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + "\t")) return line.substr(name.size() + 1);
  }
  return "";
}

// Waits until the node is synced in a cluster of at least size nodes.
void WaitSynced(const fs::path& node, int size) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::string status;
  for (;;) {
    try {
      status = MariadbRoot(node,
                           "SHOW GLOBAL STATUS WHERE Variable_name IN ('wsrep_ready', "
                           "'wsrep_local_state_comment', 'wsrep_cluster_size')");
      if (StatusValue(status, "wsrep_ready") == "ON" &&
          StatusValue(status, "wsrep_local_state_comment") == "Synced" &&
          std::atoi(StatusValue(status, "wsrep_cluster_size").c_str()) >= size)
        return;
    } catch (const std::runtime_error&) {
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error(node.string() + " is not synced in a cluster of " +
                               std::to_string(size) + ": " + status + "\n" +
                               Tail(node / "error.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Three nodes: the first bootstraps the cluster and gets the database and
// login, the others join it one after the other, each taking a full copy of
// the first by rsync. When root, the nodes run as the mysql user: the rsync
// daemon that receives the copy would otherwise write as nobody.
void StartGalera(const fs::path& dir, std::map<std::string, Dialect>* dsns, std::string* ini) {
  struct Ports {
    int sql, group, ist, sst;
  };
  std::vector<Ports> ports;
  std::string address = "gcomm://";
  for (int i = 0; i < kGaleraNodes; ++i) {
    ports.push_back({FreePort(), FreePort(), FreePort(), FreePort()});
    address += (i ? ",127.0.0.1:" : "127.0.0.1:") + std::to_string(ports.back().group);
  }
  fs::create_directories(dir / "galera");
  for (int i = 1; i <= kGaleraNodes; ++i) {
    const fs::path node = GaleraNode(dir, i);
    const Ports& p = ports[i - 1];
    fs::create_directories(node / "data");
    GiveTo("mysql", {node, node / "data"});
    if (i == 1) InstallMariadb(node, "mysql");
    const std::string group = "127.0.0.1:" + std::to_string(p.group);
    std::vector<std::string> options = {
        "--innodb-buffer-pool-size=32M",
        "--binlog-format=ROW",
        "--innodb-autoinc-lock-mode=2",
        "--wsrep-on=ON",
        std::string("--wsrep-provider=") + kGaleraProvider,
        "--wsrep-cluster-address=" + address,
        "--wsrep-cluster-name=gatekin",
        "--wsrep-node-address=" + group,
        "--wsrep-provider-options=gmcast.listen_addr=tcp://" + group +
            ";base_port=" + std::to_string(p.group) +
            ";ist.recv_addr=127.0.0.1:" + std::to_string(p.ist) + ";gcache.size=16M",
        "--wsrep-sst-method=rsync",
        "--wsrep-sst-receive-address=127.0.0.1:" + std::to_string(p.sst)};
    // What starts the node again (KillGaleraNode, StartGaleraNode): it joins the others.
    std::ofstream launch(node / "launch");
    launch << p.sql << "\n";
    for (const std::string& o : options) launch << o << "\n";
    launch.close();
    if (i == 1) options.push_back("--wsrep-new-cluster");
    LaunchMariadb(node, p.sql, "mysql", options);
    WaitSynced(node, i);
    if (i == 1) AddMariadbLogin(node);
    const std::string n = std::to_string(i);
    *ini +=
        MariadbDsn("GatekinGalera" + n, p.sql) +
        MariadbDsn("GatekinGalera" + n + "Sync", p.sql, "InitStmt=SET SESSION wsrep_sync_wait=1\n");
    (*dsns)["galera" + n] = {"mariadb", FromUtf8("GatekinGalera" + n), FromUtf8(kUser),
                             FromUtf8(kPassword)};
    (*dsns)["galera" + n + "-sync"] = {"mariadb", FromUtf8("GatekinGalera" + n + "Sync"),
                                       FromUtf8(kUser), FromUtf8(kPassword)};
  }
}

Dialect PostgresLogin(const std::string& dsn) {
  return {"postgresql", FromUtf8(dsn), FromUtf8(kUser), FromUtf8(kPassword)};
}

// A primary, and a standby copied from it by pg_basebackup -R, which then
// streams from it. Their ports have four digits: psqlODBC keeps at most 9
// characters of Port ("5432,5433"), and refuses a port in Pqopt beside it.
void StartStandby(const fs::path& dir, std::map<std::string, Dialect>* dsns, std::string* ini) {
  Server primary, standby;
  StartPostgres(dir / "primary", &primary, true);
  const fs::path sb = dir / "standby";
  fs::create_directories(sb);
  GiveToPostgres({sb});
  WritePrivate(sb / "pgpass", std::string("*:*:*:") + kUser + ":" + kPassword + "\n");
  Run(AsPostgres({"env", "PGPASSFILE=" + (sb / "pgpass").string(), PgBin("pg_basebackup"), "-h",
                  "127.0.0.1", "-p", std::to_string(primary.port), "-U", kUser, "-D",
                  (sb / "data").string(), "-R", "-X", "stream", "-c", "fast"}),
      LogOf(sb));
  standby.port = FreePort(true);
  standby.pid = LaunchPostgres(sb, standby.port);
  const std::string p = std::to_string(primary.port), s = std::to_string(standby.port);
  const std::string writer = "Pqopt=target_session_attrs=read-write\n";
  *ini += PostgresDsn("GatekinPrimary", p) + PostgresDsn("GatekinStandby", s) +
          PostgresDsn("GatekinWriter", p + "," + s, "postgres", writer) +
          PostgresDsn("GatekinWriterStandbyFirst", s + "," + p, "postgres", writer);
  (*dsns)["primary"] = PostgresLogin("GatekinPrimary");
  (*dsns)["standby"] = PostgresLogin("GatekinStandby");
  (*dsns)["writer"] = PostgresLogin("GatekinWriter");
  (*dsns)["writer-standby-first"] = PostgresLogin("GatekinWriterStandbyFirst");
}

// Waits until something listens on the loopback port.
void WaitListening(int port, const fs::path& log) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool up = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (s >= 0) close(s);
    if (up) return;
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("nothing listens on port " + std::to_string(port) + "\n" +
                               Tail(log));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A server behind pgbouncer, which signs clients in with the login's SCRAM
// secret (read from the server) and signs in to the server with the keys of
// that exchange: no password in its files. Two databases of pgbouncer reach
// the same one: one pooled by transaction, one by session.
void StartBouncer(const fs::path& dir, std::map<std::string, Dialect>* dsns, std::string* ini) {
  Server pg;
  StartPostgres(dir / "bouncer-pg", &pg);
  const fs::path b = dir / "bouncer";
  fs::create_directories(b);
  GiveToPostgres({b});
  WritePrivate(b / "pgpass", std::string("*:*:*:") + kUser + ":" + kPassword + "\n");
  Run(AsPostgres(
          {"env", "PGPASSFILE=" + (b / "pgpass").string(), PgBin("psql"), "-h", "127.0.0.1", "-p",
           std::to_string(pg.port), "-U", kUser, "-d", "postgres", "-A", "-t", "-o",
           (b / "secret").string(), "-c",
           std::string("SELECT rolpassword FROM pg_authid WHERE rolname = '") + kUser + "'"}),
      LogOf(b));
  std::string secret = Slurp(b / "secret");
  while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
  fs::remove(b / "secret");
  if (!secret.starts_with("SCRAM-SHA-256$"))
    throw std::runtime_error("no SCRAM secret for the login");
  WritePrivate(b / "userlist.txt", std::string("\"") + kUser + "\" \"" + secret + "\"\n");
  const int port = FreePort();
  const std::string server = "host=127.0.0.1 port=" + std::to_string(pg.port) + " dbname=postgres";
  WritePrivate(b / "pgbouncer.ini",
               "[databases]\n"
               "gk_transaction = " +
                   server +
                   " pool_mode=transaction\n"
                   "gk_session = " +
                   server +
                   " pool_mode=session\n"
                   "[pgbouncer]\n"
                   "listen_addr = 127.0.0.1\n"
                   "listen_port = " +
                   std::to_string(port) +
                   "\n"
                   "unix_socket_dir =\n"
                   "auth_type = scram-sha-256\n"
                   "auth_file = " +
                   (b / "userlist.txt").string() +
                   "\n"
                   "default_pool_size = 20\n"
                   "max_client_conn = 200\n"
                   "pidfile = " +
                   (b / "pgbouncer.pid").string() +
                   "\n"
                   "logfile = " +
                   (b / "pgbouncer.log").string() + "\n");
  Run(AsPostgres({FindProgram("pgbouncer", {"/usr/sbin", "/usr/bin"}), "-d",
                  (b / "pgbouncer.ini").string()}),
      LogOf(b));
  WaitListening(port, b / "pgbouncer.log");
  const std::string p = std::to_string(port);
  *ini += PostgresDsn("GatekinBouncerTransaction", p, "gk_transaction") +
          PostgresDsn("GatekinBouncerSession", p, "gk_session");
  (*dsns)["bouncer-transaction"] = PostgresLogin("GatekinBouncerTransaction");
  (*dsns)["bouncer-session"] = PostgresLogin("GatekinBouncerSession");
}

// Every server of the setups in dir, by the pid file each left, and the
// signal that stops it: all are signalled first, then waited for.
void StopSetupsIn(const std::string& dir) {
  std::vector<std::pair<fs::path, int>> servers = {
      {fs::path(dir) / "bouncer" / "pgbouncer.pid", SIGTERM},
      {fs::path(dir) / "bouncer-pg" / "data" / "postmaster.pid", SIGINT},
      {fs::path(dir) / "standby" / "data" / "postmaster.pid", SIGINT},
      {fs::path(dir) / "primary" / "data" / "postmaster.pid", SIGINT}};
  for (int i = kGaleraNodes; i >= 1; --i) servers.push_back({GaleraNode(dir, i) / "pid", SIGTERM});
  for (const auto& [file, signal_number] : servers) {
    pid_t pid = std::atoi(Slurp(file).c_str());
    if (Ours(pid, dir)) kill(pid, signal_number);
  }
  for (const auto& [file, signal_number] : servers)
    StopServer(std::atoi(Slurp(file).c_str()), signal_number, dir);
}

using Starter = void (*)(const fs::path&, std::map<std::string, Dialect>*, std::string*);

}  // namespace

ReplicaSetups::ReplicaSetups() {
  const auto started = std::chrono::steady_clock::now();
  char tmpl[] = "/tmp/gatekin-replicas-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  chmod(dir_.c_str(), 0755);  // the servers' own users must reach their folders
  // Started first: a crash while the servers start still stops them.
  std::tie(watchdog_fd_, watchdog_pid_) = Watch([dir = dir_] {
    StopSetupsIn(dir);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  });
  try {
    const std::map<std::string, std::pair<Starter, std::string>> kinds = {
        {"galera",
         {StartGalera, MissingOf({{kGaleraProvider, "galera-4"},
                                  {"mariadbd", "mariadb-server"},
                                  {"wsrep_sst_rsync", "mariadb-server"},
                                  {"rsync", "rsync"},
                                  {"ss", "iproute2"}})}},
        {"standby",
         {StartStandby, MissingOf({{PgBin("initdb"), "postgresql"},
                                   {PgBin("pg_basebackup"), "postgresql-client"}})}},
        {"bouncer",
         {StartBouncer,
          MissingOf({{PgBin("initdb"), "postgresql"},
                     {PgBin("psql"), "postgresql-client"},
                     {FindProgram("pgbouncer", {"/usr/sbin", "/usr/bin"}), "pgbouncer"}})}}};
    for (const auto& [name, kind] : kinds) setups_[name].missing = kind.second;
    std::vector<std::thread> threads;
    for (auto& [name, setup] : setups_) {
      if (!setup.missing.empty()) continue;
      threads.emplace_back([this, start = kinds.at(name).first, &setup] {
        try {
          start(dir_, &setup.dsns, &setup.ini);
        } catch (const std::exception& e) {
          setup.error = e.what();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    std::string ini;
    for (const auto& [name, setup] : setups_) ini += setup.ini;
    WriteIniFiles(dir_, ini);
  } catch (...) {
    Close();
    throw;
  }
  UseIni(dir_);
  start_seconds_ =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

ReplicaSetups::~ReplicaSetups() { Close(); }

void ReplicaSetups::Close() {
  StopSetupsIn(dir_);
  if (watchdog_fd_ >= 0) close(watchdog_fd_);  // the watchdog finds nothing left to do
  if (watchdog_pid_ > 0) waitpid(watchdog_pid_, nullptr, 0);
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string ReplicaSetups::Missing(const std::string& setup) const {
  return setups_.at(setup).missing;
}

const Dialect& ReplicaSetups::Dsn(const std::string& name) const {
  const std::string setup_name = name.starts_with("galera")    ? "galera"
                                 : name.starts_with("bouncer") ? "bouncer"
                                                               : "standby";
  const Setup& setup = setups_.at(setup_name);
  if (!setup.missing.empty())
    throw std::runtime_error("the " + setup_name + " setup " + setup.missing);
  if (!setup.error.empty())
    throw std::runtime_error("the " + setup_name + " setup could not be started: " + setup.error);
  auto it = setup.dsns.find(name);
  if (it == setup.dsns.end()) throw std::invalid_argument("no replica DSN " + name);
  return it->second;
}

void ReplicaSetups::KillGaleraNode(int i) const {
  const fs::path node = GaleraNode(dir_, i);
  const pid_t pid = std::atoi(Slurp(node / "pid").c_str());
  if (pid <= 0 || kill(pid, SIGKILL) != 0)
    throw std::runtime_error("no mariadbd to kill in " + node.string());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (kill(pid, 0) == 0) {
    waitpid(pid, nullptr, WNOHANG);
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("mariadbd in " + node.string() + " outlived SIGKILL");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ReplicaSetups::StartGaleraNode(int i) const {
  const fs::path node = GaleraNode(dir_, i);
  std::ifstream launch(node / "launch");
  std::string port;
  std::getline(launch, port);
  std::vector<std::string> options;
  for (std::string o; std::getline(launch, o);) options.push_back(o);
  LaunchMariadb(node, std::atoi(port.c_str()), "mysql", options);
  WaitSynced(node, kGaleraNodes);
}

void ReplicaSetups::CatchUp(const std::string& setup) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto wait = [&](const std::function<bool()>& caught_up) {
    while (!caught_up()) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the " + setup + " setup does not catch up");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  if (setup == "galera") {
    // Each node's last committed write set, up to the highest any node has.
    auto committed = [&](int i) {
      auto rows = Query(Dsn("galera" + std::to_string(i)),
                        u"SHOW GLOBAL STATUS LIKE 'wsrep_last_committed'");
      return rows.empty() || !rows[0][1] ? -1L : std::stol(ToUtf8(*rows[0][1]));
    };
    long highest = 0;
    for (int i = 1; i <= kGaleraNodes; ++i) highest = std::max(highest, committed(i));
    for (int i = 1; i <= kGaleraNodes; ++i) wait([&] { return committed(i) >= highest; });
  } else if (setup == "standby") {
    auto rows = Query(Dsn("primary"), u"SELECT pg_current_wal_lsn()::text");
    const std::u16string lsn = rows.at(0).at(0).value();
    wait([&] {
      auto replayed = Query(Dsn("standby"), u"SELECT CASE WHEN pg_last_wal_replay_lsn() >= '" +
                                                lsn + u"'::pg_lsn THEN 'yes' ELSE 'no' END");
      return replayed.at(0).at(0) == u"yes";
    });
  }
}

}  // namespace gatekin::testing
