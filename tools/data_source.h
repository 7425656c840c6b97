// What a tool or test needs to make a data source of its own and reach it:
// the connection text, the statements of a schema script, and where an
// installed ODBC driver's file is.
#ifndef GATEKIN_TOOLS_DATA_SOURCE_H_
#define GATEKIN_TOOLS_DATA_SOURCE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatekin/value.h"

namespace gatekin::tools {

// The connection text that a method called with these sDSN, sUID and sPWD
// connects with.
std::u16string ConnectString(const Value& sDSN, const Value& sUID, const Value& sPWD);

// The statements of a schema script in order, split at each ';', without
// its lines that begin with "--" and without statements that are only white
// space. The scripts hold no ';' inside a literal or a comment.
std::vector<std::string> SchemaStatements(std::string_view script);

// Runs the statements of script (UTF-8), as SchemaStatements gives them, in
// order, each on a connection of its own. Throws the mapped ComponentError
// of the first that fails; the ones before it have taken effect.
void RunSchemaScript(const std::u16string& connect_string, std::string_view script);

// The full path of a driver file ("libsqlite3odbc.so") in the folders that
// the system's ODBC drivers are installed to, searched in a fixed order;
// nullopt when none holds it.
std::optional<std::string> FindDriverFile(std::string_view file);

}  // namespace gatekin::tools

#endif  // GATEKIN_TOOLS_DATA_SOURCE_H_
