// One value of any kind, behind any chain of references and object default
// values, through AsText, AsTextStrict, AsInt16 and AsDouble. Only 6, 13 and
// 94 may come out, and the conversions must agree where the rules tie them:
// AsInt16 is AsDouble rounded, a number written by AsText reads back as itself.
//
// Input: one byte (bits 0-1 the encoding of texts, bit 2 the "," locale), then
// a value: a kind byte and its payload, raw bytes for numbers, a line for text.
#include <cmath>
#include <deque>
#include <memory>

#include "foundation/conversions.h"
#include "fuzz/input.h"

namespace {

using gatekin::Value;
using gatekin::fuzz::Outcome;
using gatekin::fuzz::Try;

class Holder : public gatekin::Object {
 public:
  explicit Holder(Value v) : v_(std::move(v)) {}
  Value DefaultValue() const override { return v_; }

 private:
  Value v_;
};

// An object whose default value is another such object, without end.
class Endless : public gatekin::Object {
 public:
  Value DefaultValue() const override { return Value(std::make_shared<Endless>()); }
};

// References point into `held`, which keeps every value of the chain alive.
Value Read(gatekin::fuzz::Input& in, gatekin::fuzz::Encoding encoding, std::deque<Value>& held,
           int depth) {
  switch (in.Byte() % 14) {
    case 0:
      return Value();
    case 1:
      return Value::Null();
    case 2:
      return in.Raw<int16_t>();
    case 3:
      return in.Raw<int32_t>();
    case 4:
      return in.Raw<double>();
    case 5:
      return gatekin::Currency{in.Raw<int64_t>()};
    case 6:
      return gatekin::Date{in.Raw<double>()};
    case 7:
      return gatekin::fuzz::Decode(in.Line(), encoding);
    case 8:
      return (in.Byte() & 1) != 0;
    case 9:
      if (depth > 100) return Value();
      held.push_back(Read(in, encoding, held, depth + 1));
      return Value::Ref(&held.back());
    case 10:
      return Value::Ref(nullptr);
    case 11:
      if (depth > 100) return Value();
      return Value(std::make_shared<Holder>(Read(in, encoding, held, depth + 1)));
    case 12:
      return Value(std::make_shared<Endless>());
    default: {
      // Two references to each other.
      Value& a = held.emplace_back();
      a = Value::Ref(&held.emplace_back(Value::Ref(&a)));
      return Value::Ref(&a);
    }
  }
}

// Nearest integer, halves to the even one; 6 outside 16 bits.
Outcome<int16_t> Rounded(const Outcome<double>& d) {
  if (!d.value) return {std::nullopt, d.error};
  const double x = *d.value, below = std::floor(x), rest = x - below;
  double r = rest < 0.5                 ? below
             : rest > 0.5               ? below + 1
             : std::fmod(below, 2) == 0 ? below
                                        : below + 1;
  if (!(r >= -32768 && r <= 32767)) return {std::nullopt, gatekin::kOverflow};
  return {static_cast<int16_t>(r), 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gatekin;
  fuzz::Input in(data, size);
  const uint8_t choice = in.Byte();
  fuzz::UseLocale(choice & 4);
  std::deque<Value> held;
  const Value v = Read(in, fuzz::EncodingOf(choice), held, 0);

  const auto plain = Try([&] { return v.Plain(); }, {kTypeMismatch});
  const auto text = Try([&] { return AsText(v); }, {kTypeMismatch});
  const auto strict = Try([&] { return AsTextStrict(v); }, {kTypeMismatch, kInvalidUseOfNull});
  const auto int16 = Try([&] { return AsInt16(v); }, {kOverflow, kTypeMismatch, kInvalidUseOfNull});
  const auto dbl = Try([&] { return AsDouble(v); }, {kOverflow, kTypeMismatch, kInvalidUseOfNull});

  GATEKIN_REQUIRE(text.error == plain.error);
  if (!plain.value) {
    GATEKIN_REQUIRE(strict.error == plain.error && int16.error == plain.error &&
                    dbl.error == plain.error);
    return 0;
  }
  const Value& p = *plain.value;
  GATEKIN_REQUIRE(p.kind() != Kind::ByRef && p.kind() != Kind::Object);
  if (p.is_null()) {
    GATEKIN_REQUIRE(*text.value == u"" && strict.error == kInvalidUseOfNull);
  } else {
    GATEKIN_REQUIRE(strict == text);
  }
  GATEKIN_REQUIRE(int16 == Rounded(dbl));

  // A number's text reads back, in the same locale, as that number.
  const auto reread = [&] { return Value(*text.value); };
  switch (p.kind()) {
    case Kind::Int16:
      GATEKIN_REQUIRE(AsInt16(reread()) == p.int16());
      break;
    case Kind::Int32:
    case Kind::Currency:
      GATEKIN_REQUIRE(Try([&] { return AsInt16(reread()); }, {kOverflow}) == int16);
      break;
    case Kind::Double: {
      const double d = p.dbl();
      // The 15-digit text of the largest doubles rounds past the range.
      if (!std::isfinite(d) || std::fabs(d) >= 1.797693134862315e308) break;
      const std::optional<double> back = ReadNumber(*text.value);
      GATEKIN_REQUIRE(back && std::fabs(*back - d) <= std::fabs(d) * 1e-14);
      GATEKIN_REQUIRE(DoubleText(*back) == *text.value);
      break;
    }
    default:
      break;
  }
  if (p.kind() == Kind::Currency) {
    const double back = AsDouble(reread());
    GATEKIN_REQUIRE(std::fabs(back - *dbl.value) <= std::fabs(back) * 1e-15);
  }
  return 0;
}
