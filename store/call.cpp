// A method call's statements and their results, kept open until it returns.
#include <chrono>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/ascii.h"
#include "gatekin/error.h"
#include "store/connection.h"
#include "store/intact.h"
#include "store/statement.h"
#include "store/store.h"
#include "store/watchdog.h"

namespace gatekin::store {
namespace {

class OdbcRecordset final : public Recordset {
 public:
  OdbcRecordset(Connection& connection, std::u16string_view sql,
                std::initializer_list<std::u16string_view> identifiers,
                std::span<const ParamRef> params, uint32_t max_rows)
      : statement_(connection, sql, identifiers, params, max_rows) {
    if (statement_.columns().size() > std::size(few_fields_)) {
      more_fields_.resize(statement_.columns().size());
      row_ = more_fields_.data();
    }
    Advance();
  }

  bool Eof() const override { return eof_; }

  void MoveNext() override {
    if (eof_) throw ComponentError(kNoCurrentRecord);
    Advance();
  }

  const Value& Field(std::u16string_view name) const override {
    const auto& columns = statement_.columns();
    for (size_t c = 0; c < columns.size(); ++c) {
      if (!SameIgnoringAsciiCase(columns[c].label, name)) continue;
      if (eof_) throw ComponentError(kNoCurrentRecord);
      return row_[c];
    }
    throw ComponentError(kItemNotFound);
  }

 private:
  // Reads the whole row at once: drivers may only give columns in order and
  // once each, while a field may be read any number of times.
  void Advance() {
    eof_ = !statement_.Fetch();
    if (eof_) return;
    for (size_t c = 0; c < statement_.columns().size(); ++c) row_[c] = statement_.Read(c);
  }

  Statement statement_;
  // The current row, in the recordset itself for the few fields a result
  // usually has.
  Value few_fields_[4];
  std::vector<Value> more_fields_;
  Value* row_ = few_fields_;
  bool eof_ = true;
};

}  // namespace

ParamRef::ParamRef(const Param& param)
    : value(std::visit(
          [](const auto& p) -> decltype(value) {
            if constexpr (std::is_same_v<std::decay_t<decltype(p)>, DateParam>) {
              return &p;
            } else {
              return p;
            }
          },
          param)) {}

Call::Call(std::u16string connect_string) : connect_string_(std::move(connect_string)) {}

Call::~Call() {
  // The result goes before its connection, and the watch before the
  // connection's socket.
  result_.reset();
  watch_.reset();
}

Recordset& Call::RunStatement(std::u16string_view sql,
                              std::initializer_list<std::u16string_view> identifiers,
                              std::initializer_list<ParamRef> params, uint32_t max_rows) {
  return Run(sql, identifiers, std::span(params.begin(), params.size()), max_rows);
}

Recordset& Call::RunStatement(std::u16string_view sql,
                              std::initializer_list<std::u16string_view> identifiers,
                              const std::vector<Param>& params, uint32_t max_rows) {
  const std::vector<ParamRef> refs(params.begin(), params.end());
  return Run(sql, identifiers, refs, max_rows);
}

Recordset& Call::Run(std::u16string_view sql,
                     std::initializer_list<std::u16string_view> identifiers,
                     std::span<const ParamRef> params, uint32_t max_rows) {
  CheckCarriedAsGiven(connect_string_, identifiers, params);
  Connection& connection = Connected();
  // A driver may keep one result open per connection: the last one is
  // closed before the next statement runs.
  result_.reset();
  Bounded([&] {
    result_ = std::make_unique<OdbcRecordset>(connection, sql, identifiers, params, max_rows);
  });
  return *result_;
}

Connection& Call::Connected() {
  if (!plan_) plan_ = PlanConnection(connect_string_);
  if (!connection_) {
    const auto start = SessionWatch::Clock::now();
    connection_ = std::make_unique<Connection>(*plan_);
    if (connection_->AskDialect() == Dialect::kPostgresql && plan_->query_timeout > 0) {
      const auto bound = std::chrono::seconds(plan_->login_timeout + plan_->query_timeout);
      watch_ = std::make_unique<SessionWatch>(*connection_, start + bound);
    }
  }
  return *connection_;
}

void Call::Bounded(const std::function<void()>& step) {
  try {
    step();
  } catch (const ComponentError& e) {
    if (!watch_ || !watch_->Fired()) throw;
    throw ComponentError(
        kUnspecifiedFailure,
        "The data source did not answer within the call's bound of " +
            std::to_string(plan_->login_timeout + plan_->query_timeout) +
            " s (the login timeout and the query timeout): the connection was closed. " +
            e.description(),
        "HYT00", e.native_code());
  }
}

void Call::Begin() {
  Connection& connection = Connected();
  Bounded([&] { connection.Begin(); });
}

void Call::Commit() {
  result_.reset();
  Connection& connection = Connected();
  Bounded([&] { connection.Commit(); });
}

uint32_t Call::QueryTimeout() {
  if (!plan_) plan_ = PlanConnection(connect_string_);
  return plan_->query_timeout;
}

void InTransaction(std::u16string_view connect_string, const std::function<void(Call&)>& body) {
  constexpr int kTries = 4;
  const auto start = std::chrono::steady_clock::now();
  thread_local std::minstd_rand jitter(std::random_device{}());
  for (int attempt = 1;; ++attempt) {
    Call call{std::u16string(connect_string)};
    std::chrono::milliseconds bound{0};
    try {
      bound = std::chrono::seconds(call.QueryTimeout());
      call.Begin();
      body(call);
      call.Commit();
      return;
    } catch (const ComponentError& e) {
      if (e.number() != kWriteConflict) throw;
      // Waits that grow with each attempt, at random within them, so that
      // the callers that met do not meet again.
      const auto wait =
          std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 20 << attempt)(jitter));
      const bool time_left =
          bound.count() == 0 || std::chrono::steady_clock::now() - start + wait < bound;
      if (attempt == kTries || !time_left)
        throw ComponentError(e.number(),
                             "The data source gave the transaction up for a conflict with "
                             "another one, " +
                                 std::to_string(attempt) + (attempt == 1 ? " time" : " times") +
                                 ": " + e.description(),
                             e.sqlstate(), e.native_code());
      std::this_thread::sleep_for(wait);
    }
  }
}

}  // namespace gatekin::store
