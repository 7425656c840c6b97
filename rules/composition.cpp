// The password composition rules: length, character categories, repeated
// characters and pieces of the user name. None of them reads a data source.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/ascii.h"
#include "foundation/conversions.h"
#include "foundation/locale.h"
#include "gatekin/validate.h"

namespace gatekin {

namespace {

constexpr size_t kMaxScanned = 32767;  // texts are scanned with 16-bit positions

enum Category : uint8_t { kNone = 0, kCapital = 1, kSmall = 2, kDigit = 4, kSpecial = 8 };

constexpr std::array<uint8_t, 128> MakeCategories() {
  std::array<uint8_t, 128> table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[c] = kCapital;
  for (int c = 'a'; c <= 'z'; ++c) table[c] = kSmall;
  for (int c = '0'; c <= '9'; ++c) table[c] = kDigit;
  for (char c : std::string_view("*+#?@!~$%^&()_=\\|/{}<>,.-"))
    table[static_cast<uint8_t>(c)] = kSpecial;
  return table;
}
// Space, " ' : ; [ ] ` and everything outside ASCII belong to no category.
constexpr std::array<uint8_t, 128> kCategories = MakeCategories();

// The text of a value that the rules scan with 16-bit positions, a view where
// the value holds text itself: Null fails with 94, a text of more than 32,767
// units with 6.
class ScannedText : public TextOf {
 public:
  explicit ScannedText(const Value& v) : TextOf(v, kNullFails) {
    if (view().size() > kMaxScanned) throw ComponentError(kOverflow);
  }
};

// Simple case folding code unit by code unit, so that positions stay put.
// ASCII folds only A-Z under both platforms' FoldCase; the platform is asked
// only beyond it.
char16_t Folded(char16_t c) { return c < 0x80 ? AsciiLower(c) : FoldCase(c); }

// A three-unit piece as one number: the piece that ends with c, after the
// piece that ended with the unit before it.
uint64_t PieceEndingWith(uint64_t before, char16_t c) {
  return (before << 16 | Folded(c)) & 0xFFFF'FFFF'FFFF;
}

// What the checkCharRep walk would count by its end: the largest c, and R.
struct Repeats {
  int most_later = 0, repeated = 0;
};

// Up to this length, comparing every pair of positions is quicker than
// counting in a table of all code units.
constexpr size_t kShortText = 64;

Repeats RepeatsPairwise(std::u16string_view p) {
  Repeats r;
  for (size_t i = 0; i < p.size(); ++i) {
    int later = 0;
    for (size_t j = i + 1; j < p.size(); ++j) later += p[j] == p[i];
    r.most_later = std::max(r.most_later, later);
    r.repeated += later > 0;
  }
  return r;
}

// Counted per code unit in a table of this call's own, whose zeroing costs
// about as much as comparing the pairs of a 64-unit text. It counts the
// earlier equal units, not the later ones: a unit that occurs k times gives
// k - 1 positions with another of it either way, and k - 1 as the most.
Repeats RepeatsCounted(std::u16string_view p) {
  std::vector<uint16_t> seen(65536);  // no unit is counted past 32,767
  Repeats r;
  for (char16_t c : p) {
    const int earlier = seen[c]++;
    r.most_later = std::max(r.most_later, earlier);
    r.repeated += earlier > 0;
  }
  return r;
}

}  // namespace

std::u16string Validate::PasswordLength(const Value& UsersPassword, const Value& MinLength) {
  const int16_t min_length = AsInt16(MinLength);
  const TextOf password(UsersPassword);
  if (password.is_null()) return u"Y";
  return static_cast<int64_t>(password.view().size()) < min_length ? u"N" : u"Y";
}

Value Validate::CheckCategories(const Value& Custpassword, Value& count) {
  const ScannedText password(Custpassword);
  uint8_t seen = kNone;
  for (char16_t c : password.view())
    if (c < kCategories.size()) seen |= kCategories[c];
  int16_t categories = 0;
  for (uint8_t bit : {kCapital, kSmall, kDigit, kSpecial}) categories += (seen & bit) ? 1 : 0;
  Assign(count, Value(categories));
  return Value();
}

// The rule walks position i = 1..n and, for each, the later positions j that
// hold the same character: c counts them, R counts the positions that have any,
// and the answer is "N" at the first i where c > CharRep or R > RepMax. A
// character's c is largest at its first position, where it counts all its
// other occurrences, and R only grows, so the walk answers "N" somewhere just
// when the largest c or the last R is over its limit. The walk's positions are
// 16-bit, so starting the scan at i + 1 overflows at i = 32767, the last
// position of the longest text: that position adds to neither count, so such
// a text that answers "N" does so before the overflow, and any other fails
// with 6.
std::u16string Validate::checkCharRep(const Value& Custpassword, const int16_t& CharRep,
                                      const int16_t& RepMax) {
  const ScannedText password(Custpassword);
  const std::u16string_view p = password;
  const Repeats r = p.size() <= kShortText ? RepeatsPairwise(p) : RepeatsCounted(p);
  if (!p.empty() && (r.most_later > CharRep || r.repeated > RepMax)) return u"N";
  if (p.size() == kMaxScanned) throw ComponentError(kOverflow);
  return u"Y";
}

// Each three-character piece of the name, starting at name position i, is
// looked for from password position i on: a password piece at j matches when
// the same piece starts in the name at j or before. The name's pieces, sorted
// with where they start, give the first such start in one binary search.
std::u16string Validate::checkNameinPass(const Value& UsersName, const Value& UsersPassword) {
  const ScannedText name_text(UsersName);
  const std::u16string_view name = name_text;
  if (name.size() < 3) return u"Y";
  const TextOf password_text(UsersPassword, TextOf::kNullFails);
  const std::u16string_view password = password_text;

  std::vector<std::pair<uint64_t, size_t>> name_pieces;  // (piece, where it starts)
  name_pieces.reserve(name.size() - 2);
  uint64_t piece = 0;
  for (size_t at = 0; at < name.size(); ++at) {
    piece = PieceEndingWith(piece, name[at]);
    if (at >= 2) name_pieces.emplace_back(piece, at - 2);
  }
  std::sort(name_pieces.begin(), name_pieces.end());
  piece = 0;
  for (size_t at = 0; at < password.size(); ++at) {
    piece = PieceEndingWith(piece, password[at]);
    if (at < 2) continue;
    const auto first = std::lower_bound(
        name_pieces.begin(), name_pieces.end(), piece,
        [](const std::pair<uint64_t, size_t>& entry, uint64_t p) { return entry.first < p; });
    if (first != name_pieces.end() && first->first == piece && first->second <= at - 2) return u"N";
  }
  return u"Y";
}

}  // namespace gatekin
