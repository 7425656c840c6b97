// What the store knows, before connecting, of the driver that a connection
// text reaches, and what follows from it: which user and password values the
// driver reads as given, whether its connects must be serialised, the bounds
// on waiting, and the attributes the store adds to the text.
#ifndef GATEKIN_STORE_DRIVER_H_
#define GATEKIN_STORE_DRIVER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/password_hash.h"

namespace gatekin::store {

// Drivers are told apart by the file the driver manager loads (symbolic links
// followed), so that a driver under a name of its own counts as unknown, and
// an unknown driver gets the most careful treatment.
enum class DriverKind { kUnknown, kSqlite, kPostgresql, kMariadb };

// How the connections of a connection text are made and used: all that a
// connection keeps of its plan.
struct ConnectRules {
  DriverKind driver = DriverKind::kUnknown;
  bool serialise = true;       // connect and disconnect under the one process-wide guard
  uint32_t login_timeout = 0;  // seconds; 0 for none
  uint32_t query_timeout = 0;  // seconds; 0 for none
  // The administrator's GatekinPasswords of the DSN, never the text's own.
  PasswordForm passwords = PasswordForm::kClear;
};

// The rules and the text to connect with, which holds the password.
struct ConnectPlan : ConnectRules {
  std::u16string text;
};

// Default bounds, in seconds, where neither the connection text, the DSN nor
// the environment sets one (see README, "What a host must know").
constexpr uint32_t kDefaultLoginTimeout = 15;
constexpr uint32_t kDefaultQueryTimeout = 30;

// The value of key in section of the driver manager's odbc.ini or
// odbcinst.ini (file names one; the driver manager finds it as it finds it for
// a connect), at most 1023 bytes; empty when it is not set.
std::string Profile(const std::string& section, const char* key, const char* file);

// The file of the driver that the section `driver` of odbcinst.ini names:
// like unixODBC on a 64-bit system, Driver64 before Driver; empty for none.
std::string DriverFile(const std::string& driver);

// The section names of that file, in the order the driver manager lists them
// (for odbc.ini: the user's data sources, then the system's).
std::vector<std::string> ProfileSections(const char* file);

// The plan for connecting with connect_string. Throws ComponentError with the
// cannot-connect number when the UID or PWD value would not reach the driver
// as given (its description names sUID or sPWD, never the value), or when
// the DSN's GatekinPasswords names no known form, or the DSNs the text names
// disagree on it.
ConnectPlan PlanConnect(std::u16string_view connect_string);

// The character set of the thread's locale (LC_CTYPE), in which the driver
// manager converts text for a driver with only the narrow API; empty on
// Windows, where the code page is the process's and never changes.
std::string CurrentCodeset();

// Whether the driver manager hands text to a driver with only the narrow API
// unchanged: ASCII; or, while LC_CTYPE is UTF-8, text of the Basic
// Multilingual Plane that the next function lets through.
bool NarrowsUnchanged(std::u16string_view text);

// Whether the driver manager's narrowing could turn a unit of name into a
// byte that ends a delimited name or starts a comment: a quote, bracket,
// backtick, NUL, '-', '/', '*', '#', ';' or backslash. unixODBC 2.3.11 keeps
// the low byte of a unit it does not convert, and U+2022 arrives at the
// SQLite3 driver as '"' even while LC_CTYPE is UTF-8: so any unit outside
// ASCII with such a low byte counts, whatever the locale.
bool NarrowsIntoSyntax(std::u16string_view name);

// Whether a driver may have only the narrow API: every driver but the wide
// ones known here (psqlodbcw.so, libmaodbc.so).
bool NarrowDriver(DriverKind driver);

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_DRIVER_H_
