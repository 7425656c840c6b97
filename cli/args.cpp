/*
 * Turns the words of a command line into what a method call needs: a MethodInfo from the method
 * table and a vector of Value. ReadArguments checks the count, then asks a reader for each value
 * in turn; ParseArg can serve as that reader, handing the typed @ forms to ParseTyped and @- to
 * ReadLine. The number and date readers give nullopt for text that does not fit, and ParseTyped
 * turns that into a ComponentError. Errors of single values carry no standard text, as
 * ReadArguments adds it together with the argument's place and name.
 */
#include "cli/args.h"

#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <limits>
#include <optional>
#include <system_error>

#include "foundation/ascii.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/locale.h"

namespace gatekin::cli {

namespace {

constexpr const char* kBadArgumentText = "Invalid procedure call or argument";

// The whole of `text` as a number in C syntax, or nullopt (out of range too).
template <typename T>
std::optional<T> ReadWhole(std::string_view text, int base = 10) {
  T out{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
  // The test of ptr refuses trailing characters: "12x" reads as 12 and stops at the x, short of
  // end. A number too large for T comes back as an error in ec, not as a wrapped value.
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

std::optional<double> ReadDouble(std::string_view text) {
  double out = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return out;
}

bool AllDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// Currency read exactly: an optional minus sign, digits, and up to four
// fraction digits after a '.'; nullopt beyond the range of int64 / kScale.
std::optional<Currency> ReadCurrency(std::string_view s) {
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  // Each side of a point needs a digit, so ".5", "5." and "-" are refused; a fifth fraction digit
  // is refused rather than rounded.
  if (!AllDigits(whole) || (dot != std::string_view::npos && !AllDigits(fraction)) ||
      fraction.size() > 4)
    return std::nullopt;
  constexpr uint64_t kMaxWhole = std::numeric_limits<int64_t>::max() / Currency::kScale;
  uint64_t magnitude = 0;
  for (char c : whole) {
    magnitude = magnitude * 10 + (c - '0');
    // The whole part may pass kMaxWhole by one here, as the exact range test comes at the end.
    // Stopping at once keeps the next step and the scaling within 64 bits, however many digits
    // follow.
    if (magnitude > kMaxWhole + 1) return std::nullopt;
  }
  magnitude *= Currency::kScale;
  // The first fraction digit is worth a tenth of kScale and each further one a tenth of that: with
  // a scale of 10000, "12.34" gives 120000 + 3 * 1000 + 4 * 100 = 123400.
  uint64_t unit = Currency::kScale / 10;
  for (char c : fraction) {
    magnitude += (c - '0') * unit;
    unit /= 10;
  }
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // A negative amount may be one unit larger, as int64 reaches one further below zero than above
  // it: -922337203685477.5808 reads, the same amount without its sign does not.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  // Negating as unsigned reaches int64's minimum without overflow.
  return Currency{static_cast<int64_t>(negative ? 0 - magnitude : magnitude)};
}

// YYYY-MM-DD[THH:MM[:SS]], a real day of years 100 to 9999 (the range in
// which dates are written back).
std::optional<Date> ReadDate(std::string_view s) {
  // AllDigits is asked first because ReadWhole takes a minus sign: without it, "-1" in the place
  // of the month would reach the checks below as a number.
  auto field = [&s](size_t pos, size_t width) -> std::optional<int> {
    if (pos + width > s.size() || !AllDigits(s.substr(pos, width))) return std::nullopt;
    return ReadWhole<int>(s.substr(pos, width));
  };
  // The lengths are those of a day alone, with minutes and with seconds. After this test the fixed
  // positions below lie within the text.
  if (s.size() != 10 && s.size() != 16 && s.size() != 19) return std::nullopt;
  if (s[4] != '-' || s[7] != '-') return std::nullopt;
  if (s.size() >= 16 && (s[10] != 'T' || s[13] != ':')) return std::nullopt;
  if (s.size() == 19 && s[16] != ':') return std::nullopt;
  CivilTime t;
  auto year = field(0, 4), month = field(5, 2), day = field(8, 2);
  if (!year || !month || !day) return std::nullopt;
  t.year = *year, t.month = *month, t.day = *day;
  if (s.size() >= 16) {
    auto hour = field(11, 2), minute = field(14, 2);
    if (!hour || !minute) return std::nullopt;
    t.hour = *hour, t.minute = *minute;
  }
  if (s.size() == 19) {
    auto second = field(17, 2);
    if (!second) return std::nullopt;
    t.second = *second;
  }
  if (t.year < 100 || !IsRealDay(t.year, t.month, t.day) || t.hour > 23 || t.minute > 59 ||
      t.second > 59)
    return std::nullopt;
  return FromCivil(t);
}

ComponentError NotA(std::string_view what) {
  // No standard text here: ReadArguments passes the error through Refusal, which would otherwise
  // put that text in twice.
  return ComponentError(kBadArgument, "not " + std::string(what));
}

// Text as it is, once it is known to be UTF-8: the place of a bad byte in
// the argument as given (after `skipped` bytes of @ form) says where to look
// without repeating what may be a password.
Value Utf8Text(std::string_view text, std::string_view what, size_t skipped = 0) {
  // IsUtf8 counts from 0, the message from 1. For "@@" followed by a bad byte, one byte is skipped
  // and bad is 1, so the message says byte 3, its place in the argument.
  size_t bad = 0;
  if (!IsUtf8(text, &bad))
    throw ComponentError(kBadArgument, std::string(what) + " is not UTF-8: byte " +
                                           std::to_string(skipped + bad + 1) +
                                           " is not part of a character");
  return Value(text);
}

// The method name nearest to `name`, when it is near enough to be what was meant.
std::string_view NearestMethod(std::string_view name) {
  std::vector<std::string_view> names;
  for (const MethodInfo& m : Methods()) names.push_back(m.name);
  return NearestName(name, names);
}

}  // namespace

bool IsUtf8(std::string_view text, size_t* bad) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // The lead byte gives the length. 0x80 to 0xBF only continue a character, 0xC0 and 0xC1 could
    // only begin overlong forms, and from 0xF5 on the value would pass U+10FFFF, so all these get
    // length 0.
    const size_t length = lead < 0x80                   ? 1
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4
                                                        : 0;
    bool valid = length > 0 && i + length <= text.size();
    for (size_t k = 1; valid && k < length; ++k) valid = (byte(i + k) & 0xC0) == 0x80;
    // The second byte rules out overlong forms, surrogates and past U+10FFFF.
    if (valid && length > 2) {
      const unsigned char second = byte(i + 1);
      // For example, E0 80 80 would be a long form of U+0000 and ED A0 80 the surrogate U+D800;
      // both have well-formed continuation bytes and fail only here.
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0) &&
              !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (!valid) {
      // This is the offset of the lead byte, even when a later byte of the sequence is the wrong
      // one.
      if (bad != nullptr) *bad = i;
      return false;
    }
    i += length;
  }
  return true;
}

ComponentError Refusal(int32_t number, std::string_view detail) {
  std::string text = number == kBadArgument ? kBadArgumentText : StandardDescription(number);
  return ComponentError(number, text + ": " + std::string(detail));
}

void RefusePasswordArgument(std::string_view pwd, bool allowed) {
  if (pwd.empty() || pwd == "@-" || allowed) return;
  throw Refusal(kBadArgument,
                "--pwd: a password on the command line is seen by every user in the process "
                "list; give --pwd @- and type it on standard input, or add "
                "--allow-password-argument to insist");
}

const MethodInfo& ResolveMethod(int64_t dispid) {
  const MethodInfo* m = nullptr;
  // Without the range test the cast would drop the high bits, and 4294967297 would be looked up as
  // DISPID 1.
  if (dispid >= std::numeric_limits<int32_t>::min() &&
      dispid <= std::numeric_limits<int32_t>::max())
    m = FindMethod(static_cast<int32_t>(dispid));
  if (m == nullptr) {
    char buf[40];
    if (dispid >= std::numeric_limits<int32_t>::min() && dispid <= 0xFFFFFFFF)
      std::snprintf(buf, sizeof buf, "DISPID 0x%08X", static_cast<unsigned>(dispid));
    else
      std::snprintf(buf, sizeof buf, "DISPID %lld", static_cast<long long>(dispid));
    throw Refusal(kNoSuchMethod, buf);
  }
  return *m;
}

const MethodInfo& ResolveMethod(std::string_view name_or_dispid) {
  std::string_view s = name_or_dispid;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    // Hexadecimal is read as unsigned, so that a negative DISPID can be given as its bit pattern:
    // 0xFFFFFFFF becomes -1. The conditional has the type int64_t, which picks the overload for
    // numbers. Text that is not hexadecimal after the 0x goes on to the look-up by name.
    if (auto hex = ReadWhole<uint64_t>(s.substr(2), 16))
      return ResolveMethod(*hex <= 0xFFFFFFFF ? static_cast<int32_t>(static_cast<uint32_t>(*hex))
                                              : static_cast<int64_t>(*hex));
  } else if (AllDigits(s.substr(s.starts_with('-') ? 1 : 0))) {
    // The digits are already checked, so a failed read means a number beyond 64 bits. The largest
    // int64 takes its place, lies outside the range of a DISPID and so ends in the refusal.
    auto decimal = ReadWhole<int64_t>(s);
    return ResolveMethod(decimal.value_or(std::numeric_limits<int64_t>::max()));
  }
  const MethodInfo* m = FindMethod(s);
  if (m == nullptr) {
    std::string_view nearest = NearestMethod(s);
    throw Refusal(kNoSuchMethod, std::string(s) + (nearest.empty() ? "" : "; did you mean ") +
                                     std::string(nearest) + (nearest.empty() ? "" : "?"));
  }
  return *m;
}

