// ComponentError: the one failure that ends a call of the component.
#ifndef GATEKIN_ERROR_H_
#define GATEKIN_ERROR_H_

#include <cstdint>
#include <exception>
#include <string>

#include "gatekin/export.h"

namespace gatekin {

// Failure numbers the component itself raises.
enum ErrorNumber : int32_t {
  kInvalidProcedureCall = 5,
  kOverflow = 6,
  kSubscriptOutOfRange = 9,
  kTypeMismatch = 13,
  kInternalError = 51,  // a failure of the component's own, never of the input
  kInvalidUseOfNull = 94,
  kNoSuchMethod = 438,
  kWrongArgumentCount = 450,
  kNoCurrentRecord = 3021,
  kItemNotFound = 3265,
};

// Failure numbers of the data interface: a failure that the driver reports
// carries one of these, chosen by its SQLSTATE. Hosts compare against them,
// some as the HRESULT in the comment, so their values never change.
enum DataFailure : int32_t {
  // 0x80004005: cannot connect, login refused, no such data source or
  // driver, and any failure not named below.
  kUnspecifiedFailure = -2147467259,
  kTableNotFound = -2147217865,        // 0x80040E37: table or view not found
  kStatementError = -2147217900,       // 0x80040E14: any other statement error
  kConstraintViolation = -2147217873,  // 0x80040E2F: key or constraint violated
  kNumericOutOfRange = -2147217833,    // 0x80040E57: numeric value out of range
  kDataError = -2147217913,            // 0x80040E07: any other data error
  // 0x80040E38: the data source gave up a transaction because another one
  // changed the same rows (a serialization failure, a deadlock, a cluster's
  // certification conflict); the component tries such a call again a few
  // times before it fails with this number.
  kWriteConflict = -2147217864,
  // 0x80040E09: the data source takes no writes (a read-only server or
  // standby, a read-only transaction).
  kReadOnly = -2147217911,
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
