// Connections kept open between method calls, so that a call finds one ready
// instead of connecting (tens of microseconds instead of a millisecond on
// SQLite, a fraction of a millisecond instead of tens on PostgreSQL). Kept per
// connection text, found by a keyed hash of it: the cache holds no password
// (the driver does, for the connection it keeps).
#ifndef GATEKIN_STORE_CONNECTION_CACHE_H_
#define GATEKIN_STORE_CONNECTION_CACHE_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace gatekin::store {

class Connection;

// How long a connection is kept unused, and how many are kept per
// connection text and in all; the oldest beyond them are closed.
inline constexpr std::chrono::seconds kIdleLimit{60};
inline constexpr size_t kIdlePerText = 16;
inline constexpr size_t kIdleTotal = 64;

// Whether connections are kept: on, unless GATEKIN_CONNECTION_CACHE is 0 when
// the process first asks.
bool CacheOn();

// A keyed hash of a connection text, 128 bits, the key drawn at random once
// per process: a text that is not the same finds another's connection only
// by guessing the key.
using CacheKey = std::array<unsigned char, 16>;
CacheKey KeyOf(std::u16string_view connect_string);

// The connection kept last for key in this process, made under the thread's
// character set (see Connection::Codeset), that its driver does not report
// dead; or null. Connections kept before a fork are never handed out
// after it: they are left to the parent, not closed.
std::unique_ptr<Connection> TakeKept(const CacheKey& key);

// Keeps connection for the next TakeKept of key, its transaction rolled back
// and autocommit on; closes it instead when that fails, when the cache is
// off, or when it would be one too many. Closes what has been idle longer
// than kIdleLimit.
void Keep(const CacheKey& key, std::unique_ptr<Connection> connection) noexcept;

// Closes the connections kept for key.
void CloseKept(const CacheKey& key) noexcept;

namespace seam {
// Closes every kept connection (tests that count the server's sessions).
void CloseKeptConnections();
// How many connections are kept now.
int64_t KeptConnections();
// Test hook: turns the cache on or off for the process.
void SetConnectionCache(bool on);
}  // namespace seam

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_CONNECTION_CACHE_H_
