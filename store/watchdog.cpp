#include "store/watchdog.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "store/connection.h"
#include "store/statement.h"

#ifndef _WIN32
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace gatekin::store {

struct SessionWatch::Entry {
  int fd = -1;
  Clock::time_point deadline;
  bool fired = false;  // under the watchdog's mutex
};

#ifndef _WIN32
namespace {

// A TCP socket's two ends, by port.
struct Ends {
  int local = 0, peer = 0;
  bool operator==(const Ends&) const = default;
};

int PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
  return 0;
}

std::optional<Ends> EndsOf(int fd) {
  sockaddr_storage local{}, peer{};
  socklen_t local_size = sizeof local, peer_size = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0)
    return std::nullopt;
  const Ends ends{PortOf(local), PortOf(peer)};
  if (ends.local == 0 || ends.peer == 0) return std::nullopt;
  return ends;
}

// This process's socket with those two ends, or -1.
int SocketWith(const Ends& wanted) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(folder)) continue;
    if (EndsOf(static_cast<int>(fd)) == wanted) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(folder);
  return found;
}

// The socket of a PostgreSQL session, found by the two ports the server
// sees; -1 over a Unix-domain socket, or where a pooler stands between (the
// server then sees the pooler's ports). Remembered per physical connection
// (the driver's own handle, which the driver manager's pool keeps), and
// checked before use: a handle freed and made again holds another socket.
int SessionSocket(Connection& connection) {
  static std::mutex mutex;
  static std::map<SQLHDBC, std::pair<int, Ends>> known;
  static pid_t known_in = 0;
  SQLHDBC driver_handle = nullptr;
  SQLGetInfoW(connection.get(), SQL_DRIVER_HDBC, &driver_handle, sizeof driver_handle, nullptr);
  if (driver_handle != nullptr) {
    std::lock_guard lock(mutex);
    // A child after fork holds its parent's sockets too, and makes its own
    // connections where the parent's handles were.
    if (known_in != getpid()) known.clear(), known_in = getpid();
    if (auto it = known.find(driver_handle); it != known.end()) {
      if (EndsOf(it->second.first) == it->second.second) return it->second.first;
      known.erase(it);
    }
  }
  Statement ports(connection, u"SELECT inet_client_port() AS c, inet_server_port() AS s", {}, {},
                  0);
  if (!ports.Fetch()) return -1;
  const Value client = ports.Read(0), server = ports.Read(1);
  if (client.kind() != Kind::Int32 || server.kind() != Kind::Int32) return -1;
  const Ends ends{client.int32(), server.int32()};
  const int fd = SocketWith(ends);
  if (fd >= 0 && driver_handle != nullptr) {
    std::lock_guard lock(mutex);
    if (known.size() > 1024) known.clear();  // handles of connections long gone
    known[driver_handle] = {fd, ends};
  }
  return fd;
}

// One thread for the process, started with the first watch (and again in a
// child after fork, which has no threads but the one that forked): it shuts
// each watched socket down once its deadline has passed.
class Watchdog {
 public:
  static Watchdog& Instance() {
    static std::mutex mutex;
    static Watchdog* current = nullptr;
    std::lock_guard lock(mutex);
    // Left to the process when it forks or ends: the thread may still wait on it.
    if (current == nullptr || current->pid_ != getpid()) current = new Watchdog;
    return *current;
  }

  void Add(const std::shared_ptr<SessionWatch::Entry>& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    // The thread needs waking only for a deadline before the one it waits for.
    if (entry->deadline < wake_at_) wake_.notify_one();
  }

  void Remove(const std::shared_ptr<SessionWatch::Entry>& entry) {
    std::lock_guard lock(mutex_);
    entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
  }

  bool Fired(const SessionWatch::Entry& entry) {
    std::lock_guard lock(mutex_);
    return entry.fired;
  }

 private:
  Watchdog() : pid_(getpid()) {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (entries_.empty()) {
        wake_at_ = SessionWatch::Clock::time_point::max();
        wake_.wait(lock);
        continue;
      }
      const auto now = SessionWatch::Clock::now();
      auto next = SessionWatch::Clock::time_point::max();
      for (auto it = entries_.begin(); it != entries_.end();) {
        if ((*it)->deadline <= now) {
          shutdown((*it)->fd, SHUT_RDWR);
          (*it)->fired = true;
          it = entries_.erase(it);
        } else {
          next = std::min(next, (*it)->deadline);
          ++it;
        }
      }
      wake_at_ = next;
      if (next != SessionWatch::Clock::time_point::max()) wake_.wait_until(lock, next);
    }
  }

  const pid_t pid_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // When the thread wakes next by itself; max while it waits for an entry.
  SessionWatch::Clock::time_point wake_at_ = SessionWatch::Clock::time_point::max();
  std::vector<std::shared_ptr<SessionWatch::Entry>> entries_;
};

}  // namespace

SessionWatch::SessionWatch(Connection& connection, Clock::time_point deadline) {
  const int fd = SessionSocket(connection);
  if (fd < 0) return;
  entry_ = std::make_shared<Entry>();
  entry_->fd = fd;
  entry_->deadline = deadline;
  Watchdog::Instance().Add(entry_);
}

SessionWatch::~SessionWatch() {
  if (entry_) Watchdog::Instance().Remove(entry_);
}

bool SessionWatch::Fired() const { return entry_ && Watchdog::Instance().Fired(*entry_); }

#else

SessionWatch::SessionWatch(Connection&, Clock::time_point) {}
SessionWatch::~SessionWatch() = default;
bool SessionWatch::Fired() const { return false; }

#endif

}  // namespace gatekin::store
