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
#include "store/odbc_seam.h"

// After the seam, which brings <windows.h> where the installer header needs it.
#include <odbcinst.h>
#ifndef _WIN32
#include <langinfo.h>
#include <limits.h>
#include <stdlib.h>
#endif

namespace gatekin::store {
namespace {

// An attribute of a connection text, as views into the text: the name
// without spaces at its ends, the value without its braces but with any '}'
// inside them still doubled (see Unbraced).
struct Attribute {
  std::u16string_view name, value;
  bool braced = false;
};

// The attributes of a connection text in order, read as the driver manager
// reads them. They point into the text, which must outlive them; the first
// few are kept on the stack.
class Attributes {
 public:
  explicit Attributes(std::u16string_view text);
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;

  // The first attribute named name (without regard to ASCII case), or null.
  const Attribute* Find(std::u16string_view name) const {
    for (size_t i = 0; i < size_; ++i)
      if (SameIgnoringAsciiCase(at(i).name, name)) return &at(i);
    return nullptr;
  }

 private:
  const Attribute& at(size_t i) const { return i < kFew ? few_[i] : more_[i - kFew]; }
  void Add(const Attribute& a) {
    if (size_ < kFew) {
      few_[size_] = a;
    } else {
      more_.push_back(a);
    }
    ++size_;
  }

  static constexpr size_t kFew = 8;
  Attribute few_[kFew];
  std::vector<Attribute> more_;
  size_t size_ = 0;
};

Attributes::Attributes(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find(u'=', i);
    if (eq == std::u16string_view::npos) break;
    Attribute a;
    std::u16string_view name = text.substr(i, eq - i);
    while (!name.empty() && name.front() == u' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
    a.name = name;
    size_t j = eq + 1;
    if (j < text.size() && text[j] == u'{') {
      a.braced = true;
      const size_t start = j + 1;
      size_t end = text.size();
      for (j = start; j < text.size(); ++j) {
        if (text[j] != u'}') continue;
        if (j + 1 < text.size() && text[j + 1] == u'}') {
          ++j;  // a doubled '}' stands for one and stays inside
        } else {
          end = j;
          ++j;
          break;
        }
      }
      a.value = text.substr(start, end - start);
      j = text.find(u';', j);
    } else {
      size_t end = text.find(u';', j);
      a.value =
          text.substr(j, end == std::u16string_view::npos ? std::u16string_view::npos : end - j);
      j = end;
    }
    Add(a);
    if (j == std::u16string_view::npos) break;
    i = j + 1;
  }
}

// The value of a, with each doubled '}' inside braces undone (into scratch
// where there is one). The checks on a value read it the same either way:
// a doubled '}' starts and ends it where one '}' would.
std::u16string_view Unbraced(const Attribute& a, std::u16string& scratch) {
  if (!a.braced || a.value.find(u'}') == std::u16string_view::npos) return a.value;
  scratch.clear();
  for (size_t k = 0; k < a.value.size(); ++k) {
    scratch.push_back(a.value[k]);
    if (a.value[k] == u'}') ++k;
  }
  return scratch;
}

}  // namespace

std::string Profile(const std::string& section, const char* key, const char* file) {
  char buf[1024] = {};
  int n = SQLGetPrivateProfileString(section.c_str(), key, "", buf, sizeof buf, file);
  return n > 0 ? std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)) : "";
}

