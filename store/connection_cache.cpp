#include "store/connection_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/connection.h"
#include "store/driver.h"

#ifdef _WIN32
#include <bcrypt.h>
#include <windows.h>
#else
#include <sodium.h>
#include <unistd.h>
#endif

namespace gatekin::store {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool>& CacheSwitch() {
  static std::atomic<bool> on = [] {
    const char* setting = std::getenv("GATEKIN_CONNECTION_CACHE");
    return !(setting != nullptr && std::strcmp(setting, "0") == 0);
  }();
  return on;
}

struct Kept {
  CacheKey key;
  std::unique_ptr<Connection> connection;
  Clock::time_point since;
};

// The kept connections, the one kept last at the back.
class Cache {
 public:
  std::unique_ptr<Connection> Take(const CacheKey& key) {
    std::vector<Kept> closing;
    std::unique_ptr<Connection> found;
    // The driver manager converts text for a narrow driver in the character
    // set that was current when the connection was made: a connection made
    // under another one is left for callers under that one.
    const std::string codeset = CurrentCodeset();
    {
      std::lock_guard lock(mutex_);
      LeaveToParent();
      Expire(closing);
      for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
        if (it->key != key || it->connection->Codeset() != codeset) continue;
        found = std::move(it->connection);
        kept_.erase(std::next(it).base());
        break;
      }
    }
    // A connection the driver knows to be broken (a failed read or write it
    // has seen) is closed; one that broke unseen fails at its first
    // statement, which the call then runs on a new one.
    if (found && found->ReportsDead()) found.reset();
    return found;
  }

  void Keep(const CacheKey& key, std::unique_ptr<Connection> connection) {
    std::vector<Kept> closing;
    {
      std::lock_guard lock(mutex_);
      LeaveToParent();
      Expire(closing);
      const auto same =
          std::count_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.key == key; });
      if (static_cast<size_t>(same) >= kIdlePerText) {
        auto oldest =
            std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.key == key; });
        closing.push_back(std::move(*oldest));
        kept_.erase(oldest);
      } else if (kept_.size() >= kIdleTotal) {
        closing.push_back(std::move(kept_.front()));
        kept_.erase(kept_.begin());
      }
      kept_.push_back(Kept{key, std::move(connection), Clock::now()});
    }
    // closing disconnects here, outside the lock: a disconnect can wait for
    // the server.
  }

  // The kept connections of key, or all of them without one.
  std::vector<Kept> TakeAll(const CacheKey* key = nullptr) {
    std::lock_guard lock(mutex_);
    LeaveToParent();
    if (key == nullptr) return std::exchange(kept_, {});
    auto others = std::stable_partition(kept_.begin(), kept_.end(),
                                        [&](const Kept& k) { return k.key == *key; });
    std::vector<Kept> taken(std::make_move_iterator(kept_.begin()),
                            std::make_move_iterator(others));
    kept_.erase(kept_.begin(), others);
    return taken;
  }

  int64_t Count() {
    std::lock_guard lock(mutex_);
    return owner_ == ThisProcess() ? static_cast<int64_t>(kept_.size()) : 0;
  }

 private:
  static int64_t ThisProcess() {
#ifdef _WIN32
    return 0;  // no fork
#else
    return getpid();
#endif
  }

  // A child after fork shares its parent's sockets: closing them would end
  // the parent's sessions, and using them would mix both conversations. They
  // stay, untouched, until the child ends.
  void LeaveToParent() {
    if (owner_ == ThisProcess()) return;
    for (Kept& k : kept_) parents_.push_back(std::move(k.connection));
    kept_.clear();
    owner_ = ThisProcess();
  }

  // The kept connections are in the order they were kept: those idle too
  // long come first.
  void Expire(std::vector<Kept>& closing) {
    const auto now = Clock::now();
    const auto fresh = std::find_if(kept_.begin(), kept_.end(),
                                    [&](const Kept& k) { return now - k.since <= kIdleLimit; });
    std::move(kept_.begin(), fresh, std::back_inserter(closing));
    kept_.erase(kept_.begin(), fresh);
  }

  std::mutex mutex_;
  int64_t owner_ = ThisProcess();
  std::vector<Kept> kept_;
  std::vector<std::unique_ptr<Connection>> parents_;  // never closed
};

