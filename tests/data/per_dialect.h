// An expectation that differs by data source, with one named field for each,
// so that a case table says which answer belongs to which data source.
#ifndef GATEKIN_TESTS_DATA_PER_DIALECT_H_
#define GATEKIN_TESTS_DATA_PER_DIALECT_H_

#include "tests/data/harness.h"

namespace gatekin::testing {

template <typename T>
struct PerDialect {
  T sqlite, postgresql, mariadb;

  // The field for d's data source; "sqlite-plain" is SQLite too.
  const T& For(const Dialect& d) const {
    if (d.name == "postgresql") return postgresql;
    if (d.name == "mariadb") return mariadb;
    return sqlite;
  }
};

}  // namespace gatekin::testing

#endif  // GATEKIN_TESTS_DATA_PER_DIALECT_H_