Value ParseTyped(std::string_view kind, std::string_view text) {
  if (kind == "i2") {
    if (auto n = ReadWhole<int16_t>(text)) return *n;
    throw NotA("an i2 value: a whole number from -32768 to 32767");
  }
  if (kind == "i4") {
    if (auto n = ReadWhole<int32_t>(text)) return *n;
    throw NotA("an i4 value: a whole number from -2147483648 to 2147483647");
  }
  if (kind == "r8") {
    if (auto d = ReadDouble(text)) return *d;
    throw NotA("an r8 value: a number such as -2.5 or 1e-3, with a '.' for the decimal point");
  }
  if (kind == "cy") {
    if (auto c = ReadCurrency(text)) return *c;
    throw NotA("a cy value: a decimal with up to 4 fraction digits, within +-922337203685477.5807");
  }
  if (kind == "date") {
    if (auto d = ReadDate(text)) return *d;
    throw NotA("a date value: YYYY-MM-DD[THH:MM[:SS]], a real day of years 0100 to 9999");
  }
  if (kind == "bool") {
    if (text == "true") return true;
    if (text == "false") return false;
    throw NotA("a bool value: true or false");
  }
  if (kind == "text") return Utf8Text(text, "the text");
  throw NotA("a known type: empty, i2, i4, r8, cy, date, bool or text");
}

