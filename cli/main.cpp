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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/args.h"
#include "cli/demo.h"
#include "cli/json_value.h"
#include "cli/subcommand.h"
#include "dispatch/methods.h"
#include "foundation/answered.h"
#include "gatekin/error.h"
#include "gatekin/validate.h"
#include "gatekin/value.h"

namespace gatekin::cli {
namespace {


// A method and its arguments, ready to call.
struct Request {
  const MethodInfo* method = nullptr;
  std::vector<Value> args;
};

// How one request ended: the answer and the arguments the method wrote, or
// the failure, with the argument it came from where that is known.
struct Outcome {
  Status status = kAnswered;
  Value result;
  std::vector<std::pair<std::string_view, Value>> written;
  int32_t number = 0;
  std::string description;
  size_t argument = 0;  // from 1; 0 when no one argument is at fault
  std::string_view parameter;
};

Outcome Failure(Status status, const ComponentError& e) {
  Outcome out;
  out.status = status;
  out.number = e.number();
  out.description = e.description();
  if (auto* a = dynamic_cast<const ArgumentError*>(&e)) {
    out.argument = a->position();
    out.parameter = a->parameter();
  }
  return out;
}

// The description --strict gives an answered failure number.
std::string AnsweredDescription(int32_t number) {
  std::string standard = StandardDescription(number);
  return standard.empty() ? "the method answered failure " + std::to_string(number) : standard;
}

// The one way every request runs. A ComponentError from `prepare` is a
// refusal; one from the method is its failure. With `strict`, a failure
// number that the method answered counts as its failure too.
Outcome Run(const std::function<Request()>& prepare, bool strict) {
  try {
    Request request;
    try {
      request = prepare();
    } catch (const ComponentError& e) {
      return Failure(kRefused, e);
    }
    Outcome out;
    try {
      CheckInt16Arguments(*request.method, request.args);
      Validate component;
      TakeAnswered();  // an earlier request's
      out.result = Invoke(component, *request.method, request.args);
    } catch (const ComponentError& e) {
      return Failure(kFailed, e);
    }
    // With the failure's own description (the driver's message) where the
    // method answered one, and not a number it answers by its own rule.
    if (int32_t number = 0; strict && AnsweredFailure(*request.method, out.result, &number)) {
      std::optional<ComponentError> behind = TakeAnswered();
      return Failure(kFailed, behind && behind->number() == number
                                  ? *behind
                                  : ComponentError(number, AnsweredDescription(number)));
    }
    for (size_t i = 0; i < request.args.size(); ++i)
      if (request.method->params[i].written)
        out.written.emplace_back(request.method->params[i].name, request.args[i]);
    return out;
  } catch (const std::exception& e) {
    return Failure(kInternal,
                   ComponentError(kInternalError, std::string("Internal error: ") + e.what()));
  }
}

Json ToJson(const Outcome& out) {
  if (out.status != kAnswered) {
    Json error{{"number", out.number}, {"description", out.description}};
    // A refusal's number can be one the component raises too (5): this field
    // tells them apart.
    if (out.status == kRefused) error["refused"] = true;
    if (out.argument != 0) {
      error["argument"] = out.argument;
      error["parameter"] = out.parameter;
    }
    return Json{{"error", std::move(error)}};
  }
  Json written = Json::object();
  for (const auto& [name, value] : out.written) written[std::string(name)] = ValueToJson(value);
  return Json{{"result", ValueToJson(out.result)}, {"written", std::move(written)}};
}

void PrintPlain(const Outcome& out) {
  if (out.status != kAnswered) {
    std::cerr << "gatekin: error " << out.number << ": " << out.description;
    // A refusal's description names its argument already; the component's does not.
    if (out.status == kFailed && out.argument != 0)
      std::cerr << " (argument " << out.argument << ", " << out.parameter << ")";
    std::cerr << '\n';
    return;
  }
  std::cout << Describe(out.result) << '\n';
  for (const auto& [name, value] : out.written) std::cout << name << '=' << Describe(value) << '\n';
}

// "-123": a DISPID in decimal, not an option.
bool AllDigitsAfterSign(std::string_view word) {
  return word.size() > 1 && word.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

int Call(const std::vector<std::string>& words, bool json, bool strict) {
  if (words.empty()) {
    std::cerr << "gatekin: call needs a METHOD (see gatekin call --help)\n";
    return kRefused;
  }
  // Options come before METHOD, and no method name begins with '-'.
  if (words[0].starts_with('-') && !AllDigitsAfterSign(words[0])) {
    std::cerr << "gatekin: call: unknown option " << words[0] << " (see gatekin call --help)\n";
    return kRefused;
  }
  Outcome out = Run(
      [&] {
        const MethodInfo& method = ResolveMethod(words[0]);
        return Request{&method, ReadArguments(method, words.size() - 1, [&](size_t i) {
                         return ParseArg(words[i + 1], std::cin, method.params[i].name);
                       })};
      },
      strict);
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

bool IsId(const Json& j) { return j.is_string() || j.is_number(); }

// Where the parser is in a request: the "method" it has read and how many
// values of "args" it has finished, so that a number it cannot read can be
// named by its argument; and its "id", so that even a request that cannot be
// read is answered with it.
struct RequestPlace {
  std::string key;  // the member of the request being read
  Json method;
  Json* id = nullptr;  // gets an "id" that is a string or a number once read
  bool in_args = false;
  size_t finished = 0;

  bool Follow(int depth, Json::parse_event_t event, const Json& parsed) {
    using E = Json::parse_event_t;
    if (depth == 1 && event == E::key) key = parsed.get<std::string>();
    if (depth == 1 && event == E::value && key == "method") method = parsed;
    if (depth == 1 && event == E::value && key == "id" && IsId(parsed)) *id = parsed;
    if (depth == 1 && event == E::array_start) in_args = key == "args";
    if (depth == 1 && event == E::array_end) in_args = false;
    if (in_args && depth == 2 &&
        (event == E::value || event == E::object_end || event == E::array_end))
      ++finished;
    return true;
  }
};

// A request whose number at argument place.finished is beyond a double.
[[noreturn]] void RefuseOverflow(const RequestPlace& place) {
  const std::string reason = "not a value: a number beyond the range of a double";
  if (!place.in_args) throw Refusal(kBadArgument, reason);
  const MethodInfo* method = nullptr;
  try {
    method = &JsonMethod(place.method);
  } catch (const ComponentError&) {
  }
  const size_t position = place.finished + 1;
  if (method == nullptr || place.finished >= method->params.size())
    throw Refusal(kBadArgument, "argument " + std::to_string(position) + ": " + reason);
  const std::string_view name = method->params[place.finished].name;
  throw ArgumentError(Refusal(kBadArgument, "argument " + std::to_string(position) + " (" +
                                                std::string(name) + "): " + reason),
                      position, name);
}

// The request on `line`; *id gets its "id" as soon as the parser has read
// one, before anything is refused.
Request JsonRequest(const std::string& line, Json* id) {
  Json j;
  RequestPlace place;
  place.id = id;
  try {
    j = Json::parse(line, [&](int depth, Json::parse_event_t event, Json& parsed) {
      return place.Follow(depth, event, parsed);
    });
  } catch (const Json::parse_error& e) {
    // The parser's own message quotes the input, which may hold a password.
    throw Refusal(kBadArgument, "not JSON (syntax error at byte " + std::to_string(e.byte) + ")");
  } catch (const Json::out_of_range&) {
    RefuseOverflow(place);  // the only range the parser checks
  }
  if (!j.is_object()) throw Refusal(kBadArgument, "a request is a JSON object");
  if (auto id_field = j.find("id"); id_field != j.end()) {
    *id = IsId(*id_field) ? *id_field : Json();
    if (id->is_null()) throw Refusal(kBadArgument, "\"id\" is a string or a number");
  }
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
// answered with its error like any other, and an answer begins with its
// request's "id" where it had one, so that a client may send requests ahead
// of the answers. The status tells only whether the answers could be
// written: each answer carries its own error.
int Batch(bool strict) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.ends_with('\r')) line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Json id;
    Json answer = ToJson(Run([&] { return JsonRequest(line, &id); }, strict));
    if (!id.is_null()) {
      Json with_id{{"id", std::move(id)}};
      with_id.update(answer);
      answer = std::move(with_id);
    }
    std::cout << answer.dump() << std::endl;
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
  text            plain text, as written (UTF-8)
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
{"result": V, "written": {...}} or {"error": {"number": N, "description": D}},
with "refused": true when the call was refused before the method ran.
--strict: a failure number that AddUser, UpdateUserAccess, PasswordExpiry,
ResetRetryCounter, UpdatePasswordHistory or UpdateLoginAttempts answers is
reported and exits as a failure.
Exit status: 0 the method answered; 1 it failed (gatekin: error N: ...);
2 the call was refused before the method ran (unknown method 438, wrong
number of arguments 450, a malformed ARG 5); 3 a fault of this program.)";

constexpr const char* kBatchHelp =
    R"(Reads one request a line from standard input, {"method": M, "args": [V...]},
M a method name or a DISPID number, and writes one answer a line, in order:
{"result": V, "written": {...}} or {"error": {"number": N, "description": D}}.
A request may carry "id": a string or a number, which its answer repeats
first ({"id": 7, "result": ...}), also when the request is refused.
A request refused before the method ran answers {"error": {..., "refused": true}},
with "argument" (from 1) and "parameter" when one argument is at fault.
Values: a string is text, null Null, true/false Bool, a whole number i2 if it
fits, else i4, else r8, another number r8; {"type": "empty"} and
{"type": K, "value": X} for K in i2, i4, r8, cy, date, bool, text.
--strict: an answered failure number is an error answer, as with call.
A bad line gets an error answer and the batch goes on; blank lines are
skipped. Exit status 0 at the end of input (3 if an answer could not be written).)";

// The usage line of `call`: its METHOD and ARGs are read after the options.
class CallUsage : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string name) const override {
    return "Usage: " + name + " [--json] [--strict] METHOD [ARG...]\n";
  }
};

