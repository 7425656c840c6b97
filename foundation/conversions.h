// The four argument conversions and the writing of numbers and dates as text.
// Each reads through ByRef values and object default values first.
#ifndef GATEKIN_FOUNDATION_CONVERSIONS_H_
#define GATEKIN_FOUNDATION_CONVERSIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gatekin/value.h"

namespace gatekin {

// The text a value contributes when joined to other text: Empty and Null give
// "", numbers and dates are written for the user's locale. Does not fail for
// plain values.
std::u16string AsText(const Value& v);

// The text AsText gives for v, without a copy where v holds text itself (or
// by reference): a view of it, or of the text converted into this object.
// Lives no longer than v; neither copied nor moved, so that the view stays
// on what it shows. With kNullFails, Null throws ComponentError 94, as
// AsTextStrict does; else it shows "" and is_null() says so.
class TextOf {
 public:
  enum Null { kNullIsEmpty, kNullFails };
  explicit TextOf(const Value& v, Null null = kNullIsEmpty);
  TextOf(const TextOf&) = delete;
  TextOf& operator=(const TextOf&) = delete;

  operator std::u16string_view() const { return view_; }
  std::u16string_view view() const { return view_; }
  bool is_null() const { return null_; }

 private:
  std::u16string converted_;
  std::u16string_view view_;
  bool null_ = false;
};

// As AsText, but Null throws ComponentError 94.
std::u16string AsTextStrict(const Value& v);

// UTF-8 to UTF-16 when text is UTF-8 throughout (U+0000 is a character like
// any other); nullopt for any byte sequence that is not, such as a lone 0xFF
// or a surrogate encoded on its own (CESU-8). The one check for text from
// outside: Value's UTF-8 constructor and the texts a data source hands back
// as bytes.
std::optional<std::u16string> FromUtf8Exactly(std::string_view text);

// Converts v to a 16-bit integer, halves to even (2.5 -> 2, -2.5 -> -2).
// Empty gives 0. Throws ComponentError 94 for Null, 13 for text that is not a
// number, 6 when the rounded value is outside -32768..32767.
int16_t AsInt16(const Value& v);

// Converts v to a double. Empty gives 0, Booleans -1 and 0. Throws 94 for
// Null, 13 for text that is not a number, 6 for text beyond the double range.
double AsDouble(const Value& v);

// Stores v into ref, or into the value that a chain of ByRef values ends at.
void Assign(Value& ref, Value v);

// An integer in decimal: a minus sign when negative, digits, nothing else.
std::u16string IntegerText(int64_t n);

// Reads a number from text as the user's locale writes it: surrounding spaces,
// a sign, digits with the locale's decimal separator, an optional exponent.
// nullopt when the text is not such a number; +-inf when it overflows.
std::optional<double> ReadNumber(std::u16string_view text);

// A double as the automation runtime writes it for the user's locale: up to
// 15 significant digits, no trailing zeros, the locale's decimal separator.
std::u16string DoubleText(double d);

}  // namespace gatekin

#endif  // GATEKIN_FOUNDATION_CONVERSIONS_H_
