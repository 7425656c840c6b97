#include "store/driver.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/ascii.h"
#include "gatekin/error.h"
#include "gatekin/value.h"
#include "store/connect_text.h"
#include "store/odbc_seam.h"

// After the seam, which brings <windows.h> where the installer header needs it.
#include <odbcinst.h>
#ifndef _WIN32
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace gatekin::store {
namespace {}  // namespace

std::string Profile(const std::string& section, const char* key, const char* file) {
  char buf[1024] = {};
  int n = SQLGetPrivateProfileString(section.c_str(), key, "", buf, sizeof buf, file);
  return n > 0 ? std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)) : "";
}

std::string DriverFile(const std::string& driver) {
  std::string file = Profile(driver, "Driver64", "odbcinst.ini");
  return file.empty() ? Profile(driver, "Driver", "odbcinst.ini") : file;
}

std::vector<std::string> ProfileSections(const char* file) {
  // A null section asks for the names of all, each ended by a NUL.
  std::vector<char> buf(65536);
  const int n = SQLGetPrivateProfileString(nullptr, nullptr, "", buf.data(),
                                           static_cast<int>(buf.size()), file);
  std::vector<std::string> names;
  for (size_t at = 0; n > 0 && at < static_cast<size_t>(n) && buf[at] != '\0';) {
    const std::string name(buf.data() + at);
    at += name.size() + 1;
    names.push_back(name);
  }
  return names;
}

namespace {

// The drivers whose reading of the connection text was measured here, by the
// name of the file that holds them. psqlODBC's narrow psqlodbca.so is not
// among them: the driver manager narrows the text for it.
DriverKind KindOfName(std::string_view base) {
  std::string lower(base);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "psqlodbcw.so") return DriverKind::kPostgresql;
  if (lower == "libmaodbc.so") return DriverKind::kMariadb;
  if (lower.starts_with("libsqlite3odbc") && lower.ends_with(".so")) return DriverKind::kSqlite;
  return DriverKind::kUnknown;
}

