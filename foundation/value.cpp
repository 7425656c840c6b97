/*
 * Builds text Values from UTF-8, follows references and objects down to a plain value, converts
 * between UTF-8 and UTF-16, and writes a Value in the @ notation. Both decoding functions share
 * one decoder: FromUtf8 keeps its replacement characters, while FromUtf8Exactly turns its flag
 * into nullopt, which the Value constructors turn into an error. In the other direction, Describe
 * passes text through ToUtf8.
 */
#include "gatekin/value.h"

#include <cinttypes>
#include <cstdio>

#include "foundation/conversions.h"
#include "foundation/locale.h"
#include "gatekin/error.h"

namespace gatekin {

namespace {

std::u16string StrictFromUtf8(std::string_view text) {
  std::optional<std::u16string> wide = FromUtf8Exactly(text);
  if (!wide)
    throw ComponentError(kInvalidProcedureCall, "Text that is not UTF-8 cannot be a Value.");
  return std::move(*wide);
}

}  // namespace

Value::Value(std::string_view utf8) : data_(StrictFromUtf8(utf8)) {}
Value::Value(std::u8string_view utf8)
    : Value(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size())) {}

// Follows one reference or default value per turn and returns a copy, so the result outlives held.
// At most kMaxIndirections steps are taken, so references that form a cycle end in kTypeMismatch,
// as do a null reference and an empty object pointer.
Value Value::Plain() const {
  const Value* v = this;
  Value held;  // keeps an object's default value alive while we look at it
  for (int followed = 0;; ++followed) {
    if (v->kind() != Kind::ByRef && v->kind() != Kind::Object) return *v;
    if (followed == kMaxIndirections) throw ComponentError(kTypeMismatch);
    switch (v->kind()) {
      case Kind::ByRef:
        if (v->target() == nullptr) throw ComponentError(kTypeMismatch);
        v = v->target();
        break;
      case Kind::Object: {
        if (!v->object()) throw ComponentError(kTypeMismatch);
        // The object may itself live in held, so its default value is completed in a separate
        // variable before held is overwritten.
        Value next = v->object()->DefaultValue();
        held = std::move(next);
        v = &held;
        break;
      }
      default:
        break;
    }
  }
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The ++i consumes the low
      // surrogate, which would otherwise be read again as unpaired.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // an unpaired surrogate
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The shift binds tighter than the |: U+00E9 gives C3, then A9.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

namespace {

// UTF-8 to UTF-16; each byte sequence that is not UTF-8 becomes U+FFFD and
// clears *whole.
std::u16string DecodeUtf8(std::string_view text, bool* whole) {
  *whole = true;
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // C0 and C1 could only start overlong forms, and F5 and above would pass U+10FFFF; these and
    // stray continuation bytes get length 0.
    int length = lead < 0x80                   ? 1
                 : lead >= 0xC2 && lead < 0xE0 ? 2
                 : lead >= 0xE0 && lead < 0xF0 ? 3
                 : lead >= 0xF0 && lead < 0xF5 ? 4
                                               : 0;
    uint32_t c = length == 1   ? lead
                 : length == 2 ? lead & 0x1F
                 : length == 3 ? lead & 0x0F
                               : lead & 0x07;
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      valid = (byte(i + k) & 0xC0) == 0x80;
      c = c << 6 | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (valid && ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
                  (length == 4 && (c < 0x10000 || c > 0x10FFFF))))
      valid = false;
    if (!valid) {
      *whole = false;
      // One U+FFFD stands for the lead and the continuation bytes that belong to it: E2 82 41
      // gives U+FFFD and "A". With length 0 only the one byte is skipped.
      out += u'\uFFFD';
      ++i;
      while (i < text.size() && (byte(i) & 0xC0) == 0x80 && length > 1) ++i, --length;
      continue;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += length;
  }
  return out;
}

}  // namespace

std::u16string FromUtf8(std::string_view text) {
  bool whole = true;
  return DecodeUtf8(text, &whole);
}

// Judges by the flag, not by looking for U+FFFD in the result, so a correctly encoded U+FFFD (EF
// BF BD) is accepted.
std::optional<std::u16string> FromUtf8Exactly(std::string_view text) {
  bool whole = true;
  std::u16string out = DecodeUtf8(text, &whole);
  if (!whole) return std::nullopt;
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
      // 17 significant digits are enough to tell any two doubles apart.
      std::snprintf(buf, sizeof buf, "@r8:%.17g", v.dbl());
      return buf;
    case Kind::Currency: {
      int64_t s = v.currency().scaled;
      // Negated as unsigned, because the lowest int64_t has no positive counterpart.
      uint64_t mag = s < 0 ? 0 - static_cast<uint64_t>(s) : static_cast<uint64_t>(s);
      std::snprintf(buf, sizeof buf, "@cy:%s%" PRIu64 ".%04" PRIu64, s < 0 ? "-" : "",
                    mag / Currency::kScale, mag % Currency::kScale);
      // Four decimals are always written, so trimming zeros stops at the point at the latest:
      // 100.5000 becomes 100.5, and 100.0000 becomes 100.
      std::string out = buf;
      while (out.back() == '0') out.pop_back();
      if (out.back() == '.') out.pop_back();
      return out;
    }
    case Kind::Date: {
      CivilTime t;
      // A date without a civil form is written as its raw day number.
      if (!ToCivil(v.date(), &t)) {
        std::snprintf(buf, sizeof buf, "@date:%.17g", v.date().days);
        return buf;
      }
      int n = std::snprintf(buf, sizeof buf, "@date:%04d-%02d-%02d", t.year, t.month, t.day);
      // Midnight is written as the date alone; otherwise the time is appended at buf + n, over the
      // terminating null.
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
