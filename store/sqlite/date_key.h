// Reading the component's date texts back as days, for the date collation of
// the SQLite extension.
#ifndef GATEKIN_STORE_SQLITE_DATE_KEY_H_
#define GATEKIN_STORE_SQLITE_DATE_KEY_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace gatekin::store {

// The day that text names, as year * 10000 + month * 100 + day, in the forms
// that ReadDateText reads for the user's time locale. nullopt for text that
// names no real day in these forms.
std::optional<int32_t> DateKey(std::u16string_view text);

// The collation order: days in order, equal days equal whatever their form;
// then texts that name no day, among themselves by code point. <0, 0, >0.
// After the days, so that a newest-first read meets them first (and fails
// on GATEKIN_DAY) rather than never.
int CompareDateTexts(std::u16string_view a, std::u16string_view b);

// The same order for UTF-8 texts, as SQLite hands them to a collation; reads
// them in place, allocating nothing. Bytes that are not UTF-8 name no day.
int CompareUtf8DateTexts(std::string_view a, std::string_view b);

// DateKey of a UTF-8 text, read in place; nullopt for bytes that are not UTF-8.
std::optional<int32_t> Utf8DateKey(std::string_view text);

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_SQLITE_DATE_KEY_H_
