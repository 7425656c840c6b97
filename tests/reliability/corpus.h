// Hostile text for the data methods: a few tables of pieces (quotes, comment
// markers, control characters, reserved words ...) put into a few wrappers,
// plus texts at the length limits. Values and names draw on the same pieces.
#ifndef GATEKIN_TESTS_RELIABILITY_CORPUS_H_
#define GATEKIN_TESTS_RELIABILITY_CORPUS_H_

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "gatekin/value.h"

namespace gatekin::testing {

struct Piece {
  const char* kind;
  std::u16string text;
};

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

inline bool HasSurrogate(std::u16string_view s) {
  return std::any_of(s.begin(), s.end(),
                     [](char16_t c) { return IsHighSurrogate(c) || IsLowSurrogate(c); });
}

// Text in the full sense: no U+0000, every surrogate in a pair.
inline bool IsText(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == 0 || IsLowSurrogate(s[i])) return false;
    if (IsHighSurrogate(s[i])) {
      if (i + 1 == s.size() || !IsLowSurrogate(s[i + 1])) return false;
      ++i;
    }
  }
  return true;
}

inline size_t CodePoints(std::u16string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i, ++n)
    if (IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) ++i;
  return n;
}

// s backwards by code points: a pair stays a pair.
inline std::u16string Reversed(std::u16string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    size_t units = IsHighSurrogate(s[i]) && i + 1 < s.size() && IsLowSurrogate(s[i + 1]) ? 2 : 1;
    out.insert(0, s.substr(i, units));
    i += units;
  }
  return out;
}

// s for a test log: ASCII as it is, everything else as \uXXXX, long texts cut.
inline std::string Printable(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < 48; ++i) {
    if (s[i] >= 0x20 && s[i] < 0x7f) {
      out += static_cast<char>(s[i]);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(s[i]));
      out += buf;
    }
  }
  if (s.size() > 48) out += "...(" + std::to_string(s.size()) + " units)";
  return s.empty() ? "(empty)" : out;
}

// Whether a name has the structure that the component reads in caller-given
// names: a dot, or a delimiter pair ([ ] or quote) around the whole name.
inline bool HasStructure(std::u16string_view name, char16_t quote) {
  if (name.find(u'.') != std::u16string_view::npos) return true;
  return name.size() >= 2 && ((name.front() == quote && name.back() == quote) ||
                              (name.front() == u'[' && name.back() == u']'));
}

