// The C interface (include/gatekin/gatekin.h): a C value becomes a Value, the
// call goes through the method table like every other host's, and the
// outcome is copied into memory that the answer owns.
#include "gatekin/gatekin.h"

#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch/methods.h"
#include "gatekin/error.h"
#include "gatekin/value.h"

namespace gatekin {
namespace {

static_assert(GATEKIN_EMPTY == static_cast<int>(Kind::Empty) &&
                  GATEKIN_NULL == static_cast<int>(Kind::Null) &&
                  GATEKIN_INT16 == static_cast<int>(Kind::Int16) &&
                  GATEKIN_INT32 == static_cast<int>(Kind::Int32) &&
                  GATEKIN_DOUBLE == static_cast<int>(Kind::Double) &&
                  GATEKIN_CURRENCY == static_cast<int>(Kind::Currency) &&
                  GATEKIN_DATE == static_cast<int>(Kind::Date) &&
                  GATEKIN_TEXT == static_cast<int>(Kind::Text) &&
                  GATEKIN_BOOL == static_cast<int>(Kind::Bool),
              "the C kinds are numbered as Kind is");

// What an answer points at. A deque keeps the texts where they are as more
// are added.
struct Storage {
  std::string description;
  std::deque<std::string> texts;
  std::vector<gatekin_written> written;
};

// A refusal before the method runs: thrown by the conversions and by the
// look-up, caught only in gatekin_call.
struct Refusal {
  ComponentError error;
};

Refusal Refuse(int32_t number, const std::string& detail) {
  return Refusal{ComponentError(number, std::string(StandardDescription(number)) + ": " + detail)};
}

// The C value as a Value; throws a Refusal whose description is `what`
// followed by the reason, never by the value itself.
Value FromC(const gatekin_value& v, const std::string& what) {
  switch (v.kind) {
    case GATEKIN_EMPTY:
      return Value();
    case GATEKIN_NULL:
      return Value::Null();
    case GATEKIN_INT16:
      if (v.integer < std::numeric_limits<int16_t>::min() ||
          v.integer > std::numeric_limits<int16_t>::max())
        throw Refuse(kOverflow, what + ": an INT16 value outside -32768..32767");
      return static_cast<int16_t>(v.integer);
    case GATEKIN_INT32:
      if (v.integer < std::numeric_limits<int32_t>::min() ||
          v.integer > std::numeric_limits<int32_t>::max())
        throw Refuse(kOverflow, what + ": an INT32 value outside -2147483648..2147483647");
      return static_cast<int32_t>(v.integer);
    case GATEKIN_DOUBLE:
      return v.number;
    case GATEKIN_CURRENCY:
      return Currency{v.integer};
    case GATEKIN_DATE:
      return Date{v.number};
    case GATEKIN_BOOL:
      return v.integer != 0;
    case GATEKIN_TEXT:
      if (v.text == nullptr && v.size != 0)
        throw Refuse(kInvalidProcedureCall,
                     what + ": text of " + std::to_string(v.size) + " bytes at NULL");
      try {
        return Value(std::string_view(v.text == nullptr ? "" : v.text, v.size));
      } catch (const ComponentError&) {
        throw Refuse(kInvalidProcedureCall, what + ": text that is not UTF-8");
      }
    default:
      throw Refuse(kInvalidProcedureCall, what + ": a value of no known kind");
  }
}

// The Value as a C value; text is kept in storage.
gatekin_value ToC(const Value& value, Storage& storage) {
  const Value v = value.Plain();
  gatekin_value out{};
  out.kind = static_cast<int32_t>(v.kind());
  switch (v.kind()) {
    case Kind::Int16:
      out.integer = v.int16();
      break;
    case Kind::Int32:
      out.integer = v.int32();
      break;
    case Kind::Double:
      out.number = v.dbl();
      break;
    case Kind::Currency:
      out.integer = v.currency().scaled;
      break;
    case Kind::Date:
      out.number = v.date().days;
      break;
    case Kind::Bool:
      out.integer = v.boolean() ? 1 : 0;
      break;
    case Kind::Text: {
      const std::string& text = storage.texts.emplace_back(ToUtf8(v.text()));
      out.text = text.c_str();
      out.size = text.size();
      break;
    }
    default:  // Empty and Null; Plain leaves no object or reference
      break;
  }
  return out;
}

const MethodInfo& Resolve(const char* name) {
  if (name == nullptr) throw Refuse(kNoSuchMethod, "no method name");
  const std::string_view text(name);
  const MethodInfo* method = FindMethod(text);
  if (method == nullptr) throw Refuse(kNoSuchMethod, std::string(text));
  return *method;
}

std::vector<Value> Arguments(const MethodInfo& method, const gatekin_value* args, size_t count) {
  if (count != method.params.size())
    throw Refuse(kWrongArgumentCount, std::string(method.name) + " takes " +
                                          std::to_string(method.params.size()) + ", got " +
                                          std::to_string(count));
  if (count != 0 && args == nullptr) throw Refuse(kInvalidProcedureCall, "the arguments are NULL");
  std::vector<Value> values;
  values.reserve(count);
  for (size_t i = 0; i < count; ++i)
    values.push_back(FromC(args[i], "argument " + std::to_string(i + 1) + " (" +
                                        std::string(method.params[i].name) + ")"));
  return values;
}

void Fail(gatekin_answer& answer, Storage& storage, const ComponentError& e, bool refused) {
  answer.number = e.number();
  answer.refused = refused ? 1 : 0;
  answer.result = gatekin_value{};
  answer.written_count = 0;
  answer.written = nullptr;
  storage.description = e.description();
  std::strncpy(answer.sqlstate, e.sqlstate().c_str(), sizeof answer.sqlstate - 1);
  answer.native_code = e.native_code();
}

// Fills the answer of one call; throws only std::bad_alloc.
void Answer(const char* name, const gatekin_value* args, size_t arg_count, gatekin_answer& answer,
            Storage& storage) {
  try {
    const MethodInfo& method = Resolve(name);
    std::vector<Value> values = Arguments(method, args, arg_count);
    try {
      Validate component;
      answer.result = ToC(Invoke(component, method, values), storage);
      for (size_t i = 0; i < values.size(); ++i)
        if (method.params[i].written)
          storage.written.push_back({method.params[i].name.data(), ToC(values[i], storage)});
      answer.written_count = storage.written.size();
      answer.written = storage.written.data();
    } catch (const ComponentError& e) {
      Fail(answer, storage, e, false);
    }
  } catch (const Refusal& r) {
    Fail(answer, storage, r.error, true);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    Fail(answer, storage,
         ComponentError(kInternalError, std::string("Internal error: ") + e.what()), false);
  }
  answer.description = storage.description.c_str();
}

}  // namespace
}  // namespace gatekin