Subcommand AddCall(CLI::App& app) {
  struct Flags {
    bool json = false, strict = false;
  };
  auto flags = std::make_shared<Flags>();
  CLI::App* call = AddSubcommand(app, "call", "Call one method, late bound by name or DISPID");
  call->add_flag("--json", flags->json, "Print the answer as JSON");
  call->add_flag("--strict", flags->strict, "An answered failure number exits 1");
  call->prefix_command();  // a password may begin with '-': nothing after METHOD is an option
  call->formatter(std::make_shared<CallUsage>());
  call->footer(kCallHelp);
  return {call, [call, flags] { return Call(call->remaining(), flags->json, flags->strict); }};
}

Subcommand AddBatch(CLI::App& app) {
  auto strict = std::make_shared<bool>(false);
  CLI::App* batch =
      AddSubcommand(app, "batch", "Answer JSON requests, one a line, from standard input");
  batch->add_flag("--strict", *strict, "An answered failure number is an error answer");
  batch->footer(kBatchHelp);
  return {batch, [strict] { return Batch(*strict); }};
}

Subcommand AddMethods(CLI::App& app) {
  auto json = std::make_shared<bool>(false);
  CLI::App* methods =
      AddSubcommand(app, "methods", "List the methods: DISPID, name, parameters, result");
  methods->add_flag("--json", *json, "One JSON object a method");
  return {methods, [json] { return ListMethods(*json); }};
}

