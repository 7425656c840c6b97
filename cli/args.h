// How the host program reads a call: the method by name or DISPID, and each
// argument in the @ syntax. Every refusal is a ComponentError thrown before the
// method runs (438 no such method, 450 wrong count, kBadArgument a value that
// does not read); its description says what is wrong, never an argument's value.
#ifndef GATEKIN_CLI_ARGS_H_
#define GATEKIN_CLI_ARGS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/methods.h"
#include "gatekin/error.h"
#include "gatekin/value.h"

namespace gatekin::cli {

// The automation runtime's number for an argument that cannot be used. A
// method raises it too (PasswordExpiry, for a date outside the years 100 to
// 9999), so a host tells a refused request by how the program reports the
// refusal ("refused" in JSON, its exit status), not by this number.
inline constexpr int32_t kBadArgument = kInvalidProcedureCall;

// A refusal: number, and its standard description followed by ": detail".
ComponentError Refusal(int32_t number, std::string_view detail);

// Throws the refusal of a --pwd given on the command line, where every user
// sees it in the process list, unless it is empty, "@-" or allowed
// (--allow-password-argument).
void RefusePasswordArgument(std::string_view pwd, bool allowed);

// A ComponentError that came from one argument: its position (from 1) and
// the name of its parameter in the method table.
class ArgumentError : public ComponentError {
 public:
  ArgumentError(const ComponentError& e, size_t position, std::string_view parameter)
      : ComponentError(e), position_(position), parameter_(parameter) {}
  size_t position() const { return position_; }
  std::string_view parameter() const { return parameter_; }

 private:
  size_t position_;
  std::string_view parameter_;  // points into the method table
};

// Whether `text` is UTF-8 throughout (no overlong forms, surrogates or values
// past U+10FFFF); if not, *bad gets the offset of the first byte that is not
// part of a character.
bool IsUtf8(std::string_view text, size_t* bad = nullptr);

// A method by name (any case) or by DISPID: "0x60030002" or decimal text.
// Throws ComponentError 438 when there is none, naming the closest method
// name when a misspelling is likely.
const MethodInfo& ResolveMethod(std::string_view name_or_dispid);
const MethodInfo& ResolveMethod(int64_t dispid);

// One argument: plain text, or @empty, @null, @i2:N, @i4:N, @r8:X, @cy:X,
// @date:YYYY-MM-DD[THH:MM[:SS]], @bool:true|false, @- (the next line of `in`,
// without its line end) or @@... (text beginning with @). Numbers in C syntax.
// Throws ComponentError kBadArgument, also for text (or a line) that is not
// UTF-8, so that distinct bytes never become one password.
// When `in` is the standard input and a terminal, @- shows "prompt: " on
// stderr and reads without echo (see ReadLine).
Value ParseArg(std::string_view arg, std::istream& in, std::string_view prompt = "@-");

// The next line of `in` without its line end ("\r\n" too), or false at the end
// of input. When `in` is the standard input and that is a terminal, "prompt: "
// goes to stderr first and the typing is not echoed, so that a password typed
// there stays off the screen.
bool ReadLine(std::istream& in, std::string_view prompt, std::string& line);

// A value of kind i2, i4, r8, cy, date, bool or text from the text that
// follows "@kind:" in ParseArg. Throws ComponentError kBadArgument.
Value ParseTyped(std::string_view kind, std::string_view text);

// The `count` arguments of `method`, argument i as read(i) gives it, in order.
// Throws 450 for a count that does not fit, before reading any; a refusal from
// read(i) comes back as an ArgumentError whose description names the argument
// ("argument 3 (sPWD): ...").
std::vector<Value> ReadArguments(const MethodInfo& method, size_t count,
                                 const std::function<Value(size_t)>& read);

// Converts the 16-bit parameters of `method` as Invoke will, so that their
// failure (6, 13, 94) is thrown as an ArgumentError naming the argument; the
// description stays the component's own.
void CheckInt16Arguments(const MethodInfo& method, const std::vector<Value>& args);

// Whether `result`, the answer of `method`, is one of its answered failure
// numbers (methods with answers_failure only); its number goes to *number.
bool AnsweredFailure(const MethodInfo& method, const Value& result, int32_t* number);

}  // namespace gatekin::cli

#endif  // GATEKIN_CLI_ARGS_H_
