// The method table of Validate and late-bound dispatch over it. The host
// program and the automation adapter both call through here.
#ifndef GATEKIN_DISPATCH_METHODS_H_
#define GATEKIN_DISPATCH_METHODS_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "gatekin/validate.h"
#include "gatekin/value.h"

namespace gatekin {

enum class ResultKind { kText, kValue };
enum class ParamKind {
  kValue,  // a by-reference automation value
  kInt16,  // a by-reference 16-bit signed integer
};

struct ParamInfo {
  std::string_view name;
  ParamKind kind = ParamKind::kValue;
  bool written = false;  // the method writes its answer into this argument
};

struct MethodInfo {
  std::string_view name;
  int32_t dispid;
  std::span<const ParamInfo> params;
  ResultKind result;
  // Calls the method with exactly params.size() arguments.
  Value (*invoke)(Validate& self, std::span<Value> args);
  // The method answers some failures instead of raising them: a decimal
  // number as its text result, or an Int32 value as its value result.
  bool answers_failure = false;
};

// All 18 methods, in interface order (DISPID 0x60030000 upwards).
std::span<const MethodInfo> Methods();

// nullptr when no method has that name (compared without regard to case) or DISPID.
const MethodInfo* FindMethod(std::string_view name);
const MethodInfo* FindMethod(int32_t dispid);

// Calls a method late bound. A text result comes back as a Text value; a
// written argument is stored into args (through a ByRef value, into its
// target). Throws ComponentError 438 for an unknown name and 450 for a wrong
// number of arguments, both before the method runs; a 16-bit parameter is
// converted with AsInt16 first.
Value Invoke(Validate& self, std::string_view name, std::span<Value> args);
Value Invoke(Validate& self, const MethodInfo& method, std::span<Value> args);

}  // namespace gatekin

#endif  // GATEKIN_DISPATCH_METHODS_H_
