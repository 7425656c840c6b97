// What the fuzz targets share: reading an input as choices, numbers and lines
// of text, and failing a run so that libFuzzer keeps the input.
#ifndef GATEKIN_FUZZ_INPUT_H_
#define GATEKIN_FUZZ_INPUT_H_

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "gatekin/error.h"
#include "gatekin/value.h"

namespace gatekin::fuzz {

// A property that does not hold ends the run as a crash, with the input saved.
#define GATEKIN_REQUIRE(cond)                                                                 \
  do {                                                                                        \
    if (!(cond)) {                                                                            \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

// How the bytes of a text field become UTF-16: one unit per byte (so that
// digits, quotes and separators are one mutation away), UTF-8 (every
// character), or raw UTF-16LE (every code unit, unpaired surrogates too).
enum class Encoding { kLatin1, kUtf8, kUtf16 };
inline Encoding EncodingOf(uint8_t choice) {
  switch (choice & 3) {
    case 1:
      return Encoding::kUtf8;
    case 2:
      return Encoding::kUtf16;
    default:
      return Encoding::kLatin1;
  }
}

inline std::u16string Decode(std::string_view bytes, Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      return FromUtf8(bytes);
    case Encoding::kUtf16: {
      std::u16string out(bytes.size() / 2, u'\0');
      std::memcpy(out.data(), bytes.data(), out.size() * 2);
      return out;
    }
    case Encoding::kLatin1:
      break;
  }
  std::u16string out;
  for (unsigned char b : bytes) out.push_back(b);
  return out;
}

// The user's locale for this run: one with "." and one with "," as the decimal separator.
inline void UseLocale(bool german) { setenv("LC_ALL", german ? "de_DE.UTF-8" : "en_US.UTF-8", 1); }

// Reads an input front to back; past its end every read gives zeros and empty text.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const { return rest_.empty(); }
  uint8_t Byte() {
    if (rest_.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(rest_[0]);
    rest_.remove_prefix(1);
    return b;
  }
  // sizeof(T) bytes as they lie in memory, zero-filled at the end of the input.
  template <typename T>
  T Raw() {
    T v{};
    size_t n = std::min(sizeof v, rest_.size());
    std::memcpy(&v, rest_.data(), n);
    rest_.remove_prefix(n);
    return v;
  }
  // The bytes up to the next '\n' (dropped), or all that is left.
  std::string_view Line() {
    size_t end = rest_.find('\n');
    std::string_view line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return line;
  }
  std::string_view Rest() {
    std::string_view all = rest_;
    rest_ = {};
    return all;
  }
  // A line of decimal numbers separated by spaces; 0 for a missing or unreadable one,
  // clamped to 16 bits.
  template <size_t N>
  void Numbers(int16_t (&out)[N]) {
    std::string_view line = Line();
    for (int16_t& n : out) {
      while (!line.empty() && line[0] == ' ') line.remove_prefix(1);
      long v = 0;
      auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
      if (ec == std::errc::result_out_of_range) v = line[0] == '-' ? -32768 : 32767;
      n = static_cast<int16_t>(std::clamp(v, -32768L, 32767L));
      line.remove_prefix(end - line.data());
      while (!line.empty() && line[0] != ' ') line.remove_prefix(1);
    }
  }

 private:
  std::string_view rest_;
};

// What a call gave: its value, or the number of the ComponentError it threw.
// A number outside `allowed` fails the run; any other exception escapes and does too.
template <typename T>
struct Outcome {
  std::optional<T> value;
  int32_t error = 0;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};
template <typename F>
auto Try(F f, std::initializer_list<int32_t> allowed) -> Outcome<decltype(f())> {
  try {
    return {f(), 0};
  } catch (const ComponentError& e) {
    bool known = false;
    for (int32_t n : allowed) known = known || e.number() == n;
    if (!known) {
      std::fprintf(stderr, "unexpected ComponentError %d: %s\n", e.number(),
                   e.description().c_str());
      std::abort();
    }
    return {std::nullopt, e.number()};
  }
}

}  // namespace gatekin::fuzz

#endif  // GATEKIN_FUZZ_INPUT_H_
