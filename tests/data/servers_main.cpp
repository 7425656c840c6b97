// gatekin_data_servers start|stop: the ctest fixture that starts the data
// servers once for a test run and stops them at its end.
#include <cstring>
#include <iostream>

#include "tests/data/harness.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "start") == 0)
    return gatekin::testing::StartServersForRun();
  if (argc == 2 && std::strcmp(argv[1], "stop") == 0) return gatekin::testing::StopServersForRun();
  std::cerr << "usage: gatekin_data_servers start|stop\n";
  return 2;
}
