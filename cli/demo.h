// The quick start that `gatekin demo` runs for a newcomer.
#ifndef GATEKIN_CLI_DEMO_H_
#define GATEKIN_CLI_DEMO_H_

#include <ostream>
#include <string>

namespace gatekin::cli {

inline constexpr char kDemoDefaultDir[] = "gatekin-demo";

// Makes the embedded SQLite data source (DSN gatekin_demo) afresh in `dir`,
// points this process's driver manager at it, and calls every kind of method
// on it, printing each call with its answer to `out`. Returns 0 when every
// step answered as expected, else 1 after saying on stderr which step did not.
// Must run before any other ODBC call of the process.
int RunDemo(std::ostream& out, const std::string& dir = kDemoDefaultDir);

}  // namespace gatekin::cli

#endif  // GATEKIN_CLI_DEMO_H_
