#include "store/identifiers.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "foundation/ascii.h"

namespace gatekin::store {
namespace {

bool IsQuote(char16_t c, char16_t quote, std::u16string_view also_quotes) {
  return c == quote || also_quotes.find(c) != std::u16string_view::npos;
}

std::u16string_view StripDelimiters(std::u16string_view part, char16_t quote,
                                    std::u16string_view also_quotes) {
  if (part.size() >= 2 &&
      ((IsQuote(part.front(), quote, also_quotes) && part.back() == part.front()) ||
       (part.front() == u'[' && part.back() == u']'))) {
    return part.substr(1, part.size() - 2);
  }
  return part;
}

void AppendPart(std::u16string& out, std::u16string_view part, char16_t quote,
                std::u16string_view also_quotes) {
  const std::u16string_view inside = StripDelimiters(part, quote, also_quotes);
  out.push_back(quote);
  // Runs between quote characters go in one piece; each quote is doubled.
  size_t from = 0;
  for (size_t at; (at = inside.find(quote, from)) != std::u16string_view::npos; from = at + 1) {
    out.append(inside.substr(from, at + 1 - from));
    out.push_back(quote);
  }
  out.append(inside.substr(from));
  out.push_back(quote);
}

// Appends the delimited form of name to out, part by part as the name is
// split at dots outside delimiters, with no list of parts in between: this
// runs for every name of every statement.
void AppendDelimited(std::u16string& out, std::u16string_view name, char16_t quote,
                     std::u16string_view also_quotes) {
  // A name with no dot and no delimiter, the usual one, is a single part as
  // it stands: nothing in it to strip or double. Read in one pass, as the
  // data sources here have at most one other quote character.
  if (also_quotes.size() <= 1) {
    const char16_t also = also_quotes.empty() ? quote : also_quotes[0];
    const bool plain = std::none_of(name.begin(), name.end(), [&](char16_t c) {
      return c == u'.' || c == u'[' || c == quote || c == also;
    });
    if (plain) {
      out.push_back(quote);
      out.append(name);
      out.push_back(quote);
      return;
    }
  }
  size_t start = 0;
  char16_t closing = 0;  // the delimiter that ends the region we are in, if any
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (closing != 0) {
      if (c == closing) {
        // A doubled closing delimiter stands for itself and stays inside.
        if (i + 1 < name.size() && name[i + 1] == closing) {
          ++i;
        } else {
          closing = 0;
        }
      }
    } else if (IsQuote(c, quote, also_quotes)) {
      closing = c;
    } else if (c == u'[') {
      closing = u']';
    } else if (c == u'.') {
      AppendPart(out, name.substr(start, i - start), quote, also_quotes);
      out.push_back(u'.');
      start = i + 1;
    }
  }
  AppendPart(out, name.substr(start), quote, also_quotes);
}

}  // namespace

std::u16string DelimitIdentifier(std::u16string_view name, char16_t quote,
                                 std::u16string_view also_quotes) {
  std::u16string out;
  out.reserve(name.size() + 2);
  AppendDelimited(out, name, quote, also_quotes);
  return out;
}

void AppendDelimitedIdentifier(std::u16string& out, std::u16string_view name, char16_t quote,
                               std::u16string_view also_quotes) {
  AppendDelimited(out, name, quote, also_quotes);
}

