// Whether a data source gives the component true answers: its tables and
// columns, how they compare, its indexes, and the driver manager's and the
// driver's settings for pooling, logging and encryption. Reads only.
#ifndef GATEKIN_TOOLS_INSPECT_H_
#define GATEKIN_TOOLS_INSPECT_H_

#include <string>
#include <string_view>
#include <vector>

#include "gatekin/value.h"

namespace gatekin::tools {

// One finding: its name, whether it passed, what was found (UTF-8), and for a
// failure what to do about it. No text ever holds a password.
struct Check {
  std::string name;
  bool ok = false;
  std::string found;
  std::string fix;  // empty when ok
};

// The data source and login as a method call names them, and the caller's
// user table with its user-name, password and access-level columns.
struct InspectTarget {
  Value dsn, uid, pwd;
  std::u16string table, name_column, password_column, level_column;
};

// Every check, in order: dsn, driver, columns, password-compare,
// name-compare, date-compare, strict-writes, writes, rights, indexes,
// pooling, logging, statement-text, encryption. A failed dsn check stands for
// the driver check, and either, or a failed "connect" check when the data
// source cannot be reached, for the checks that need a connection. Runs catalog queries and selects
// of no rows or of settings only (and the session set-up of every connection
// the component makes): writes and creates nothing. Throws nothing of the
// data source's own failures.
std::vector<Check> Inspect(const InspectTarget& target);

// The strict-writes check of MariaDB, from the sql_mode of a session that the
// component made and the server's global one: passes only when the session's
// holds STRICT_ALL_TABLES. Neither mode is a secret.
Check JudgeStrictWrites(std::string_view session_mode, std::string_view global_mode);

// The servers that the component knows, as SQL_DBMS_NAME names them.
enum class Server { kPostgresql, kMariadb };

// The encryption check of a connection to server. address is the server's
// (PostgreSQL) or the client's (MariaDB) network address as the server saw
// it, with or without a port; empty or "localhost" for a local socket.
// cipher is empty when the connection is not encrypted. Passes for a
// loopback address or a socket, or an encrypted connection; fails otherwise,
// also for an address that does not read as one.
Check JudgeEncryption(Server server, std::string_view address, std::string_view cipher);

}  // namespace gatekin::tools

#endif  // GATEKIN_TOOLS_INSPECT_H_
