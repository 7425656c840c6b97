/*
 * Builds the component's errors and keeps the latest one answered on each thread. An error made
 * from a number alone takes its text from a fixed table; the other constructors take the caller's
 * text, one of them with an SQLSTATE and a native code. Answered copies an error into a
 * thread-local slot and returns its number, and TakeAnswered, called on the same thread, collects
 * the whole error.
 */
#include "gatekin/error.h"

#include <utility>

#include "foundation/answered.h"

namespace gatekin {

namespace {
struct Standard {
  int32_t number;
  const char* description;
};
// The automation runtime's own descriptions, which hosts already know.
constexpr Standard kStandard[] = {
    {kInvalidProcedureCall, "Invalid procedure call or argument"},
    {kOverflow, "Overflow"},
    {kSubscriptOutOfRange, "Subscript out of range"},
    {kTypeMismatch, "Type mismatch"},
    {kInternalError, "Internal error"},
    {kInvalidUseOfNull, "Invalid use of Null"},
    {kNoSuchMethod, "Object doesn't support this property or method"},
    {kWrongArgumentCount, "Wrong number of arguments or invalid property assignment"},
    {kNoCurrentRecord,
     "Either BOF or EOF is True, or the current record has been deleted. Requested operation "
     "requires a current record."},
    {kItemNotFound,
     "Item cannot be found in the collection corresponding to the requested name or ordinal."},
};
}  // namespace

// A number outside the table gives an empty string, not null, so the result can go straight into a
// std::string.
const char* StandardDescription(int32_t number) {
  for (const Standard& s : kStandard)
    if (s.number == number) return s.description;
  return "";
}

ComponentError::ComponentError(int32_t number)
    : ComponentError(number, StandardDescription(number)) {}

ComponentError::ComponentError(int32_t number, std::string description)
    : number_(number), description_(std::move(description)) {}

ComponentError::ComponentError(int32_t number, std::string description, std::string sqlstate,
                               int32_t native_code)
    : number_(number),
      description_(std::move(description)),
      sqlstate_(std::move(sqlstate)),
      native_code_(native_code) {}

namespace {
thread_local std::optional<ComponentError> answered;
}  // namespace

int32_t Answered(const ComponentError& e) {
  answered = e;
  return e.number();
}

// Empties the slot as it reads it: a second call with no Answered between gives nullopt.
std::optional<ComponentError> TakeAnswered() { return std::exchange(answered, std::nullopt); }

}  // namespace gatekin
