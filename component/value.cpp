/*
 * Reduces a Value to a plain one, converts text between UTF-8 and UTF-16 through ICU, and renders
 * a Value as text, mostly with a type tag. Plain follows both references and the default values of
 * objects, while Describe follows references only and never asks an object for its value.
 * Ill-formed text becomes U+FFFD instead of failing the conversion.
 */
#include "gatekin/value.h"

#include <unicode/ustring.h>

#include <cinttypes>
#include <cstdio>

#include "component/conversions.h"
#include "component/locale.h"
#include "gatekin/error.h"

namespace gatekin {

namespace {
// A default value that is itself an object is asked again; a chain this long
// is a cycle, not a value.
constexpr int kMaxIndirections = 64;
}  // namespace

Value::Value(std::string_view utf8) : data_(FromUtf8(utf8)) {}

// Walks the chain one link per round and returns a copy, so the result doesn't depend on held. A
// null reference, a null object or a chain that is still unresolved after 64 rounds throws
// kTypeMismatch.
Value Value::Plain() const {
  const Value* v = this;
  Value held;  // keeps an object's default value alive while we look at it
  for (int i = 0; i < kMaxIndirections; ++i) {
    switch (v->kind()) {
      case Kind::ByRef:
        if (v->target() == nullptr) throw ComponentError(kTypeMismatch);
        v = v->target();
        break;
      case Kind::Object: {
        if (!v->object()) throw ComponentError(kTypeMismatch);
        // The call finishes before held is overwritten, because v may point at held, whose object
        // must live through it.
        Value next = v->object()->DefaultValue();
        held = std::move(next);
        v = &held;
        break;
      }
      default:
        return *v;
    }
  }
  throw ComponentError(kTypeMismatch);
}

std::string ToUtf8(std::u16string_view text) {
  // Three bytes per unit always suffice: a single unit takes at most three, and a surrogate pair
  // takes four for its two units.
  std::string out(text.size() * 3, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                     0xFFFD, nullptr, &status);
  // Cuts the buffer to the length written; a failed conversion gives an empty string.
  out.resize(U_SUCCESS(status) ? length : 0);
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  // UTF-16 never needs more units than UTF-8 has bytes: one byte gives one unit, and four bytes
  // give two.
  std::u16string out(text.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  out.resize(U_SUCCESS(status) ? length : 0);
  return out;
}

std::string Describe(const Value& v) {
  char buf[64];
  switch (v.kind()) {
    case Kind::Empty:
      return "@empty";
    case Kind::Null:
      return "@null";
    case Kind::Int16:
      return "@i2:" + std::to_string(v.int16());
    case Kind::Int32:
      return "@i4:" + std::to_string(v.int32());
    case Kind::Double:
      // Seventeen significant digits are enough to read back the same double.
      std::snprintf(buf, sizeof buf, "@r8:%.17g", v.dbl());
      return buf;
    case Kind::Currency: {
      int64_t s = v.currency().scaled;
      // Negated as unsigned, because the magnitude of the smallest int64_t doesn't fit in the
      // signed type.
      uint64_t mag = s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
      std::snprintf(buf, sizeof buf, "@cy:%s%" PRIu64 ".%04" PRIu64, s < 0 ? "-" : "", mag / 10000,
                    mag % 10000);
      // The amount is held in ten-thousandths: -12500 prints as -1.2500 and is trimmed to -1.25,
      // while 20000 ends as 2. The point stops the loop before it reaches the whole part.
      std::string out = buf;
      while (out.back() == '0') out.pop_back();
      if (out.back() == '.') out.pop_back();
      return out;
    }
    case Kind::Date: {
      CivilTime t;
      if (!ToCivil(v.date(), &t)) {
        std::snprintf(buf, sizeof buf, "@date:%.17g", v.date().days);
        return buf;
      }
      int n = std::snprintf(buf, sizeof buf, "@date:%04d-%02d-%02d", t.year, t.month, t.day);
      // n is the length of the date part, so the time is appended right after it; midnight is left
      // out.
      if (t.hour || t.minute || t.second)
        std::snprintf(buf + n, sizeof buf - n, "T%02d:%02d:%02d", t.hour, t.minute, t.second);
      return buf;
    }
    case Kind::Text:
      return ToUtf8(v.text());
    case Kind::Bool:
      return v.boolean() ? "@bool:true" : "@bool:false";
    case Kind::Object:
      return "@object";
    case Kind::ByRef:
      return v.target() ? Describe(*v.target()) : "@ref:null";
  }
  return "@?";
}

}  // namespace gatekin
