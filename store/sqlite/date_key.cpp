#include "store/sqlite/date_key.h"

#include <algorithm>
#include <cstring>

#include "foundation/locale.h"

namespace gatekin::store {
namespace {

// Longer than any date text the component writes or reads, time part included.
constexpr size_t kLongestDate = 64;

// Compares by code point, as SQLite's own BINARY order does on UTF-8 text.
int CompareCodePoints(std::u16string_view a, std::u16string_view b) {
  auto key = [](char16_t c) {
    // Surrogates (supplementary code points) sort above U+E000..U+FFFF.
    return c >= 0xD800 && c <= 0xDFFF ? static_cast<uint32_t>(c) + 0x2000
           : c >= 0xE000              ? static_cast<uint32_t>(c) - 0x800
                                      : static_cast<uint32_t>(c);
  };
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return key(a[i]) < key(b[i]) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int CompareKeys(std::optional<int32_t> ka, std::optional<int32_t> kb) {
  if (ka && kb) return *ka < *kb ? -1 : *ka > *kb ? 1 : 0;
  return ka ? -1 : 1;
}

// Decodes UTF-8 into out (room for kLongestDate units); false for text that
// is longer, or not UTF-8, which names no day either way.
bool DecodeShort(std::string_view s, char16_t* out, size_t* length) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const size_t extra = b < 0x80             ? 0
                         : (b & 0xE0) == 0xC0 ? 1
                         : (b & 0xF0) == 0xE0 ? 2
                         : (b & 0xF8) == 0xF0 ? 3
                                              : 4;
    if (extra == 4 || i + extra >= s.size()) return false;
    uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (n + (cp > 0xFFFF ? 2 : 1) > kLongestDate) return false;
    if (cp > 0xFFFF) {
      out[n++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(cp);
    }
    i += extra + 1;
  }
  *length = n;
  return true;
}

}  // namespace

std::optional<int32_t> Utf8DateKey(std::string_view s) {
  char16_t buf[kLongestDate];
  size_t n = 0;
  if (!DecodeShort(s, buf, &n)) return std::nullopt;
  return DateKey(std::u16string_view(buf, n));
}

std::optional<int32_t> DateKey(std::u16string_view text) {
  std::optional<CivilTime> day = ReadDateText(text);
  if (!day) return std::nullopt;
  return day->year * 10000 + day->month * 100 + day->day;
}

int CompareDateTexts(std::u16string_view a, std::u16string_view b) {
  std::optional<int32_t> ka = DateKey(a), kb = DateKey(b);
  if (!ka && !kb) return CompareCodePoints(a, b);
  return CompareKeys(ka, kb);
}

int CompareUtf8DateTexts(std::string_view a, std::string_view b) {
  std::optional<int32_t> ka = Utf8DateKey(a), kb = Utf8DateKey(b);
  if (!ka && !kb) {
    // UTF-8 bytes in order are code points in order.
    const size_t common = std::min(a.size(), b.size());
    const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
    if (order != 0) return order < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
  return CompareKeys(ka, kb);
}

}  // namespace gatekin::store
