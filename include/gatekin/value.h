// Automation values: the kinds of value that a host hands the component and
// that the component hands back.
#ifndef GATEKIN_VALUE_H_
#define GATEKIN_VALUE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "gatekin/export.h"

namespace gatekin {

class Value;

// An object reference. The component only ever asks an object for its default
// value; DefaultValue() may throw ComponentError.
class GATEKIN_EXPORT Object {
 public:
  virtual ~Object() = default;
  virtual Value DefaultValue() const = 0;
};

// Currency: a fixed-point number, the value times kScale (four fraction digits).
struct Currency {
  static constexpr int64_t kScale = 10000;
  int64_t scaled = 0;
  friend bool operator==(Currency, Currency) = default;
};

// Date: days since 30 December 1899; the fraction is the time of day. Before
// that day the whole part counts back and the fraction still counts forward
// (-1.25 is 29 December 1899, 06:00).
struct Date {
  double days = 0;
  friend bool operator==(Date, Date) = default;
};

enum class Kind { Empty, Null, Int16, Int32, Double, Currency, Date, Text, Bool, Object, ByRef };

// One automation value. Copying copies the value; a ByRef value copies the
// reference, not what it points at, and never owns its target.
class GATEKIN_EXPORT Value {
 public:
  Value() = default;  // Empty
  Value(int16_t v) : data_(v) {}
  Value(int32_t v) : data_(v) {}
  Value(double v) : data_(v) {}
  Value(Currency v) : data_(v) {}
  Value(Date v) : data_(v) {}
  Value(bool v) : data_(v) {}
  Value(std::u16string v) : data_(std::move(v)) {}
  Value(std::u16string_view v) : data_(std::u16string(v)) {}
  Value(const char16_t* v) : data_(std::u16string(v)) {}
  // Text from UTF-8. Throws ComponentError 5 (invalid procedure call or
  // argument) for bytes that are not UTF-8, since replacing them would make
  // two different inputs one text.
  Value(std::string_view utf8);
  Value(const char* utf8) : Value(std::string_view(utf8)) {}
  Value(const std::string& utf8) : Value(std::string_view(utf8)) {}
  Value(std::u8string_view utf8);
  Value(const char8_t* utf8) : Value(std::u8string_view(utf8)) {}
  Value(const std::u8string& utf8) : Value(std::u8string_view(utf8)) {}
  // Any other pointer (wchar_t, char32_t, void, ...) would otherwise turn
  // into Bool. The text pointers above take a pointer to changeable text too
  // (argv[1]), which this one would otherwise catch first.
  template <typename T>
    requires(!std::is_same_v<std::remove_cv_t<T>, char> &&
             !std::is_same_v<std::remove_cv_t<T>, char8_t> &&
             !std::is_same_v<std::remove_cv_t<T>, char16_t>)
  Value(T*) = delete;
  Value(std::shared_ptr<const Object> v) : data_(std::move(v)) {}

  static Value Null() { return Value(NullTag{}); }
  // A reference to a value owned by the caller, which must outlive this one.
  static Value Ref(Value* target) { return Value(target); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_empty() const { return kind() == Kind::Empty; }
  bool is_null() const { return kind() == Kind::Null; }

  // Accessors for the kind at hand; calling one for another kind is a
  // programming error (std::bad_variant_access).
  int16_t int16() const { return std::get<int16_t>(data_); }
  int32_t int32() const { return std::get<int32_t>(data_); }
  double dbl() const { return std::get<double>(data_); }
  Currency currency() const { return std::get<Currency>(data_); }
  Date date() const { return std::get<Date>(data_); }
  bool boolean() const { return std::get<bool>(data_); }
  const std::u16string& text() const { return std::get<std::u16string>(data_); }
  const std::shared_ptr<const Object>& object() const {
    return std::get<std::shared_ptr<const Object>>(data_);
  }
  Value* target() const { return std::get<Value*>(data_); }

  // The plain value this one stands for: follows ByRef targets and object
  // default values. Throws ComponentError 13 for a null reference, and for a
  // chain longer than kMaxIndirections, which can only be a cycle.
  Value Plain() const;
  static constexpr int kMaxIndirections = 64;

  // Same kind and same contents (ByRef: the same target; Object: the same object).
  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  struct NullTag {
    friend bool operator==(NullTag, NullTag) { return true; }
  };
  explicit Value(NullTag t) : data_(t) {}
  explicit Value(Value* t) : data_(t) {}

  std::variant<std::monostate, NullTag, int16_t, int32_t, double, Currency, Date, std::u16string,
               bool, std::shared_ptr<const Object>, Value*>
      data_;
};

// UTF-16 to UTF-8 and back; unpaired surrogates and invalid bytes become
// U+FFFD. For text from outside, use Value's constructor, which refuses them.
GATEKIN_EXPORT std::string ToUtf8(std::u16string_view text);
GATEKIN_EXPORT std::u16string FromUtf8(std::string_view text);

// The value as the host program writes it: text as it is, every other kind in
// its typed form ("@i2:-1", "@null", "@empty", "@date:2026-12-22T10:00:00").
GATEKIN_EXPORT std::string Describe(const Value& v);

}  // namespace gatekin

#endif  // GATEKIN_VALUE_H_
