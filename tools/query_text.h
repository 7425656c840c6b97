// Reading a whole result as text, for tools and tests that check what the
// methods wrote. The methods themselves read results through Recordset.
#ifndef GATEKIN_TOOLS_QUERY_TEXT_H_
#define GATEKIN_TOOLS_QUERY_TEXT_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gatekin::tools {

using TextRow = std::vector<std::optional<std::u16string>>;

// Runs sql (no identifiers, no params) on a connection of its own and returns
// every row, each field as the driver gives it as text, nullopt for NULL.
// Throws the mapped ComponentError as RunStatement does.
std::vector<TextRow> QueryText(const std::u16string& connect_string, std::u16string_view sql);

}  // namespace gatekin::tools

#endif  // GATEKIN_TOOLS_QUERY_TEXT_H_
