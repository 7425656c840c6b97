// The walk-through that `gatekin demo` prints for a newcomer.
#ifndef GATEKIN_CLI_DEMO_H_
#define GATEKIN_CLI_DEMO_H_

#include <ostream>

namespace gatekin::cli {

// Runs the password rules on example passwords, printing each call as
// `gatekin call` writes it and its answer. Returns the exit status (0).
int RunDemo(std::ostream& out);

}  // namespace gatekin::cli

#endif  // GATEKIN_CLI_DEMO_H_
