// Statement text assembly: caller-given names written as delimited
// identifiers, and the "{0}", "{1}" ... slots of a statement filled with them.
#ifndef GATEKIN_STORE_IDENTIFIERS_H_
#define GATEKIN_STORE_IDENTIFIERS_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace gatekin::store {

// name as a delimited identifier for a data source whose quote character is
// quote: split at each dot outside delimiters (quote or [ ]), each part
// stripped of the delimiter pair it already has, then enclosed in quote with
// quote doubled inside. "" gives an empty delimited identifier.
std::u16string DelimitIdentifier(std::u16string_view name, char16_t quote);

// sql with each "{i}" replaced by the delimited form of identifiers[i]; other
// braces are left as they stand.
std::u16string FillIdentifiers(std::u16string_view sql,
                               std::initializer_list<std::u16string_view> identifiers,
                               char16_t quote);

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_IDENTIFIERS_H_