bool ReadLine(std::istream& in, std::string_view prompt, std::string& line) {
  // All three conditions must hold before the terminal is touched: a pipe or a file has no echo to
  // turn off, and without the saved settings there would be nothing to put back.
  termios saved{};
  const bool terminal =
      &in == &std::cin && isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  // Echo goes off before the prompt shows, and nothing typed is discarded:
  // what is typed after the prompt, or ahead for the next @-, is read.
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::cerr << prompt << ": " << std::flush;
  }
  const bool read = static_cast<bool>(std::getline(in, line));
  if (terminal) {
    // Done before the result is looked at, so that the end of input does not leave the echo off.
    // The Enter key was not echoed either, hence the line break.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << '\n';
  }
  if (read && line.ends_with('\r')) line.pop_back();
  return read;
}

Value ParseArg(std::string_view arg, std::istream& in, std::string_view prompt) {
  if (!arg.starts_with('@')) return Utf8Text(arg, "the text");
  std::string_view rest = arg.substr(1);
  if (rest.starts_with('@')) return Utf8Text(rest, "the text", 1);
  if (rest == "empty") return Value();
  if (rest == "null") return Value::Null();
  if (rest == "-") {
    std::string line;
    if (!ReadLine(in, prompt, line))
      throw ComponentError(kBadArgument, "@- found no line left on standard input");
    return Utf8Text(line, "the line read for @-");
  }
  // Only the first colon divides kind from value, so the second one in "@date:2024-01-02T10:30"
  // stays with the value. Without a colon, kind is the whole rest, and "@i2" is refused below.
  size_t colon = rest.find(':');
  std::string_view kind = rest.substr(0, colon);
  if (colon != std::string_view::npos && kind != "text") {
    for (std::string_view known : {"i2", "i4", "r8", "cy", "date", "bool"})
      if (kind == known) return ParseTyped(kind, rest.substr(colon + 1));
  }
  throw NotA(
      "a value: an argument that begins with @ is @empty, @null, @i2:, @i4:, @r8:, @cy:, "
      "@date:, @bool: or @-; write @@ for text that begins with @");
}