using namespace gatekin;

extern "C" const gatekin_method* gatekin_methods(size_t* count) {
  // Built once from the method table, so that the two never differ.
  struct Table {
    std::vector<std::vector<gatekin_param>> params;
    std::vector<gatekin_method> methods;
    Table() {
      params.reserve(Methods().size());  // methods point into params
      for (const MethodInfo& m : Methods()) {
        auto& p = params.emplace_back();
        // The names are literals in the table, so they end in NUL.
        for (const ParamInfo& info : m.params)
          p.push_back({info.name.data(), info.kind == ParamKind::kInt16, info.written});
        methods.push_back({m.name.data(), m.dispid, m.answers_failure, p.size(), p.data()});
      }
    }
  };
  static const Table table;
  if (count != nullptr) *count = table.methods.size();
  return table.methods.data();
}

extern "C" int32_t gatekin_call(const char* name, const gatekin_value* args, size_t arg_count,
                                gatekin_answer* answer) {
  if (answer == nullptr) return kInvalidProcedureCall;
  *answer = gatekin_answer{};
  // No exception may leave a C function: without memory, the answer says so
  // in static text and owns nothing.
  std::unique_ptr<Storage> storage(new (std::nothrow) Storage);
  try {
    if (storage == nullptr) throw std::bad_alloc();
    Answer(name, args, arg_count, *answer, *storage);
  } catch (const std::bad_alloc&) {
    *answer = gatekin_answer{};
    answer->number = kInternalError;
    answer->description = "Internal error: out of memory";
    return answer->number;
  }
  answer->storage_ = storage.release();
  return answer->number;
}

extern "C" void gatekin_answer_free(gatekin_answer* answer) {
  if (answer == nullptr) return;
  delete static_cast<Storage*>(answer->storage_);
  *answer = gatekin_answer{};
}

extern "C" const char* gatekin_version(void) { return GATEKIN_VERSION; }
