// ReadNumber on any text, in a locale with "." and one with "," as the decimal
// separator. A text reads exactly when it has the promised shape (spaces, a
// sign, digits around the separator, an exponent, spaces), and then as the
// nearest double, as C's strtod reads the same number.
//
// Input: one byte (bits 0-1 the text's encoding, bit 2 the "," locale), then the text.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "foundation/conversions.h"
#include "fuzz/input.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The number in C's form when text has the shape, else nullopt.
std::optional<std::string> CForm(std::u16string_view text, char16_t separator) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  std::string c;
  size_t i = 0, digits = 0;
  auto take = [&](auto accept) {
    size_t start = i;
    while (i < text.size() && accept(text[i])) c += static_cast<char>(text[i++]);
    return i - start;
  };
  take([&](char16_t ch) { return (ch == u'+' || ch == u'-') && i == 0; });
  digits += take(IsDigit);
  if (i < text.size() && text[i] == separator) {
    c += '.';
    ++i;
    digits += take(IsDigit);
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    c += 'e';
    ++i;
    size_t exponent_start = i;
    take([&](char16_t ch) { return (ch == u'+' || ch == u'-') && i == exponent_start; });
    if (take(IsDigit) == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gatekin;
  fuzz::Input in(data, size);
  const uint8_t choice = in.Byte();
  const bool german = choice & 4;
  fuzz::UseLocale(german);
  const std::u16string text = fuzz::Decode(in.Rest(), fuzz::EncodingOf(choice));

  const std::optional<double> got = ReadNumber(text);
  const std::optional<std::string> c_form = CForm(text, german ? u',' : u'.');
  GATEKIN_REQUIRE(got.has_value() == c_form.has_value());
  if (!got) return 0;
  const double want = std::strtod(c_form->c_str(), nullptr);
  GATEKIN_REQUIRE(*got == want);
  return 0;
}
