// gatekin_with_data_sources PROGRAM [ARG...]: runs a test program that is
// not written in C++ (the C interface's test, the Python tests) against the
// data sources of the run. The tables of each are made anew; the program
// inherits the driver manager's ini files and finds each data source in
//   GATEKIN_TEST_SOURCES               "sqlite postgresql mariadb"
//   GATEKIN_TEST_<NAME>_DSN, _UID, _PWD  (NAME in capitals)
// Exits with the program's status, 127 when it cannot be started, and 1 when
// a data source cannot be had.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "gatekin/value.h"
#include "tests/data/harness.h"

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: gatekin_with_data_sources PROGRAM [ARG...]\n";
    return 2;
  }
  std::string names;
  try {
    for (const std::string& name : gatekin::testing::DialectNames()) {
      const gatekin::testing::Dialect& d = gatekin::testing::GetDialect(name);
      gatekin::testing::ResetTables(d);
      std::string prefix = "GATEKIN_TEST_";
      for (char c : name) prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      setenv((prefix + "_DSN").c_str(), gatekin::ToUtf8(d.dsn).c_str(), 1);
      setenv((prefix + "_UID").c_str(), gatekin::ToUtf8(d.uid).c_str(), 1);
      setenv((prefix + "_PWD").c_str(), gatekin::ToUtf8(d.pwd).c_str(), 1);
      names += (names.empty() ? "" : " ") + name;
    }
  } catch (const std::exception& e) {
    std::cerr << "gatekin_with_data_sources: " << e.what() << '\n';
    return 1;
  }
  setenv("GATEKIN_TEST_SOURCES", names.c_str(), 1);
  // A child, not exec: the harness stops servers it started itself at exit.
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[1], nullptr, nullptr, argv + 1, environ) != 0) {
    std::cerr << "gatekin_with_data_sources: cannot start " << argv[1] << '\n';
    return 127;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
