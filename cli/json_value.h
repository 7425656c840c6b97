// Automation values as JSON, both ways: a string is Text, null is Null,
// true/false is Bool, a whole number is Int16 if it fits, else Int32, else
// Double, any other number Double; {"type": "empty"} and {"type": K, "value": X}
// for K in i2, i4, r8, cy, date, bool, text, X as ParseTyped reads it.
#ifndef GATEKIN_CLI_JSON_VALUE_H_
#define GATEKIN_CLI_JSON_VALUE_H_

#include <nlohmann/json.hpp>

#include "gatekin/value.h"

namespace gatekin::cli {

using Json = nlohmann::ordered_json;

// Throws ComponentError kBadArgument for JSON that is no value, naming what is
// wrong but not repeating the JSON.
Value ValueFromJson(const Json& j);

// Text and Null as a string and null, every other kind in the typed form
// (cy and date values as the text ParseTyped reads). Always valid UTF-8.
Json ValueToJson(const Value& v);

}  // namespace gatekin::cli

#endif  // GATEKIN_CLI_JSON_VALUE_H_
