// PasswordLength, CheckCategories, checkCharRep and checkNameinPass against
// the rules written out the plain way: a nested walk for the repeats, a naive
// search for the name pieces, per-character tests for the categories.
//
// Input: one byte (bits 0-1 the encoding, bit 2 a Null password, bit 3 a Null
// name, bit 4 count passed by reference), a line "CharRep RepMax MinLength",
// a line with the password, and the name.
#include <unicode/uchar.h>

#include <string>

#include "fuzz/input.h"
#include "gatekin/validate.h"

namespace {

using gatekin::Value;

// The rule step by step: at each position i, c counts the later positions
// holding the same character and r the positions so far that have any; the
// first i at which c > CharRep or r > RepMax answers "N".
std::u16string NestedCharRep(const std::u16string& p, int char_rep, int rep_max) {
  int r = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    int c = 0;
    for (size_t j = i + 1; j < p.size(); ++j) c += p[j] == p[i];
    if (c > 0) ++r;
    if (c > char_rep || r > rep_max) return u"N";
  }
  return u"Y";
}

bool SameFolded(char16_t a, char16_t b) {
  return u_foldCase(a, U_FOLD_CASE_DEFAULT) == u_foldCase(b, U_FOLD_CASE_DEFAULT);
}

// Every piece name[i..i+3) looked for at every password position j >= i.
std::u16string NaiveNameInPass(const std::u16string& name, const std::u16string& password) {
  for (size_t i = 0; i + 3 <= name.size(); ++i)
    for (size_t j = i; j + 3 <= password.size(); ++j)
      if (SameFolded(name[i], password[j]) && SameFolded(name[i + 1], password[j + 1]) &&
          SameFolded(name[i + 2], password[j + 2]))
        return u"N";
  return u"Y";
}

int16_t Categories(const std::u16string& p) {
  const std::u16string_view specials = u"*+#?@!~$%^&()_=\\|/{}<>,.-";
  bool capital = false, small = false, digit = false, special = false;
  for (char16_t c : p) {
    capital = capital || (c >= u'A' && c <= u'Z');
    small = small || (c >= u'a' && c <= u'z');
    digit = digit || (c >= u'0' && c <= u'9');
    special = special || specials.find(c) != std::u16string_view::npos;
  }
  return static_cast<int16_t>(capital + small + digit + special);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gatekin;
  fuzz::Input in(data, size);
  const uint8_t choice = in.Byte();
  const fuzz::Encoding encoding = fuzz::EncodingOf(choice);
  int16_t numbers[3];
  in.Numbers(numbers);
  const int16_t char_rep = numbers[0], rep_max = numbers[1], min_length = numbers[2];
  const std::u16string password_text = fuzz::Decode(in.Line(), encoding);
  const std::u16string name_text = fuzz::Decode(in.Rest(), encoding);
  const Value password = (choice & 4) ? Value::Null() : Value(password_text);
  const Value name = (choice & 8) ? Value::Null() : Value(name_text);
  // The walks below are quadratic; the 32,767 limits are the unit tests' business.
  if (password_text.size() > 2000 || name_text.size() > 2000) return 0;

  Validate v;
  const bool null_password = password.is_null();
  GATEKIN_REQUIRE(
      v.PasswordLength(password, Value(min_length)) ==
      (!null_password && password_text.size() < static_cast<size_t>(std::max<int>(min_length, 0))
           ? u"N"
           : u"Y"));

  Value count_target(u"untouched");
  Value count = (choice & 16) ? Value::Ref(&count_target) : Value(u"untouched");
  const auto categories =
      fuzz::Try([&] { return v.CheckCategories(password, count); }, {kInvalidUseOfNull});
  Value& written = (choice & 16) ? count_target : count;
  if (null_password) {
    GATEKIN_REQUIRE(categories.error == kInvalidUseOfNull && written == Value(u"untouched"));
  } else {
    GATEKIN_REQUIRE(categories.value == Value() && written == Value(Categories(password_text)));
  }

  const auto repeats =
      fuzz::Try([&] { return v.checkCharRep(password, char_rep, rep_max); }, {kInvalidUseOfNull});
  GATEKIN_REQUIRE(null_password ? repeats.error == kInvalidUseOfNull
                                : repeats.value == NestedCharRep(password_text, char_rep, rep_max));

  // A Null password is read only when the name has a piece to look for.
  const auto in_pass =
      fuzz::Try([&] { return v.checkNameinPass(name, password); }, {kInvalidUseOfNull});
  if (name.is_null() || (name_text.size() >= 3 && null_password))
    GATEKIN_REQUIRE(in_pass.error == kInvalidUseOfNull);
  else
    GATEKIN_REQUIRE(in_pass.value == NaiveNameInPass(name_text, password_text));
  return 0;
}
