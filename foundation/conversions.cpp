/*
 * Turns automation values into text, 16-bit integers and doubles, and reads numbers back from
 * text. A conversion first has Resolved follow references and object defaults to a plain value,
 * then switches on its kind. Text headed for a number goes through ReadNumber, whose two special
 * results TextToDouble turns into errors, and for an integer on to RoundToInt16. NumberLocale
 * supplies the decimal separator for both writing and reading, so text written here reads back
 * under the same locale. Failures leave as ComponentError.
 */
#include "foundation/conversions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "foundation/locale.h"
#include "gatekin/error.h"

namespace gatekin {

namespace {

// Takes ASCII only: each char becomes one UTF-16 unit, with no decoding.
std::u16string Widen(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::u16string CurrencyText(Currency c) {
  // Negated as unsigned, because the lowest int64_t has no positive counterpart and a signed
  // negation would overflow.
  uint64_t mag = c.scaled < 0 ? 0 - static_cast<uint64_t>(c.scaled) : c.scaled;
  // Appended, not "-" + text: mingw's GCC 12 takes that for an overlapping copy (-Wrestrict).
  std::u16string out = c.scaled < 0 ? u"-" : u"";
  out += Widen(std::to_string(mag / Currency::kScale));
  // Adding the scale keeps the fraction's leading zeros, and substr drops the extra 1. With a
  // scale of 10000, a remainder of 500 gives "10500", then "0500", and "05" once the trailing
  // zeros go.
  std::string frac = std::to_string(Currency::kScale + mag % Currency::kScale).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) out += NumberLocale().decimal_separator + Widen(frac);
  return out;
}

// Rounds to the nearest integer, halves to the even one; 6 outside 16 bits.
int16_t RoundToInt16(double d) {
  double r = std::nearbyint(d);  // the default rounding mode rounds halves to even
  // The range is tested after rounding, so 32767.4 passes and 32767.5 does not. Written as a
  // negated test so that NaN, which fails both comparisons, also throws.
  if (!(r >= -32768.0 && r <= 32767.0)) throw ComponentError(kOverflow);
  return static_cast<int16_t>(r);
}

int16_t CurrencyToInt16(Currency c) {
  constexpr int64_t kHalf = Currency::kScale / 2;
  int64_t whole = c.scaled / Currency::kScale, rest = c.scaled % Currency::kScale;
  if (rest > kHalf || (rest == kHalf && whole % 2 != 0)) ++whole;
  if (rest < -kHalf || (rest == -kHalf && whole % 2 != 0)) --whole;
  if (whole < -32768 || whole > 32767) throw ComponentError(kOverflow);
  return static_cast<int16_t>(whole);
}

double TextToDouble(std::u16string_view text) {
  std::optional<double> d = ReadNumber(text);
  if (!d) throw ComponentError(kTypeMismatch);
  if (std::isinf(*d)) throw ComponentError(kOverflow);
  return *d;
}

// The plain value v stands for, without copying it unless an object's default
// value has to be kept in holder.
const Value& Resolved(const Value& v, Value& holder) {
  if (v.kind() != Kind::ByRef && v.kind() != Kind::Object) return v;
  const Value* p = &v;
  for (int i = 0; i < Value::kMaxIndirections && p->kind() == Kind::ByRef && p->target(); ++i)
    p = p->target();
  // A chain that ended in a plain value is returned in place, so the reference lives only as long
  // as that value. In the other case it refers to holder, which the caller must keep alive.
  if (p->kind() != Kind::ByRef && p->kind() != Kind::Object) return *p;
  holder = v.Plain();  // an object's default value, or the failure of a null or endless chain
  return holder;
}

}  // namespace

void Assign(Value& ref, Value v) {
  Value* target = &ref;
  for (int i = 0; target->kind() == Kind::ByRef; ++i) {
    // Checked before each hop, so a null link or a circular chain throws with nothing stored.
    if (target->target() == nullptr || i == Value::kMaxIndirections)
      throw ComponentError(kTypeMismatch);
    target = target->target();
  }
  *target = std::move(v);
}

std::u16string IntegerText(int64_t n) { return Widen(std::to_string(n)); }

std::u16string DoubleText(double d) {
  if (d == 0) return u"0";  // also -0
  if (std::isnan(d)) return u"1.#QNAN";
  if (std::isinf(d)) return d > 0 ? u"1.#INF" : u"-1.#INF";
  char buf[40];
  // Fifteen digits hide binary rounding noise: 0.1 + 0.2 gives "0.3". From 1e15 upwards the
  // general format turns to an exponent, written "1E+15" after the loop below.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
  std::u16string out;
  for (const char* p = buf; p != end; ++p) {
    if (*p == '.')
      out += NumberLocale().decimal_separator;
    else
      out += static_cast<char16_t>(*p == 'e' ? 'E' : *p);
  }
  return out;
}

std::optional<double> ReadNumber(std::u16string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && IsSpace(text[b])) ++b;
  while (e > b && IsSpace(text[e - 1])) --e;
  std::u16string_view s = text.substr(b, e - b);
  const std::u16string& sep = NumberLocale().decimal_separator;