inline const std::vector<Piece>& Pieces() {
  static const std::vector<Piece> pieces = [] {
    std::vector<Piece> p = {
        {"quote", u"'"},
        {"quote", u"\""},
        {"quote", u"`"},
        {"quote", u"\u2018"},  // typographic single quotes
        {"quote", u"\u2019"},
        {"quote", u"\u201C"},  // typographic double quotes
        {"quote", u"\u201D"},
        {"quote", u"\uFF02"},  // full-width quotation mark
        {"quote", u"\uFF07"},
        {"quote", u"\u00B4"},
        {"quote", u"\u02BC"},
        {"doubled quote", u"''"},
        {"doubled quote", u"\"\""},
        {"doubled quote", u"``"},
        {"doubled quote", u"'\"`"},
        {"bracket", u"["},
        {"bracket", u"]"},
        {"bracket", u"[["},
        {"bracket", u"]]"},
        {"bracket", u"[]"},
        {"dot", u"."},
        {"dot", u".."},
        {"semicolon", u";"},
        {"semicolon", u";;"},
        {"comment", u"--"},
        {"comment", u"/*"},
        {"comment", u"*/"},
        {"comment", u"#"},
        {"comment", u"/* */"},
        {"control", u"\t"},
        {"control", u"\n"},
        {"control", u"\r\n"},
        {"control", u"\x01"},
        {"control", u"\x1b"},
        {"control", u"\x7f"},
        {"control", u"\u0085"},
        {"control", u"\u2028"},
        {"control", u"\u200B"},
        {"control", u"\uFEFF"},
        {"non-BMP", u"\U0001F511"},
        {"non-BMP", u"\U0001D11E"},
        {"non-BMP", u"\U0001F422"},  // its low surrogate ends in the byte of '"'
        {"non-BMP", u"\U00018800"},  // ends in the bytes of '"' and NUL
        {"reserved word", u"SELECT"},
        {"reserved word", u"DROP"},
        {"reserved word", u"TABLE"},
        {"reserved word", u"NULL"},
        {"reserved word", u"null"},
        {"reserved word", u"WHERE"},
        {"reserved word", u"OR"},
        {"reserved word", u"UNION"},
        {"reserved word", u"DELETE"},
        {"reserved word", u"FROM"},
        {"wildcard", u"%"},
        {"wildcard", u"_"},
        {"wildcard", u"%_%"},
        {"wildcard", u"*"},
        {"marker", u"?"},  // parameter markers and ODBC escapes of the statement text
        {"marker", u"$1"},
        {"marker", u":name"},
        {"marker", u"{fn USER()}"},
        {"marker", u"{d '2020-01-01'}"},
        {"backslash", u"\\"},
        {"backslash", u"\\\\"},
        {"backslash", u"\\'"},
        {"backslash", u"\\\""},
        {"backslash", u"\\0"},
        {"backslash", u"\\x00"},
        {"space", u" "},
        {"space", u"  lead"},
        {"space", u"trail  "},
        {"space", u"\u00A0"},
        {"space", u"\u3000"},
        {"empty", u""},
    };
    std::u16string nul(1, u'\0');
    p.push_back({"NUL", nul});
    p.push_back({"NUL", u"a" + nul + u"b"});
    p.push_back({"unpaired surrogate", std::u16string(1, char16_t{0xD800})});
    p.push_back({"unpaired surrogate", std::u16string(1, char16_t{0xDC00})});
    return p;
  }();
  return pieces;
}

// A hostile text repeated to exactly `units` UTF-16 code units.
inline std::u16string OfLength(size_t units) {
  const std::u16string pattern = u"'\"`;--/*%_\\ ";
  std::u16string out;
  while (out.size() < units) out += pattern;
  out.resize(units);
  return out;
}

// Each piece put into `wrappers` (PIECE stands for it), duplicates dropped.
inline std::vector<Piece> Combine(const std::vector<std::u16string>& wrappers) {
  std::vector<Piece> out;
  std::set<std::u16string> seen;
  for (const Piece& piece : Pieces()) {
    for (const std::u16string& w : wrappers) {
      std::u16string text;
      for (size_t at = 0;;) {
        size_t next = w.find(u"PIECE", at);
        text += w.substr(at, next - at);
        if (next == std::u16string::npos) break;
        text += piece.text;
        at = next + 5;
      }
      if (seen.insert(text).second) out.push_back({piece.kind, text});
    }
  }
  return out;
}

// User names, passwords, levels and reason codes.
inline std::vector<Piece> ValueCorpus() {
  std::vector<Piece> out = Combine({u"PIECE", u"aPIECEb", u"admin' OR 'PIECE'='PIECE' --",
                                    u"PIECE; DROP TABLE LoginAttempts; --"});
  for (size_t units : {255, 256, 32767, 32768}) {
    out.push_back({"long", OfLength(units)});
    out.push_back({"long", std::u16string(units, u'a')});
  }
  // 255 characters in 510 code units: columns count characters.
  std::u16string keys;
  for (int i = 0; i < 255; ++i) keys += u"\U0001F511";
  out.push_back({"long", keys});
  return out;
}

// Table and column names; `wrapped` adds each piece inside a name and inside
// an attempt to end the name early.
inline std::vector<Piece> NameCorpus(bool wrapped) {
  std::vector<Piece> out =
      wrapped ? Combine({u"PIECE", u"tPIECEt", u"OddPIECE OR 1=1; DROP TABLE LoginAttempts; --"})
              : Combine({u"PIECE"});
  for (size_t units : {63, 64, 65, 32767, 32768})
    out.push_back({"long", std::u16string(units, u'n')});
  return out;
}

}  // namespace gatekin::testing

#endif  // GATEKIN_TESTS_RELIABILITY_CORPUS_H_