#ifndef _WIN32
// The name a shared object gives itself (its DT_SONAME), which a copy under
// another file name keeps; empty where the file is no ELF object of this
// process's class, or names none.
std::string SharedObjectName(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  auto read_at = [fd](void* to, size_t size, uint64_t at) {
    return pread(fd, to, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
  };
  std::string name;
  ElfW(Ehdr) header;
  if (read_at(&header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
      header.e_shentsize == sizeof(ElfW(Shdr))) {
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (read_at(sections.data(), sections.size() * sizeof(ElfW(Shdr)), header.e_shoff)) {
      for (const ElfW(Shdr) & dynamic : sections) {
        if (dynamic.sh_type != SHT_DYNAMIC || dynamic.sh_link >= sections.size()) continue;
        if (dynamic.sh_size > (1u << 20)) break;  // no driver has a table that large
        const ElfW(Shdr)& strings = sections[dynamic.sh_link];
        std::vector<ElfW(Dyn)> entries(dynamic.sh_size / sizeof(ElfW(Dyn)));
        if (!read_at(entries.data(), entries.size() * sizeof(ElfW(Dyn)), dynamic.sh_offset)) break;
        for (const ElfW(Dyn) & entry : entries) {
          if (entry.d_tag != DT_SONAME || entry.d_un.d_val >= strings.sh_size) continue;
          char text[256] = {};
          const uint64_t room =
              std::min<uint64_t>(sizeof text - 1, strings.sh_size - entry.d_un.d_val);
          if (read_at(text, room, strings.sh_offset + entry.d_un.d_val)) name = text;
        }
        break;
      }
    }
  }
  close(fd);
  return name;
}
#endif

// The driver in file, a driver manager's Driver or Driver64 value, found as
// unixODBC 2.3.11 loads it (through libltdl's lt_dlopen), or unknown where
// that is not certain. A name ending in ".la" is read as a libtool archive
// that names another file. A path without a slash is looked for first in
// the driver manager's module folder, which it sets as libltdl's search
// path before each load (Debian's is /usr/lib/<arch>/odbc), and after that
// in LTDL_LIBRARY_PATH, LD_LIBRARY_PATH (an empty entry there meaning the
// current folder) and the system's folders: only the first is certain. A
// relative path with a slash is opened from the current folder at connect,
// which may have changed since. Symbolic links are followed; a file under
// another name is known by the name it gives itself.
DriverKind KindOfFile(const std::string& file) {
#ifdef _WIN32
  const size_t slash = file.find_last_of("/\\");
  return KindOfName(slash == std::string::npos ? file : file.substr(slash + 1));
#else
  if (file.ends_with(".la")) return DriverKind::kUnknown;
  std::string path = file;
  if (file.find('/') == std::string::npos) {
    constexpr std::string_view kArchitecture = GATEKIN_LIBRARY_ARCHITECTURE;
    if (kArchitecture.empty()) return DriverKind::kUnknown;
    path = "/usr/lib/" GATEKIN_LIBRARY_ARCHITECTURE "/odbc/" + file;
    if (access(path.c_str(), R_OK) != 0) return DriverKind::kUnknown;
  } else if (!file.starts_with('/')) {
    return DriverKind::kUnknown;
  }
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return DriverKind::kUnknown;
  const DriverKind kind =
      KindOfName(std::string_view(resolved).substr(std::string_view(resolved).rfind('/') + 1));
  // A copy of a driver under a name of its own still gives its own name.
  return kind != DriverKind::kUnknown ? kind : KindOfName(SharedObjectName(resolved));
#endif
}

// What the driver manager's configuration says of a DSN or driver.
struct Configured {
  DriverKind driver = DriverKind::kUnknown;
  bool sets_read_timeout = false;  // the DSN has MariaDB's READ_TIMEOUT
  std::string login_timeout, query_timeout;
  std::string passwords;  // GatekinPasswords, as written
};

// As unixODBC finds the driver's file: a DRIVER= attribute names a section of
// odbcinst.ini, or else the file itself; a DSN's Driver (Driver64 is not read
// there) is a file's full path, or else names a section of odbcinst.ini
// (when that section names no file, the connect fails).
Configured LookUp(const std::string& driver, const std::string& dsn) {
  Configured c;
  std::string file;
  if (!driver.empty()) {
    file = DriverFile(driver);
    if (file.empty()) file = driver;
  } else if (!dsn.empty()) {
    file = Profile(dsn, "Driver", "odbc.ini");
    if (!file.starts_with('/')) file = DriverFile(file);
    c.sets_read_timeout = !Profile(dsn, "READ_TIMEOUT", "odbc.ini").empty();
    c.login_timeout = Profile(dsn, "GatekinLoginTimeout", "odbc.ini");
    c.query_timeout = Profile(dsn, "GatekinQueryTimeout", "odbc.ini");
    c.passwords = Profile(dsn, "GatekinPasswords", "odbc.ini");
  }
  if (!file.empty()) c.driver = KindOfFile(file);
  return c;
}

// The look-up reads two ini files, which costs as much as a pooled statement;
// so its answer is kept per DSN (or driver) for the life of the process. A
// DSN pointed at another driver while the process runs keeps its first answer.
struct CacheKey {
  bool by_driver;
  std::u16string name;
};
struct CacheKeyView {
  bool by_driver;
  std::u16string_view name;
};
struct CacheOrder {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    if (a.by_driver != b.by_driver) return a.by_driver < b.by_driver;
    return std::u16string_view(a.name) < std::u16string_view(b.name);
  }
};

// A hit allocates nothing: the key is looked up as a view. The answer stays
// where it is for the life of the process: map entries do not move.
const Configured& Cached(std::u16string_view driver, std::u16string_view dsn) {
  const CacheKeyView key{!driver.empty(), driver.empty() ? dsn : driver};
  static std::mutex mutex;
  static std::map<CacheKey, Configured, CacheOrder> known;
  {
    std::lock_guard lock(mutex);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  Configured c = LookUp(ToUtf8(driver), ToUtf8(dsn));
  std::lock_guard lock(mutex);
  return known.emplace(CacheKey{key.by_driver, std::u16string(key.name)}, std::move(c))
      .first->second;
}

// What the configuration says of the driver that a connection text names by
// its one DRIVER= or DSN=. unixODBC 2.3.11 takes whichever of DSN=, FILEDSN=
// and DRIVER= comes first, then the last of that name, and stops at a part
// it cannot read; so a text with more than one of them, a file DSN, or an
// odd part up to the one (see Attribute) is looked up as naming no DSN: its
// driver is unknown.
const Configured& ConfigurationOf(const Attributes& attributes) {
  const Attribute* named = nullptr;
  bool odd = false;
  for (size_t i = 0; i < attributes.size(); ++i) {
    const Attribute& a = attributes.at(i);
    odd = odd || (!named && a.odd);
    if (SameIgnoringAsciiCase(a.name, u"DRIVER") || SameIgnoringAsciiCase(a.name, u"DSN") ||
        SameIgnoringAsciiCase(a.name, u"FILEDSN")) {
      odd = odd || named || SameIgnoringAsciiCase(a.name, u"FILEDSN");
      named = &a;
    }
  }
  if (!named || odd || HasEdgeSpace(named->value) ||
      (named->braced && named->value.find(u'}') != std::u16string_view::npos))
    return Cached(u"", u"");
  const bool by_driver = SameIgnoringAsciiCase(named->name, u"DRIVER");
  return Cached(by_driver ? named->value : u"", by_driver ? u"" : named->value);
}

// A whole number of seconds, or nullopt for a text that is not one.
template <class Char>
std::optional<uint32_t> Seconds(std::basic_string_view<Char> text) {
  if (text.empty() || text.size() > 6) return std::nullopt;
  uint32_t n = 0;
  for (Char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n;
}

// An environment variable's bound, or nullopt where it sets none.
std::optional<uint32_t> EnvironmentBound(const char* variable) {
  const char* env = std::getenv(variable);
  return env ? Seconds(std::string_view(env)) : std::nullopt;
}

// The first of: the connection text's attribute, the DSN's, the environment
// variable's (read once per process), the default.
uint32_t Bound(const Attribute* in_text, const std::string& in_dsn,
               std::optional<uint32_t> in_environment, uint32_t fallback) {
  if (in_text)
    if (auto n = Seconds(in_text->value)) return *n;
  if (auto n = Seconds(std::string_view(in_dsn))) return *n;
  return in_environment.value_or(fallback);
}

// Whether the driver reads the value of a UID or PWD attribute exactly as the
// store wrote it. Values in braces were measured per driver (tests/data/
// store_test.cpp, UserAndPasswordReachTheDriverAsGivenOrAreRefused): psqlODBC keeps a PWD exactly
// but takes the braces of a UID as part of the name; MariaDB's connector trims spaces at the ends
// even inside braces; the SQLite3 driver does not read braces at all, so that `x};LoadExt=lib.so;{`
// would load a library.
bool ReadAsGiven(const Attribute& a, bool is_password, DriverKind driver) {
  if (a.braced) {
    switch (driver) {
      case DriverKind::kPostgresql:
        if (!is_password) return false;
        break;
      case DriverKind::kMariadb:
        if (HasEdgeSpace(a.value)) return false;
        break;
      default:
        return false;
    }
  }
  // Narrow drivers get the text through the driver manager's conversion.
  const bool wide = driver == DriverKind::kPostgresql || driver == DriverKind::kMariadb;
  return wide || (NarrowsUnchanged(a.value) && !NarrowsIntoSyntax(a.value));
}

// The password form of every DSN the text names, which must agree: where the
// driver manager would take one of several, or the text is odd, the component
// cannot be sure which one's setting holds. Only odbc.ini's setting counts, so
// that a caller cannot choose it.
PasswordForm PasswordsOf(const Attributes& attributes, const Configured& configured) {
  std::optional<PasswordForm> form;
  auto take = [&form](const std::string& setting) {
    const std::optional<PasswordForm> named = PasswordFormNamed(setting);
    if (!named)
      throw FailureOf("HY000", "The DSN's GatekinPasswords setting in odbc.ini (\"" +
                                   setting.substr(0, 40) +
                                   "\") names no password form: use clear or pbkdf2-sha256. "
                                   "Every call on this DSN fails until it is corrected.");
    if (form && *form != *named)
      throw FailureOf("HY000",
                      "The connection text names DSNs whose GatekinPasswords settings differ; "
                      "the call was refused before connecting.");
    form = named;
  };
  take(configured.passwords);
  for (size_t i = 0; i < attributes.size(); ++i)
    if (SameIgnoringAsciiCase(attributes.at(i).name, u"DSN"))
      take(Cached(u"", attributes.at(i).value).passwords);
  return *form;
}

}  // namespace

std::string CurrentCodeset() {
#ifdef _WIN32
  return {};
#else
  return nl_langinfo(CODESET);
#endif
}

bool NarrowsUnchanged(std::u16string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) return true;
  if (std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }))
    return false;