// Left to the process at exit, with the connections it keeps: the drivers'
// own clean-up at exit may already have run when a static would close them.
Cache& TheCache() {
  static Cache* cache = new Cache;
  return *cache;
}

}  // namespace

bool CacheOn() { return CacheSwitch().load(std::memory_order_relaxed); }

#ifdef _WIN32
CacheKey KeyOf(std::u16string_view connect_string) {
  // HMAC-SHA-256 from the system's cryptography, its key drawn once, cut to
  // the key's 128 bits.
  struct Hmac {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    std::array<unsigned char, 32> secret{};
    Hmac() {
      if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                      BCRYPT_ALG_HANDLE_HMAC_FLAG)) ||
          !BCRYPT_SUCCESS(BCryptGenRandom(nullptr, secret.data(), static_cast<ULONG>(secret.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        std::abort();  // no hash or no randomness: nothing safe to key the cache by
    }
  };
  static Hmac hmac;
  std::array<unsigned char, 32> mac{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  const bool made =
      BCRYPT_SUCCESS(BCryptCreateHash(hmac.algorithm, &hash, nullptr, 0, hmac.secret.data(),
                                      static_cast<ULONG>(hmac.secret.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(
          hash, reinterpret_cast<PUCHAR>(const_cast<char16_t*>(connect_string.data())),
          static_cast<ULONG>(connect_string.size() * sizeof(char16_t)), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, mac.data(), static_cast<ULONG>(mac.size()), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (!made) std::abort();
  CacheKey key;
  std::copy_n(mac.begin(), key.size(), key.begin());
  return key;
}
#else
CacheKey KeyOf(std::u16string_view connect_string) {
  // SipHash-2-4 with a 128-bit result (libsodium's siphashx24), its key
  // drawn once per process: a keyed function made for short inputs, at about
  // half the cost of a keyed BLAKE2b on a connection text.
  static const std::array<unsigned char, crypto_shorthash_siphashx24_KEYBYTES> secret = [] {
    if (sodium_init() < 0) std::abort();  // no randomness to draw a key from
    std::array<unsigned char, crypto_shorthash_siphashx24_KEYBYTES> k;
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  static_assert(std::tuple_size_v<CacheKey> == crypto_shorthash_siphashx24_BYTES);
  CacheKey key;
  crypto_shorthash_siphashx24(key.data(), reinterpret_cast<const unsigned char*>(connect_string.data()),
                              connect_string.size() * sizeof(char16_t), secret.data());
  return key;
}
#endif

std::unique_ptr<Connection> TakeKept(const CacheKey& key) {
  if (!CacheOn()) return nullptr;
  return TheCache().Take(key);
}

void Keep(const CacheKey& key, std::unique_ptr<Connection> connection) noexcept {
  if (!CacheOn() || !connection->ReadyForReuse()) return;  // closed as it goes
  try {
    TheCache().Keep(key, std::move(connection));
  } catch (...) {
    // No memory to keep it: closed.
  }
}

void CloseKept(const CacheKey& key) noexcept {
  try {
    std::vector<Kept> closing = TheCache().TakeAll(&key);
  } catch (...) {
    // No memory to gather them: they go as they expire or fail.
  }
}

namespace seam {
void CloseKeptConnections() { std::vector<Kept> closing = TheCache().TakeAll(); }
int64_t KeptConnections() { return TheCache().Count(); }
void SetConnectionCache(bool on) {
  CacheSwitch().store(on);
  if (!on) CloseKeptConnections();
}
}  // namespace seam

}  // namespace gatekin::store