namespace {

// Appends the slot "{date <name>}" (name without the braces) as dialect
// compares or orders it: see FillDateSlots.
void AppendDateSlot(std::u16string& out, std::u16string_view name, Dialect dialect) {
  constexpr std::u16string_view kNewestFirst = u" DESC";
  const bool newest_first = name.ends_with(kNewestFirst);
  if (newest_first) name.remove_suffix(kNewestFirst.size());
  // Written piece by piece into out, with no temporary text per slot.
  const auto put = [&out](std::initializer_list<std::u16string_view> pieces) {
    for (std::u16string_view piece : pieces) out += piece;
  };
  switch (dialect) {
    case Dialect::kSqlite:
      // The collation puts a text that names no day after every day, where a
      // newest-first read through an index on the column meets it first. As
      // an operand GATEKIN_DAY fails the statement on it instead, so that it
      // cannot pass for a later day.
      if (newest_first) {
        put({name, u" COLLATE GATEKIN_DATE"});
      } else {
        put({u"(CASE WHEN GATEKIN_DAY(", name, u") IS NOT NULL THEN ", name,
             u" END) COLLATE GATEKIN_DATE"});
      }
      break;
    case Dialect::kMariadb:
      // A DATE column reads back as its ISO text, and so does a text column
      // holding an ISO date; any other text would be compared as text or
      // misread ("30/11/20" as 2030-11-20), so it raises "Subquery returns
      // more than 1 row" instead of answering.
      put({u"(CASE WHEN ", name, u" IS NULL OR CAST(", name, u" AS CHAR) = CAST(CAST(", name,
           u" AS DATE) AS CHAR) THEN CAST(", name,
           u" AS DATE) ELSE (SELECT DATE '0001-01-01' UNION ALL SELECT DATE '0001-01-01') END)"});
      break;
    case Dialect::kPostgresql:
      // A date or timestamp plus no time is a timestamp; a text has no such
      // operator, so a text column fails instead of comparing as text. An
      // ordering goes by the column itself first, which an index on it
      // gives in order (a date orders as a date), and by the sum only
      // within equal dates: the sum alone would sort every row of the user.
      if (newest_first) put({name, u" DESC, "});
      put({u"(", name, u" + INTERVAL '0 days')"});
      break;
    default:
      out += name;
  }
  if (newest_first) out += kNewestFirst;
}

// sql with its slots filled in one pass: each "{i}" with identifiers[i]
// delimited, and where dates holds a dialect each "{date Name}", "{text N}"
// and "{for update}" for it.
// Other braces stay as they stand, and nothing written for a slot is read
// again as one.
std::u16string Fill(std::u16string_view sql, std::initializer_list<std::u16string_view> identifiers,
                    char16_t quote, std::u16string_view also_quotes, std::optional<Dialect> dates) {
  constexpr std::u16string_view kDate = u"{date ", kText = u"{text ", kForUpdate = u"{for update}";
  // Room for the text and every name once with its two delimiters, so that
  // the usual statement is written without growing.
  size_t room = sql.size() + (dates ? 64 : 0);
  for (std::u16string_view name : identifiers) room += name.size() + 2;
  std::u16string out;
  out.reserve(room);
  size_t i = 0;
  while (i < sql.size()) {
    if (sql[i] == u'{') {
      if (dates && sql.substr(i).starts_with(kDate)) {
        const size_t end = sql.find(u'}', i);
        if (end != std::u16string_view::npos) {
          AppendDateSlot(out, sql.substr(i + kDate.size(), end - i - kDate.size()), *dates);
          i = end + 1;
          continue;
        }
      }
      if (dates && sql.substr(i).starts_with(kForUpdate)) {
        // A read that locks and sees the newest committed row, not the
        // transaction's snapshot; SQLite's write lock is the database's.
        if (*dates == Dialect::kPostgresql || *dates == Dialect::kMariadb) out += u" FOR UPDATE";
        i += kForUpdate.size();
        continue;
      }
      if (dates && sql.substr(i).starts_with(kText)) {
        const size_t end = sql.find(u'}', i);
        if (end != std::u16string_view::npos) {
          const std::u16string_view what = sql.substr(i + kText.size(), end - i - kText.size());
          const auto text_slot = [&](auto append_name) {
            // The SQLite3 driver cuts a text at its first U+0000 whatever
            // it is read as; a blob it hands over whole.
            if (*dates != Dialect::kSqlite) return append_name();
            out += u"(CASE WHEN typeof(";
            append_name();
            out += u") = 'text' THEN CAST(";
            append_name();
            out += u" AS BLOB) ELSE ";
            append_name();
            out += u" END)";
          };
          // A number is the index of a name given; anything else a fixed name.
          size_t index = 0;
          bool numbered = !what.empty() && what.size() <= 4;
          for (char16_t c : what) {
            numbered = numbered && c >= u'0' && c <= u'9';
            index = index * 10 + (c - u'0');
          }
          if (!numbered || index < identifiers.size()) {
            text_slot([&] {
              if (numbered) {
                AppendDelimited(out, identifiers.begin()[index], quote, also_quotes);
              } else {
                out += what;
              }
            });
            i = end + 1;
            continue;
          }
        }
      }
      size_t j = i + 1;
      size_t index = 0;
      while (j < sql.size() && sql[j] >= u'0' && sql[j] <= u'9' && j - i <= 4) {
        index = index * 10 + (sql[j] - u'0');
        ++j;
      }
      if (j > i + 1 && j < sql.size() && sql[j] == u'}' && index < identifiers.size()) {
        AppendDelimited(out, identifiers.begin()[index], quote, also_quotes);
        i = j + 1;
        continue;
      }
    }
    // The run up to the next brace goes in one piece.
    const size_t next = sql.find(u'{', i + 1);
    const size_t stop = next == std::u16string_view::npos ? sql.size() : next;
    out.append(sql.substr(i, stop - i));
    i = stop;
  }
  return out;
}

}  // namespace

std::u16string FillIdentifiers(std::u16string_view sql,
                               std::initializer_list<std::u16string_view> identifiers,
                               char16_t quote, std::u16string_view also_quotes) {
  return Fill(sql, identifiers, quote, also_quotes, std::nullopt);
}

std::u16string FillDateSlots(std::u16string_view sql, Dialect dialect) {
  return Fill(sql, {}, u'"', {}, dialect);
}

std::u16string FillStatement(std::u16string_view sql,
                             std::initializer_list<std::u16string_view> identifiers, char16_t quote,
                             std::u16string_view also_quotes, Dialect dialect) {
  return Fill(sql, identifiers, quote, also_quotes, dialect);
}

bool StartsWithWord(std::u16string_view sql, std::u16string_view word) {
  if (sql.size() <= word.size() || !SameIgnoringAsciiCase(sql.substr(0, word.size()), word))
    return false;
  const char16_t next = AsciiLower(sql[word.size()]);
  return !((next >= u'a' && next <= u'z') || (next >= u'0' && next <= u'9') || next == u'_');
}

bool LeavesNoState(std::u16string_view sql) {
  return sql.find(u';') == std::u16string_view::npos &&
         (StartsWithWord(sql, u"SELECT") || StartsWithWord(sql, u"INSERT") ||
          StartsWithWord(sql, u"UPDATE") || StartsWithWord(sql, u"DELETE"));
}

}  // namespace gatekin::store