  std::string ascii;  // the number rebuilt in the C form for from_chars
  size_t i = 0;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    // A leading plus is accepted but not copied, since from_chars rejects one there; it does allow
    // one in the exponent.
    if (s[i] == u'-') ascii += '-';
    ++i;
  }
  size_t digits = 0;
  int first_nonzero = -1, point = -1;  // digit positions, for telling overflow from underflow
  // Runs once before the separator and once after it; digits counts on across both, so positions
  // are comparable.
  auto take_digits = [&] {
    while (i < s.size() && IsDigit(s[i])) {
      if (first_nonzero < 0 && s[i] != u'0') first_nonzero = static_cast<int>(digits);
      ascii += static_cast<char>(s[i++]);
      ++digits;
    }
  };
  take_digits();
  // An empty separator would match at any position, hence the first test.
  if (!sep.empty() && s.substr(i, sep.size()) == sep) {
    point = static_cast<int>(digits);
    ascii += '.';
    i += sep.size();
    take_digits();
  }
  // One digit on either side of the separator is enough, but a separator alone is no number.
  if (digits == 0) return std::nullopt;
  int64_t exponent = 0;  // capped far beyond any double, so that it cannot overflow
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ascii += 'e';
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
      negative = s[i] == u'-';
      ascii += static_cast<char>(s[i++]);
    }
    size_t start = i;
    while (i < s.size() && IsDigit(s[i])) {
      ascii += static_cast<char>(s[i]);
      if (exponent < 1000000000000000) exponent = exponent * 10 + (s[i] - u'0');
      ++i;
    }
    if (i == start) return std::nullopt;
    if (negative) exponent = -exponent;
  }
  // Anything left over, such as a grouping mark or an inner space, makes the whole text no number.
  if (i != s.size()) return std::nullopt;

  double value = 0;
  auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  // from_chars reports overflow and underflow alike and leaves value unset, so the size is worked
  // out from the digit positions.
  if (ec == std::errc::result_out_of_range) {
    if (first_nonzero < 0) return 0.0;
    // The power of ten when the number is written as 0.ddd with a nonzero first digit. "0.001e400"
    // has point 1 and first_nonzero 3, so 1 - 3 + 400 = 398: infinity. "1e-400" gives 1 - 0 - 400
    // = -399: zero.
    const int64_t magnitude =
        (point < 0 ? static_cast<int64_t>(digits) : point) - first_nonzero + exponent;
    if (magnitude <= 0) return ascii[0] == '-' ? -0.0 : 0.0;
    return ascii[0] == '-' ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
  return value;
}

std::u16string AsText(const Value& v) {
  Value holder;
  const Value& p = Resolved(v, holder);
  switch (p.kind()) {
    case Kind::Int16:
      return IntegerText(p.int16());
    case Kind::Int32:
      return IntegerText(p.int32());
    case Kind::Double:
      return DoubleText(p.dbl());
    case Kind::Currency:
      return CurrencyText(p.currency());
    case Kind::Date:
      return DateText(p.date());
    case Kind::Text:
      return p.text();
    case Kind::Bool:
      return p.boolean() ? u"True" : u"False";
    default:  // Empty, Null
      return u"";
  }
}

TextOf::TextOf(const Value& v, Null null) {
  if (v.kind() == Kind::Text) {  // nearly every argument: nothing to resolve
    view_ = v.text();
    return;
  }
  Value holder;
  const Value& p = Resolved(v, holder);
  null_ = p.is_null();
  if (null == kNullFails && null_) throw ComponentError(kInvalidUseOfNull);
  // Text found in holder cannot be viewed, because holder ends with this constructor; it is copied
  // into converted_ instead.
  if (p.kind() == Kind::Text && &p != &holder) {
    view_ = p.text();
  } else {
    converted_ = AsText(p);
    view_ = converted_;
  }
}

std::u16string AsTextStrict(const Value& v) {
  Value holder;
  const Value& p = Resolved(v, holder);
  if (p.is_null()) throw ComponentError(kInvalidUseOfNull);
  return AsText(p);
}

int16_t AsInt16(const Value& v) {
  Value holder;
  const Value& p = Resolved(v, holder);
  switch (p.kind()) {
    case Kind::Null:
      throw ComponentError(kInvalidUseOfNull);
    case Kind::Int16:
      return p.int16();
    case Kind::Int32:
      if (p.int32() < -32768 || p.int32() > 32767) throw ComponentError(kOverflow);
      return static_cast<int16_t>(p.int32());
    case Kind::Double:
      return RoundToInt16(p.dbl());
    case Kind::Currency:
      return CurrencyToInt16(p.currency());
    case Kind::Date:
      // The time of day counts in the rounding: day 2 at noon is 2.5 and gives 2, day 3 at noon
      // gives 4.
      return RoundToInt16(p.date().days);
    case Kind::Text:
      return RoundToInt16(TextToDouble(p.text()));
    case Kind::Bool:
      // True is -1 in automation, not the 1 of C++.
      return p.boolean() ? -1 : 0;
    default:  // Empty
      return 0;
  }
}

// Only text can overflow here; an infinity or NaN already held as a Double passes through
// unchanged.
double AsDouble(const Value& v) {
  Value holder;
  const Value& p = Resolved(v, holder);
  switch (p.kind()) {
    case Kind::Null:
      throw ComponentError(kInvalidUseOfNull);
    case Kind::Int16:
      return p.int16();
    case Kind::Int32:
      return p.int32();
    case Kind::Double:
      return p.dbl();
    case Kind::Currency:
      return static_cast<double>(p.currency().scaled) / Currency::kScale;
    case Kind::Date:
      return p.date().days;
    case Kind::Text:
      return TextToDouble(p.text());
    case Kind::Bool:
      return p.boolean() ? -1.0 : 0.0;
    default:  // Empty
      return 0;
  }
}

}  // namespace gatekin
