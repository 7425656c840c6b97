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
  // A row that cannot be read later sets *failed, the mark of the call that
  // owns the result and outlives it: its connection is then not kept.
  OdbcRecordset(Connection& connection, std::u16string_view sql,
                std::initializer_list<std::u16string_view> identifiers,
                std::span<const ParamRef> params, uint32_t max_rows, bool* failed)
      : statement_(connection, sql, identifiers, params, max_rows), failed_(failed) {
    Advance();
  }

  bool Eof() const override { return eof_; }

  void MoveNext() override {
    if (eof_) throw ComponentError(kNoCurrentRecord);
    try {
      Advance();
    } catch (const ComponentError&) {
      *failed_ = true;
      throw;
    }
  }

  const Value& Field(std::u16string_view name) const override {
    for (const Statement::Column& column : statement_.columns()) {
      if (!SameIgnoringAsciiCase(column.label, name)) continue;
      if (eof_) throw ComponentError(kNoCurrentRecord);
      return column.field;
    }
    throw ComponentError(kItemNotFound);
  }

  int64_t RowsAffected() override { return statement_.RowsAffected(); }

  bool LeavesNoState() const { return statement_.LeavesNoState(); }

 private:
  // Reads the whole row at once, as a field may be read any number of times.
  void Advance() {
    eof_ = !statement_.Fetch();
    if (!eof_) statement_.ReadRow();
  }

  Statement statement_;
  bool* failed_;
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
  const bool fired = watch_ && watch_->Fired();
  watch_.reset();
  if (connection_ && key_ && !failed_ && !fired) Keep(*key_, std::move(connection_));
}

namespace {

// Whether a failure says the session is gone rather than that the statement
// failed: the states of a broken or closed connection.
bool LostConnection(const ComponentError& e) {
  return e.sqlstate().starts_with("08");
}

}  // namespace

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
  CheckCarriedAsGiven(Planned().driver, identifiers, params);
  // A driver may keep one result open per connection: the last one is
  // closed before the next statement runs.
  result_.reset();
  bool leaves_no_state = false;
  OnConnection(
      [&](Connection& connection) {
        auto result = std::make_unique<OdbcRecordset>(connection, sql, identifiers, params,
                                                      max_rows, &failed_);
        leaves_no_state = result->LeavesNoState();
        result_ = std::move(result);
      },
      !StartsWithWord(sql, u"SELECT"));
  if (!leaves_no_state) key_.reset();  // the connection is not kept
  return *result_;
}

const ConnectRules& Call::Planned() {
  if (connection_) return connection_->plan();
  if (plan_) return *plan_;
  if (CacheOn()) {
    key_ = KeyOf(connect_string_);
    connection_ = TakeKept(*key_);
    kept_ = connection_ != nullptr;
    if (kept_) return connection_->plan();
  }
  plan_ = PlanConnection(connect_string_);
  return *plan_;
}

Connection& Call::Connected() {
  const ConnectRules& plan = Planned();
  const auto start = SessionWatch::Clock::now();
  // Without a kept connection, Planned made the plan with its text.
  if (!connection_) connection_ = std::make_unique<Connection>(*plan_);
  if (!watch_ && connection_->AskDialect() == Dialect::kPostgresql && plan.query_timeout > 0) {
    const auto bound = std::chrono::seconds(plan.login_timeout + plan.query_timeout);
    watch_ = std::make_unique<SessionWatch>(*connection_, start + bound);
  }
  return *connection_;
}

template <class Step>
void Call::OnConnection(Step&& step, bool writes_outside_transaction) {
  try {
    Connection& connection = Connected();
    // A write outside a transaction may have reached the server before the
    // session broke, so it never runs twice: on a server it runs on a session
    // that just answered.
    if (kept_ && !answered_ && writes_outside_transaction && !in_transaction_) {
      const Dialect dialect = connection.AskDialect();
      if (dialect == Dialect::kPostgresql || dialect == Dialect::kMariadb)
        Bounded([&] { connection.Probe(); });
      answered_ = true;
    }
    Bounded([&] { step(connection); });
    answered_ = true;
    return;
  } catch (const ComponentError& e) {
    const bool fired = watch_ && watch_->Fired();
    if (!kept_ || answered_ || fired || !LostConnection(e)) {
      failed_ = true;
      throw;
    }
  }
  // Nothing of this call ran on the kept connection, which is gone: it is
  // closed, and so are the others kept for the text (what broke one, a
  // server's restart, broke them all), and the call goes on with a new one.
  watch_.reset();
  connection_.reset();
  kept_ = false;
  if (key_) CloseKept(*key_);
  plan_ = PlanConnection(connect_string_);
  try {
    Connection& connection = Connected();
    Bounded([&] {
      if (in_transaction_) connection.Begin();
      step(connection);
    });
    answered_ = true;
  } catch (const ComponentError&) {
    failed_ = true;
    throw;
  }
}

template <class Step>
void Call::Bounded(Step&& step) {
  try {
    step();
  } catch (const ComponentError& e) {
    if (!watch_ || !watch_->Fired()) throw;
    const ConnectRules& plan = connection_->plan();
    throw FailureOf("HYT00",
                    "The data source did not answer within the call's bound of " +
                        std::to_string(plan.login_timeout + plan.query_timeout) +
                        " s (the login timeout and the query timeout): the connection was "
                        "closed. " +
                        e.description(),
                    e.native_code());
  }
}

void Call::Begin() {
  // Beginning need not reach the server (psqlODBC sends BEGIN with the
  // first statement): the first statement still counts as the first.
  const bool answered = answered_;
  OnConnection([](Connection& connection) { connection.Begin(); });
  answered_ = answered;
  in_transaction_ = true;
}

void Call::Commit() {
  result_.reset();
  OnConnection([](Connection& connection) { connection.Commit(); });
  in_transaction_ = false;
}

int64_t Call::RowsAffected() {
  if (!result_) throw ComponentError(kInternalError);
  int64_t rows = 0;
  OnConnection([&](Connection&) { rows = result_->RowsAffected(); });
  return rows;
}

uint32_t Call::QueryTimeout() { return Planned().query_timeout; }

PasswordForm Call::Passwords() { return Planned().passwords; }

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