#ifdef _WIN32
  return true;
#else
  return CurrentCodeset() == "UTF-8";
#endif
}

bool NarrowDriver(DriverKind driver) {
  return driver != DriverKind::kPostgresql && driver != DriverKind::kMariadb;
}

bool NarrowsIntoSyntax(std::u16string_view name) {
  constexpr std::string_view kSyntax{"\"'`[]-/*#;\\\0", 12};
  return std::any_of(name.begin(), name.end(), [&](char16_t c) {
    return c >= 0x80 && kSyntax.find(static_cast<char>(c & 0xFF)) != std::string_view::npos;
  });
}

ConnectPlan PlanConnect(std::u16string_view connect_string) {
  const Attributes attributes(connect_string);
  const Configured& configured = ConfigurationOf(attributes);

  ConnectPlan plan;
  plan.driver = configured.driver;
  // Every UID and PWD is checked: psqlODBC and MariaDB's connector read the
  // last of a name, the SQLite3 driver the first.
  const bool reads_braces =
      plan.driver == DriverKind::kPostgresql || plan.driver == DriverKind::kMariadb;
  for (size_t i = 0; i < attributes.size(); ++i) {
    const Attribute& a = attributes.at(i);
    const bool is_password = SameIgnoringAsciiCase(a.name, u"PWD");
    if (is_password || SameIgnoringAsciiCase(a.name, u"UID")) {
      if (!ReadAsGiven(a, is_password, plan.driver))
        throw FailureOf(
            "08001",
            std::string(is_password ? "sPWD" : "sUID") +
                " holds characters that this data source's driver would not read as given (';', "
                "'{', '}', white space at either end, or text that the driver manager would "
                "convert); the call was refused before connecting.");
    } else if (a.braced && !reads_braces && a.value.find(u';') != std::u16string_view::npos) {
      // A driver that does not read braces would take what follows the ';'
      // for attributes of their own.
      throw FailureOf("08001",
                      "The connection text (sDSN) holds a value in braces with a ';' in it, "
                      "which this data source's driver may read as further attributes; the "
                      "call was refused before connecting.");
    }
  }
  plan.serialise = plan.driver != DriverKind::kMariadb;
  plan.passwords = PasswordsOf(attributes, configured);
  static const std::optional<uint32_t> login_env = EnvironmentBound("GATEKIN_LOGIN_TIMEOUT");
  static const std::optional<uint32_t> query_env = EnvironmentBound("GATEKIN_QUERY_TIMEOUT");
  plan.login_timeout = Bound(attributes.Find(u"GatekinLoginTimeout"), configured.login_timeout,
                             login_env, kDefaultLoginTimeout);
  plan.query_timeout = Bound(attributes.Find(u"GatekinQueryTimeout"), configured.query_timeout,
                             query_env, kDefaultQueryTimeout);
  // The text as given, and after it what the driver needs more, written into
  // one buffer with room for the most that is added.
  std::u16string& text = plan.text;
  text.reserve(connect_string.size() + 48);
  text.append(connect_string);
  // MariaDB's connector ignores the query timeout of a prepared statement and
  // bounds only the TCP connect by the login timeout; its own read timeout
  // ends a wait for a lock or a stalled server instead, the greeting included.
  if (plan.driver == DriverKind::kMariadb) {
    if (plan.query_timeout > 0 && !configured.sets_read_timeout &&
        !attributes.Find(u"READ_TIMEOUT"))
      text.append(u";READ_TIMEOUT=").append(FromUtf8(std::to_string(plan.query_timeout)));
    if (plan.login_timeout > 0 && !attributes.Find(u"CONN_TIMEOUT"))
      text.append(u";CONN_TIMEOUT=").append(FromUtf8(std::to_string(plan.login_timeout)));
  }
  if (plan.driver == DriverKind::kSqlite) {
    // The driver would create an empty database for a file that is missing,
    // and then fail every statement with its generic state.
    if (!attributes.Find(u"NoCreat")) text += u";NoCreat=1";
    // Its busy timeout, how long it waits for another's lock, follows the
    // query timeout, also where the DSN sets a longer one (the quick start's
    // 100 s made a locked file cost 200 s a call). The driver waits it out
    // more than once for one statement (measured: twice for BEGIN IMMEDIATE
    // in a WAL database, three times for a read and four for a write in a
    // rollback-journal one, its connect included): a quarter of the query
    // timeout keeps the whole wait within it.
    if (!attributes.Find(u"Timeout") && plan.query_timeout > 0)
      text.append(u";Timeout=").append(FromUtf8(std::to_string(plan.query_timeout * 250)));
  }
#ifndef _WIN32
  // The driver manager's pool hands an idle connection to the next connect
  // with the same text. A child of a process that forks would get one of its
  // parent's, whose socket the parent and every other child share: their
  // conversations with the server mix, and answers go to the wrong caller.
  // With the process in the text, each process reuses only its own. Drivers
  // ignore an attribute they do not know.
  text.append(u";GatekinProcess=").append(FromUtf8(std::to_string(getpid())));
#endif
  return plan;
}

}  // namespace gatekin::store
