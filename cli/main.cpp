// gatekin: the host program. Makes late-bound calls of Validate from the
// command line (call), from JSON lines (batch), lists the method table
// (methods) and walks a newcomer through the component (demo).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "cli/demo.h"
#include "cli/doctor.h"
#include "cli/json_value.h"
#include "component/methods.h"
#include "gatekin/error.h"
#include "gatekin/validate.h"
#include "gatekin/value.h"

namespace gatekin::cli {
namespace {

// Exit statuses. kInternal is for a fault of the host program itself, so that
// it is never mistaken for an answer of the component.
enum Status { kAnswered = 0, kFailed = 1, kRefused = 2, kInternal = 3 };

constexpr int32_t kInternalError = 51;  // the automation runtime's "Internal error"

// A method and its arguments, ready to call.
struct Request {
  const MethodInfo* method = nullptr;
  std::vector<Value> args;
};

// How one request ended: the answer and the arguments the method wrote, or
// the failure.
struct Outcome {
  Status status = kAnswered;
  Value result;
  std::vector<std::pair<std::string_view, Value>> written;
  int32_t number = 0;
  std::string description;
};

Outcome Failure(Status status, int32_t number, std::string description) {
  Outcome out;
  out.status = status;
  out.number = number;
  out.description = std::move(description);
  return out;
}

// The one way every request runs. A ComponentError from `prepare` is a
// refusal; one from the method is its failure.
Outcome Run(const std::function<Request()>& prepare) {
  try {
    Request request;
    try {
      request = prepare();
    } catch (const ComponentError& e) {
      return Failure(kRefused, e.number(), e.description());
    }
    Outcome out;
    try {
      Validate component;
      out.result = Invoke(component, *request.method, request.args);
    } catch (const ComponentError& e) {
      return Failure(kFailed, e.number(), e.description());
    }
    for (size_t i = 0; i < request.args.size(); ++i)
      if (request.method->params[i].written)
        out.written.emplace_back(request.method->params[i].name, request.args[i]);
    return out;
  } catch (const std::exception& e) {
    return Failure(kInternal, kInternalError, std::string("Internal error: ") + e.what());
  }
}

Json ToJson(const Outcome& out) {
  if (out.status != kAnswered)
    return Json{{"error", {{"number", out.number}, {"description", out.description}}}};
  Json written = Json::object();
  for (const auto& [name, value] : out.written) written[std::string(name)] = ValueToJson(value);
  return Json{{"result", ValueToJson(out.result)}, {"written", std::move(written)}};
}

void PrintPlain(const Outcome& out) {
  if (out.status != kAnswered) {
    std::cerr << "gatekin: error " << out.number << ": " << out.description << '\n';
    return;
  }
  std::cout << Describe(out.result) << '\n';
  for (const auto& [name, value] : out.written) std::cout << name << '=' << Describe(value) << '\n';
}

int Call(const std::vector<std::string>& words, bool json) {
  if (words.empty()) {
    std::cerr << "gatekin: call needs a METHOD (see gatekin call --help)\n";
    return kRefused;
  }
  Outcome out = Run([&] {
    const MethodInfo& method = ResolveMethod(words[0]);
    return Request{&method, ReadArguments(method, words.size() - 1, [&](size_t i) {
                     return ParseArg(words[i + 1], std::cin);
                   })};
  });
  if (json)
    std::cout << ToJson(out).dump() << '\n';
  else
    PrintPlain(out);
  return out.status;
}

const MethodInfo& JsonMethod(const Json& m) {
  if (m.is_string()) return ResolveMethod(m.get_ref<const std::string&>());
  if (m.is_number_unsigned())  // beyond int64 it is no DISPID either
    return ResolveMethod(static_cast<int64_t>(
        std::min<uint64_t>(m.get<uint64_t>(), std::numeric_limits<int64_t>::max())));
  if (m.is_number_integer()) return ResolveMethod(m.get<int64_t>());
  throw Refusal(kBadArgument, "\"method\" is a method name or a DISPID number");
}

Request JsonRequest(const std::string& line) {
  Json j;
  try {
    j = Json::parse(line);
  } catch (const Json::parse_error& e) {
    // The parser's own message quotes the input, which may hold a password.
    throw Refusal(kBadArgument, "not JSON (syntax error at byte " + std::to_string(e.byte) + ")");
  }
  if (!j.is_object()) throw Refusal(kBadArgument, "a request is a JSON object");
  auto method_field = j.find("method");
  if (method_field == j.end()) throw Refusal(kBadArgument, "the request names no \"method\"");
  const MethodInfo& method = JsonMethod(*method_field);
  static const Json kNoArgs = Json::array();
  auto args_field = j.find("args");
  const Json& args = args_field == j.end() ? kNoArgs : *args_field;
  if (!args.is_array()) throw Refusal(kBadArgument, "\"args\" is an array of values");
  return Request{&method, ReadArguments(method, args.size(),
                                        [&](size_t i) { return ValueFromJson(args[i]); })};
}

// Answers every request, in order, as soon as it is read; a bad line is
// answered with its error like any other. The status tells only whether the
// answers could be written: each answer carries its own error.
int Batch() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::cout << ToJson(Run([&] { return JsonRequest(line); })).dump() << std::endl;
    if (!std::cout) return kInternal;
  }
  return kAnswered;
}

