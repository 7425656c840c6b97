// The host program's readers: an argument in the @ syntax, a JSON value, a
// method by name or DISPID. Nothing crashes, a refusal carries only the
// refusal numbers, and what reads writes back to a form that reads as the
// same value: the @ form for every kind but text that begins with @ (which
// the program prints as it is), and JSON for every kind.
//
// Input: one byte (0 an argument, its first line, with the rest as standard
// input; 1 JSON; 2 a method name), then the text.
#include <cmath>
#include <sstream>
#include <string>

#include "cli/args.h"
#include "cli/json_value.h"
#include "fuzz/input.h"

namespace {

using gatekin::Kind;
using gatekin::Value;

// Equal values; a NaN equals a NaN.
bool Same(const Value& a, const Value& b) {
  if (a.kind() == Kind::Double && b.kind() == Kind::Double && std::isnan(a.dbl()))
    return std::isnan(b.dbl());
  return a == b;
}

void CheckJsonRoundTrip(const Value& v) {
  using gatekin::cli::Json;
  const std::string text = gatekin::cli::ValueToJson(v).dump();  // throws on invalid UTF-8
  const Value back = gatekin::cli::ValueFromJson(Json::parse(text));
  GATEKIN_REQUIRE(Same(back, v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace gatekin;
  using gatekin::cli::kBadArgument;
  fuzz::Input in(data, size);
  switch (in.Byte() % 3) {
    case 0: {
      const std::string arg(in.Line());
      std::istringstream standard_input{std::string(in.Rest())};
      const auto read =
          fuzz::Try([&] { return cli::ParseArg(arg, standard_input); }, {kBadArgument});
      if (!read.value) break;
      const Value& v = *read.value;
      const std::string written = Describe(v);
      if (v.kind() != Kind::Text || !written.starts_with('@')) {
        std::istringstream nothing;
        GATEKIN_REQUIRE(Same(cli::ParseArg(written, nothing), v));
      }
      CheckJsonRoundTrip(v);
      break;
    }
    case 1: {
      const cli::Json j = cli::Json::parse(in.Rest(), nullptr, /*allow_exceptions=*/false);
      if (j.is_discarded()) break;
      const auto read = fuzz::Try([&] { return cli::ValueFromJson(j); }, {kBadArgument});
      if (read.value) CheckJsonRoundTrip(*read.value);
      break;
    }
    default: {
      const std::string name(in.Rest());
      const auto method = fuzz::Try([&] { return &cli::ResolveMethod(name); }, {kNoSuchMethod});
      if (method.value) {
        // Every method resolves by its own name and by its DISPID.
        GATEKIN_REQUIRE(&cli::ResolveMethod((*method.value)->name) == *method.value);
        GATEKIN_REQUIRE(&cli::ResolveMethod(std::to_string((*method.value)->dispid)) ==
                        *method.value);
      }
      break;
    }
  }
  return 0;
}
