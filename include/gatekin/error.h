// ComponentError: the one failure that ends a call of the component.
#ifndef GATEKIN_ERROR_H_
#define GATEKIN_ERROR_H_

#include <cstdint>
#include <exception>
#include <string>

#include "gatekin/export.h"

namespace gatekin {

// Failure numbers the component itself raises. Data-interface failures carry
// the negative numbers of the data interface instead (see store/).
enum ErrorNumber : int32_t {
  kInvalidProcedureCall = 5,
  kOverflow = 6,
  kSubscriptOutOfRange = 9,
  kTypeMismatch = 13,
  kInvalidUseOfNull = 94,
  kNoSuchMethod = 438,
  kWrongArgumentCount = 450,
  kNoCurrentRecord = 3021,
  kItemNotFound = 3265,
};

// The standard description of one of the numbers above ("Overflow", ...), or
// an empty string for any other number.
GATEKIN_EXPORT const char* StandardDescription(int32_t number);

class GATEKIN_EXPORT ComponentError : public std::exception {
 public:
  // A failure with its standard description.
  explicit ComponentError(int32_t number);
  ComponentError(int32_t number, std::string description);
  // A data-interface failure: the driver's SQLSTATE and native code as well.
  ComponentError(int32_t number, std::string description, std::string sqlstate,
                 int32_t native_code);

  int32_t number() const noexcept { return number_; }
  // UTF-8. Never holds the connection password.
  const std::string& description() const noexcept { return description_; }
  // Empty unless the failure came from the data interface.
  const std::string& sqlstate() const noexcept { return sqlstate_; }
  int32_t native_code() const noexcept { return native_code_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  int32_t number_;
  std::string description_;
  std::string sqlstate_;
  int32_t native_code_ = 0;
};

}  // namespace gatekin

#endif  // GATEKIN_ERROR_H_