const char* ParamKindName(const ParamInfo& p) {
  return p.kind == ParamKind::kInt16 ? "i2" : "value";
}

int ListMethods(bool json) {
  for (const MethodInfo& m : Methods()) {
    const char* result = m.result == ResultKind::kText ? "text" : "value";
    if (json) {
      Json params = Json::array();
      for (const ParamInfo& p : m.params)
        params.push_back({{"name", p.name}, {"kind", ParamKindName(p)}, {"written", p.written}});
      std::cout << Json{{"dispid", m.dispid},
                        {"name", m.name},
                        {"params", params},
                        {"result", result}}
                       .dump()
                << '\n';
      continue;
    }
    char dispid[16];
    std::snprintf(dispid, sizeof dispid, "0x%08X", static_cast<unsigned>(m.dispid));
    std::string params;
    for (const ParamInfo& p : m.params) {
      if (!params.empty()) params += ", ";
      params += p.name;
      if (p.kind == ParamKind::kInt16) params += " [i2]";
      if (p.written) params += " [written]";
    }
    std::cout << dispid << ' ' << m.name << '(' << params << ") -> " << result << '\n';
  }
  return kAnswered;
}

constexpr const char* kCallHelp =
    R"(METHOD is a method name, in any case, or a DISPID (0x60030001 or 1610809345);
`gatekin methods` lists them. Each ARG is one value:
  text            plain text, as written
  @@text          text that begins with @
  @empty @null    Empty, Null
  @i2:N @i4:N     16-bit and 32-bit integers
  @r8:X           a double (C syntax: -2.5, 1e-3)
  @cy:X           currency, up to 4 fraction digits (12.3456)
  @date:YYYY-MM-DD[THH:MM[:SS]]
  @bool:true @bool:false
  @-              the next line of standard input, as text
Pass passwords as @- and type them on standard input: an argument on the
command line can be seen by every user of the machine in the process list.
Everything after METHOD is an ARG, also text that begins with '-'.

Prints the result on one line (text as it is, other kinds in the @ form), then
NAME=VALUE for each argument the method wrote. --json prints
{"result": V, "written": {...}} or {"error": {"number": N, "description": D}}.
Exit status: 0 the method answered; 1 it failed (gatekin: error N: ...);
2 the call was refused before the method ran (unknown method 438, wrong
number of arguments 450, a malformed ARG 5); 3 a fault of this program.)";

constexpr const char* kBatchHelp =
    R"(Reads one request a line from standard input, {"method": M, "args": [V...]},
M a method name or a DISPID number, and writes one answer a line, in order:
{"result": V, "written": {...}} or {"error": {"number": N, "description": D}}.
Values: a string is text, null Null, true/false Bool, a whole number i2 if it
fits, else i4, else r8, another number r8; {"type": "empty"} and
{"type": K, "value": X} for K in i2, i4, r8, cy, date, bool, text.
A bad line gets an error answer and the batch goes on; blank lines are
skipped. Exit status 0 at the end of input (3 if an answer could not be written).)";

// The usage line of `call`: its METHOD and ARGs are read after the options.
class CallUsage : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string name) const override {
    return "Usage: " + name + " [--json] METHOD [ARG...]\n";
  }
};

int Main(int argc, char** argv) {
  CLI::App app{"Gatekin: password and sign-in administration.", "gatekin"};
  app.set_version_flag("--version", GATEKIN_VERSION);
  app.require_subcommand(1);

  bool call_json = false;
  CLI::App* call = app.add_subcommand("call", "Call one method, late bound by name or DISPID");
  call->add_flag("--json", call_json, "Print the answer as JSON");
  call->prefix_command();  // a password may begin with '-': nothing after METHOD is an option
  call->formatter(std::make_shared<CallUsage>());
  call->footer(kCallHelp);

  CLI::App* batch =
      app.add_subcommand("batch", "Answer JSON requests, one a line, from standard input");
  batch->footer(kBatchHelp);

  bool methods_json = false;
  CLI::App* methods =
      app.add_subcommand("methods", "List the methods: DISPID, name, parameters, result");
  methods->add_flag("--json", methods_json, "One JSON object a method");

  std::string demo_dir = kDemoDefaultDir;
  CLI::App* demo =
      app.add_subcommand("demo", "Run the quick start on the embedded SQLite data source");
  demo->add_option("--dir", demo_dir, "Folder for the demo's data source, made afresh on each run")
      ->capture_default_str();

  const DoctorCommand doctor = AddDoctor(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kAnswered : kRefused;
  }
  int status = kAnswered;
  if (*call) status = Call(call->remaining(), call_json);
  if (*batch) status = Batch();
  if (*methods) status = ListMethods(methods_json);
  if (*demo) status = RunDemo(std::cout, demo_dir);
  if (*doctor.app) status = doctor.run();
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "gatekin: could not write the output\n";
    return kInternal;
  }
  return status;
}

}  // namespace
}  // namespace gatekin::cli

int main(int argc, char** argv) {
  // The user's character set, so that unixODBC hands non-ASCII statement text
  // to drivers with only the narrow API (the SQLite3 driver) intact.
  std::setlocale(LC_CTYPE, "");
  try {
    return gatekin::cli::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "gatekin: internal error: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "gatekin: internal error\n";
  }
  return gatekin::cli::kInternal;
}
