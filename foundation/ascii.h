// Case in ASCII only, for the names that the component compares without
// regard to case (method names, result labels, driver attributes): letters
// outside ASCII compare as they stand, whatever the locale.
#ifndef GATEKIN_FOUNDATION_ASCII_H_
#define GATEKIN_FOUNDATION_ASCII_H_

#include <algorithm>
#include <string_view>

namespace gatekin {

template <class Char>
constexpr Char AsciiLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c + ('a' - 'A')) : c;
}

namespace ascii_detail {
template <class Char>
constexpr bool Same(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) {
           return AsciiLower(x) == AsciiLower(y);
         });
}
}  // namespace ascii_detail

constexpr bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return ascii_detail::Same(a, b);
}
constexpr bool SameIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  return ascii_detail::Same(a, b);
}

}  // namespace gatekin

#endif  // GATEKIN_FOUNDATION_ASCII_H_
