// The checks, made before a statement is sent, that its names and values reach
// the data source as given: text that a driver or the driver manager would
// cut, garble or read as syntax is refused with a failure number instead.
#ifndef GATEKIN_STORE_INTACT_H_
#define GATEKIN_STORE_INTACT_H_

#include <initializer_list>
#include <span>
#include <string_view>

#include "store/store.h"

namespace gatekin::store {

// Refuses, before connecting, a statement whose names or values would reach
// the data source other than as given: a value or name holding U+0000 or an
// unpaired surrogate (22021 for a value, 42000 for a name), a name that the
// driver manager's narrowing could turn into syntax, and a name outside what
// a driver with only the narrow API receives unchanged when driver may be
// one.
void CheckCarriedAsGiven(DriverKind driver,
                         std::initializer_list<std::u16string_view> identifiers,
                         std::span<const ParamRef> params);

// On SQLite, refuses (42000) a name whose delimited form holds ', ", ?, ; or
// {, which the SQLite3 driver misreads even inside backticks. also_quotes as
// for AppendDelimitedIdentifier.
void RefuseWhatTheSqliteDriverMisreads(std::initializer_list<std::u16string_view> identifiers,
                                       std::u16string_view also_quotes);

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_INTACT_H_