std::vector<Value> ReadArguments(const MethodInfo& method, size_t count,
                                 const std::function<Value(size_t)>& read) {
  if (count != method.params.size()) {
    std::string names;
    for (const ParamInfo& p : method.params)
      names += (names.empty() ? "" : ", ") + std::string(p.name);
    throw Refusal(kWrongArgumentCount, std::string(method.name) + " takes " +
                                           std::to_string(method.params.size()) + " (" + names +
                                           "), got " + std::to_string(count));
  }
  std::vector<Value> args;
  args.reserve(count);
  // The order matters when several arguments are @-, as each takes the next line of the stream.
  for (size_t i = 0; i < count; ++i) {
    try {
      args.push_back(read(i));
    } catch (const ComponentError& e) {
      // The number of the failure is kept and only the text is rebuilt, as in "Invalid procedure
      // call or argument: argument 1 (name): not a bool value: true or false".
      throw ArgumentError(
          Refusal(e.number(), "argument " + std::to_string(i + 1) + " (" +
                                  std::string(method.params[i].name) + "): " + e.description()),
          i + 1, method.params[i].name);
    }
  }
  return args;
}

void CheckInt16Arguments(const MethodInfo& method, const std::vector<Value>& args) {
  for (size_t i = 0; i < args.size() && i < method.params.size(); ++i) {
    if (method.params[i].kind != ParamKind::kInt16) continue;
    try {
      // Only a failure matters here; the converted number is dropped and args stay as they are.
      AsInt16(args[i]);
    } catch (const ComponentError& e) {
      throw ArgumentError(e, i + 1, method.params[i].name);
    }
  }
}

bool AnsweredFailure(const MethodInfo& method, const Value& result, int32_t* number) {
  if (!method.answers_failure) return false;
  std::optional<int32_t> n;
  if (result.kind() == Kind::Int32) {
    n = result.int32();
  } else if (result.kind() == Kind::Text) {
    // Only the plain decimal form that the methods write: no sign but '-'.
    std::string text = ToUtf8(result.text());
    if (AllDigits(std::string_view(text).substr(text.starts_with('-') ? 1 : 0)))
      n = ReadWhole<int32_t>(text);
  }
  // *number is written only when the answer is true. Text beyond int32, such as "2147483648",
  // leaves n empty and counts as an ordinary result.
  if (n) *number = *n;
  return n.has_value();
}

}  // namespace gatekin::cli
