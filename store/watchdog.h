// A bound of the component's own on a PostgreSQL call. psqlODBC bounds a
// statement only by the server's statement_timeout, which a server that has
// stopped answering never applies, and its cancel waits for that server too:
// a call on a connection made before the stall would wait until the server
// answers again. Past the call's bound the watchdog shuts the session's
// socket down, the driver's wait ends with a failure, and the connection is
// dead, so that no pool hands it out again.
#ifndef GATEKIN_STORE_WATCHDOG_H_
#define GATEKIN_STORE_WATCHDOG_H_

#include <chrono>
#include <memory>

namespace gatekin::store {

class Connection;

// Watches the session of a PostgreSQL connection from construction until
// destruction. Where the session's socket cannot be found (a Unix-domain
// socket; Windows), it watches nothing.
class SessionWatch {
 public:
  using Clock = std::chrono::steady_clock;

  SessionWatch(Connection& connection, Clock::time_point deadline);
  // Once it returns, the watchdog no longer touches the socket.
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

  // True once the deadline passed and the socket was shut down.
  bool Fired() const;

  struct Entry;  // what the watchdog keeps of a watch

 private:
  std::shared_ptr<Entry> entry_;
};

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_WATCHDOG_H_