namespace {

// The drivers whose reading of the connection text was measured here, by the
// name of the file that holds them. psqlodbca.so, the narrow psqlODBC, is not
// among them: the driver manager narrows the text for it.
DriverKind KindOfFile(std::string file) {
#ifndef _WIN32
  char resolved[PATH_MAX];
  if (realpath(file.c_str(), resolved) != nullptr) file = resolved;
#endif
  const size_t slash = file.find_last_of("/\\");
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  std::transform(base.begin(), base.end(), base.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (base == "psqlodbcw.so") return DriverKind::kPostgresql;
  if (base == "libmaodbc.so") return DriverKind::kMariadb;
  if (base.starts_with("libsqlite3odbc")) return DriverKind::kSqlite;
  return DriverKind::kUnknown;
}

// What the driver manager's configuration says of a DSN or driver.
struct Configured {
  DriverKind driver = DriverKind::kUnknown;
  bool sets_read_timeout = false;  // the DSN has MariaDB's READ_TIMEOUT
  std::string login_timeout, query_timeout;
};

Configured LookUp(const std::string& driver_attribute, const std::string& dsn) {
  Configured c;
  std::string driver = driver_attribute;
  if (driver.empty() && !dsn.empty()) {
    driver = Profile(dsn, "Driver", "odbc.ini");
    c.sets_read_timeout = !Profile(dsn, "READ_TIMEOUT", "odbc.ini").empty();
    c.login_timeout = Profile(dsn, "GatekinLoginTimeout", "odbc.ini");
    c.query_timeout = Profile(dsn, "GatekinQueryTimeout", "odbc.ini");
  }
  if (driver.empty()) return c;
  std::string file = Profile(driver, "Driver", "odbcinst.ini");
  if (file.empty()) file = driver;  // the DSN names the driver's file itself
  c.driver = KindOfFile(file);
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
// DRIVER=, or else by DSN=.
const Configured& ConfigurationOf(const Attributes& attributes) {
  const Attribute* driver_attribute = attributes.Find(u"DRIVER");
  const Attribute* dsn_attribute = attributes.Find(u"DSN");
  std::u16string driver_scratch, dsn_scratch;
  const std::u16string_view driver =
      driver_attribute ? Unbraced(*driver_attribute, driver_scratch) : u"";
  const std::u16string_view dsn =
      driver.empty() && dsn_attribute ? Unbraced(*dsn_attribute, dsn_scratch) : u"";
  return Cached(driver, dsn);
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

// The first of: the connection text's attribute, the DSN's, the environment
// variable, the default.
uint32_t Bound(const Attribute* in_text, const std::string& in_dsn, const char* variable,
               uint32_t fallback) {
  if (in_text)
    if (auto n = Seconds(in_text->value)) return *n;
  if (auto n = Seconds(std::string_view(in_dsn))) return *n;
  if (const char* env = std::getenv(variable))
    if (auto n = Seconds(std::string_view(env))) return *n;
  return fallback;
}

bool HasEdgeSpace(std::u16string_view v) {
  return !v.empty() && (v.front() == u' ' || v.back() == u' ');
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

}  // namespace

bool NarrowsUnchanged(std::u16string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) return true;
  if (std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }))
    return false;
#ifdef _WIN32
  return true;
#else
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
#endif
}

bool NarrowDriver(std::u16string_view connect_string) {
  const DriverKind kind = ConfigurationOf(Attributes(connect_string)).driver;
  return kind != DriverKind::kPostgresql && kind != DriverKind::kMariadb;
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
  for (const auto& [key, argument] : {std::pair{u"UID", "sUID"}, std::pair{u"PWD", "sPWD"}}) {
    const Attribute* a = attributes.Find(key);
    if (a && !ReadAsGiven(*a, key == std::u16string_view(u"PWD"), plan.driver))
      throw ComponentError(
          kUnspecifiedFailure,
          std::string(argument) +
              " holds characters that this data source's driver would not read as given (';', "
              "'{', '}', spaces at either end, or text that the driver manager would convert); "
              "the call was refused before connecting.",
          "08001", 0);
  }
  plan.serialise = plan.driver != DriverKind::kMariadb;
  plan.login_timeout = Bound(attributes.Find(u"GatekinLoginTimeout"), configured.login_timeout,
                             "GATEKIN_LOGIN_TIMEOUT", kDefaultLoginTimeout);
  plan.query_timeout = Bound(attributes.Find(u"GatekinQueryTimeout"), configured.query_timeout,
                             "GATEKIN_QUERY_TIMEOUT", kDefaultQueryTimeout);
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
    // Its busy timeout, how long a statement waits for another's lock, follows
    // the query timeout, also where the DSN sets a longer one (the quick
    // start's 100 s made a locked file cost 200 s a call).
    if (!attributes.Find(u"Timeout") && plan.query_timeout > 0)
      text.append(u";Timeout=").append(FromUtf8(std::to_string(plan.query_timeout * 1000)));
  }
  return plan;
}

}  // namespace gatekin::store