Subcommand AddDemo(CLI::App& app) {
  auto dir = std::make_shared<std::string>(kDemoDefaultDir);
  CLI::App* demo =
      AddSubcommand(app, "demo", "Run the quick start on the embedded SQLite data source");
  demo->add_option("--dir", *dir, "Folder for the demo's data source, made afresh on each run")
      ->capture_default_str();
  return {demo, [dir] { return RunDemo(std::cout, *dir); }};
}

constexpr const char* kMainHelp =
    R"(Exit status: 0 answered (check: the password is strong), 1 the method failed
(check: the password is weak), 2 refused before anything ran, 3 a fault of
this program. `gatekin SUBCOMMAND --help` tells more; see also gatekin(1).)";

int Main(int argc, char** argv) {
  CLI::App app{"Gatekin: password and sign-in administration.", "gatekin"};
  app.set_version_flag("--version,-V", GATEKIN_VERSION);
  app.footer(kMainHelp);
  // Every subcommand, in the order --help lists them.
  const Subcommand subcommands[] = {AddCall(app),    AddBatch(app),     AddCheck(app),
                                    AddDoctor(app),  AddPasswords(app), AddMethods(app),
                                    AddDemo(app)};

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? kAnswered : kRefused;
  }
  if (app.get_subcommands().empty()) {
    std::cerr << app.help() << "gatekin: a subcommand is required\n";
    return kRefused;
  }
  int status = kAnswered;
  for (const Subcommand& s : subcommands)
    if (*s.app) status = s.run();
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "gatekin: could not write the output\n";
    return kInternal;
  }
  return status;
}

}  // namespace

CLI::App* AddSubcommand(CLI::App& parent, const char* name, const char* description) {
  CLI::App* sub = parent.add_subcommand(name, description);
  sub->set_version_flag("--version,-V", GATEKIN_VERSION);
  return sub;
}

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
