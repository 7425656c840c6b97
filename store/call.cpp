// A method call's statements and their results, kept open until it returns.
#include <iterator>
#include <memory>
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

namespace gatekin::store {
namespace {

class OdbcRecordset final : public Recordset {
 public:
  OdbcRecordset(const ConnectPlan& plan, std::u16string_view sql,
                std::initializer_list<std::u16string_view> identifiers,
                std::span<const ParamRef> params, uint32_t max_rows)
      : statement_(plan, sql, identifiers, params, max_rows) {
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
  // Later results go first, as a stack of scopes would release them.
  while (!results_.empty()) results_.pop_back();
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
  if (!plan_) plan_ = PlanConnection(connect_string_);
  // Room for the few statements of a method call, so that the list of
  // results is allocated once per call, not grown with each statement.
  if (results_.capacity() == 0) results_.reserve(4);
  results_.push_back(std::make_unique<OdbcRecordset>(*plan_, sql, identifiers, params, max_rows));
  return *results_.back();
}

}  // namespace gatekin::store
