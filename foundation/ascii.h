// Case in ASCII only, for the names that the component compares without
// regard to case (method names, result labels, driver attributes): letters
// outside ASCII compare as they stand, whatever the locale.
#ifndef GATEKIN_FOUNDATION_ASCII_H_
#define GATEKIN_FOUNDATION_ASCII_H_

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

namespace gatekin {

template <class Char>
constexpr Char AsciiLower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c + ('a' - 'A')) : c;
}

namespace ascii_detail {
template <class Char>
constexpr bool Same(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](Char x, Char y) {
           return x == y || AsciiLower(x) == AsciiLower(y);
         });
}
}  // namespace ascii_detail

constexpr bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return ascii_detail::Same(a, b);
}
constexpr bool SameIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  return ascii_detail::Same(a, b);
}

// Edits (insert, delete, replace a character) from a to b, ASCII case ignored.
inline size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]) ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Of `names`, the one nearest to `name` when it is near enough to be what was
// meant (a misspelling): at most 3 edits and fewer than a third of its
// letters. Empty when none is.
template <class Names>
std::string_view NearestName(std::string_view name, const Names& names) {
  std::string_view best;
  size_t best_distance = std::numeric_limits<size_t>::max();
  for (const auto& candidate : names) {
    const std::string_view c(candidate);
    if (const size_t d = EditDistance(name, c); d < best_distance) best = c, best_distance = d;
  }
  return best_distance <= 3 && best_distance * 3 < best.size() ? best : std::string_view();
}

}  // namespace gatekin

#endif  // GATEKIN_FOUNDATION_ASCII_H_
