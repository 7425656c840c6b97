// Statement text assembly: caller-given names written as delimited
// identifiers, and the "{0}", "{1}" ... slots of a statement filled with them.
#ifndef GATEKIN_STORE_IDENTIFIERS_H_
#define GATEKIN_STORE_IDENTIFIERS_H_

#include <initializer_list>
#include <string>
#include <string_view>

namespace gatekin::store {

// What kind of data source a connection reaches, as far as statement text
// differs between them; each named as the driver of store/driver.h that
// reaches it (kMariadb stands for MySQL too, which speaks the same).
enum class Dialect { kSqlite, kPostgresql, kMariadb, kOther };

// name as a delimited identifier for a data source whose quote character is
// quote: split at each dot outside delimiters (quote, each character of
// also_quotes, or [ ]), each part stripped of the delimiter pair it already
// has, then enclosed in quote with quote doubled inside. "" gives an empty
// delimited identifier.
std::u16string DelimitIdentifier(std::u16string_view name, char16_t quote,
                                 std::u16string_view also_quotes = {});

// Appends the delimited form DelimitIdentifier gives to out, so that a
// caller checking many names can reuse one buffer.
void AppendDelimitedIdentifier(std::u16string& out, std::u16string_view name, char16_t quote,
                               std::u16string_view also_quotes = {});

// sql with each "{i}" replaced by the delimited form of identifiers[i]; other
// braces are left as they stand.
std::u16string FillIdentifiers(std::u16string_view sql,
                               std::initializer_list<std::u16string_view> identifiers,
                               char16_t quote, std::u16string_view also_quotes = {});

// sql with each "{date Name}" replaced by the fixed column Name read as a
// calendar date: on SQLite under the GATEKIN_DATE collation (an error where
// the extension is not loaded); on MariaDB and MySQL as its DATE value, with an
// error for a row whose text is no ISO date, which the server would compare
// as text or misread; on PostgreSQL as a timestamp, an error for a text
// column; elsewhere Name itself. "{date Name DESC}" is an ordering key,
// newest first: the same with DESC, and on PostgreSQL "Name DESC" ahead of it,
// so that an index on Name gives the order. On SQLite a compared text that
// names no day is an error; ordered, it comes first, newest first, so that a
// statement that also reads "{date Name}" fails on it.
std::u16string FillDateSlots(std::u16string_view sql, Dialect dialect);

// Both: the "{i}" slots as FillIdentifiers fills them and the "{date Name}"
// slots as FillDateSlots does, in one pass over sql; and "{text i}" or
// "{text Name}", a result column read as text (identifiers[i] delimited, or
// the fixed column Name): on SQLite a text value goes as a blob of its bytes,
// which the driver hands over whole where it cuts a text at U+0000.
// Nothing written for a slot is read again as one.
std::u16string FillStatement(std::u16string_view sql,
                             std::initializer_list<std::u16string_view> identifiers,
                             char16_t quote, std::u16string_view also_quotes, Dialect dialect);

// Whether sql begins with word (ASCII letters, matched without regard to
// case) as a whole word.
bool StartsWithWord(std::u16string_view sql, std::u16string_view word);

// Whether sql is one select, insert, update or delete, which leaves no state
// in the session: a transaction begun as text, a lock or a setting would
// reach the next call on a kept connection.
bool LeavesNoState(std::u16string_view sql);

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_IDENTIFIERS_H_
