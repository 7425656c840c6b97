/*
 * Converts between JSON and the component's Values. Plain JSON scalars map straight to a kind,
 * with whole numbers narrowed to the smallest that holds them; the {"type", "value"} form goes
 * through text to ParseTyped. ValueToJson writes that same form for kinds JSON cannot tell apart,
 * so its output can be read back, except for {"type": "object"}, which ValueFromJson refuses for
 * want of a "value".
 */
#include "cli/json_value.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "cli/args.h"

namespace gatekin::cli {

namespace {

// T must be an integer type: for a floating type, min() is the smallest positive value, not the
// lowest. NaN fails both comparisons and so never fits.
template <typename T>
bool Fits(double d) {
  return d >= std::numeric_limits<T>::min() && d <= std::numeric_limits<T>::max();
}

// Expects a `d` without a fraction, since the casts would cut one off. 32767 gives Int16, 32768
// Int32 and 2147483648 stays Double. The range is tested before each cast because casting a double
// that is out of range is undefined.
Value WholeNumber(double d) {
  if (Fits<int16_t>(d)) return static_cast<int16_t>(d);
  if (Fits<int32_t>(d)) return static_cast<int32_t>(d);
  return d;
}

// The typed form's value as text: a JSON string as it is, a number or a
// Boolean as JSON writes it, so that every kind is read by one parser.
std::string TypedText(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return value.dump();
  throw ComponentError(kBadArgument, "not a value: \"value\" is a string, a number or a Boolean");
}

// What follows the "@kind:" of Describe's typed form.
std::string DescribedText(const Value& v) {
  std::string text = Describe(v);
  // Cuts at the first colon only, so "@date:2024-01-31T10:20:30" keeps the colons of its time.
  // Without a colon, npos + 1 wraps to 0 and the whole text is returned.
  return text.substr(text.find(':') + 1);
}

}  // namespace

Value ValueFromJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::string:
      return Value(std::string_view(j.get_ref<const std::string&>()));
    case Json::value_t::null:
      return Value::Null();
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      // Beyond 2^53 a double cannot hold every integer: 9007199254740993 becomes 9007199254740992.
      return WholeNumber(static_cast<double>(j.get<int64_t>()));
    case Json::value_t::number_unsigned:
      return WholeNumber(static_cast<double>(j.get<uint64_t>()));
    case Json::value_t::number_float: {
      double d = j.get<double>();
      // The value decides, not the spelling: 3.0 and 1e3 become Int16, 2.5 stays Double.
      return std::trunc(d) == d ? WholeNumber(d) : Value(d);
    }
    case Json::value_t::object: {
      auto type = j.find("type");
      if (type == j.end() || !type->is_string()) break;
      const std::string& kind = type->get_ref<const std::string&>();
      // Tested before "value" is looked up, because this kind needs none; one that is present is
      // ignored.
      if (kind == "empty") return Value();
      auto value = j.find("value");
      if (value == j.end())
        throw ComponentError(kBadArgument, "not a value: type " + kind + " needs a \"value\"");
      return ParseTyped(kind, TypedText(*value));
    }
    default:
      break;
  }
  throw ComponentError(kBadArgument,
                       "not a value: a string, a number, true, false, null, {\"type\": \"empty\"} "
                       "or {\"type\": K, \"value\": X}");
}

Json ValueToJson(const Value& v) {
  auto typed = [](const char* kind, Json value) {
    return Json{{"type", kind}, {"value", std::move(value)}};
  };
  switch (v.kind()) {
    case Kind::Text:
      return ToUtf8(v.text());
    case Kind::Null:
      return nullptr;
    case Kind::Empty:
      return Json{{"type", "empty"}};
    case Kind::Int16:
      return typed("i2", v.int16());
    case Kind::Int32:
      return typed("i4", v.int32());
    case Kind::Double:
      // JSON has no infinity or NaN; their text reads back all the same.
      return std::isfinite(v.dbl()) ? typed("r8", v.dbl()) : typed("r8", DescribedText(v));
    case Kind::Currency:
      return typed("cy", DescribedText(v));
    case Kind::Date:
      return typed("date", DescribedText(v));
    case Kind::Bool:
      return typed("bool", v.boolean());
    case Kind::ByRef:
      // A reference is written as the value it leads to, through any depth; one without a target
      // falls out to the "object" form below.
      if (v.target() != nullptr) return ValueToJson(*v.target());
      break;
    case Kind::Object:
      break;
  }
  return Json{{"type", "object"}};
}

}  // namespace gatekin::cli
