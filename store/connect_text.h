// The syntax of a connection text, both ways: the text a method call
// connects with, written from its sDSN, sUID and sPWD, and the attributes
// of a text, read as the driver manager reads them.
#ifndef GATEKIN_STORE_CONNECT_TEXT_H_
#define GATEKIN_STORE_CONNECT_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "foundation/ascii.h"
#include "gatekin/value.h"

namespace gatekin::store {

// "DSN=<sDSN>;UID=<sUID>;PWD=<sPWD>", each value as AsText gives it. A UID or
// PWD value that holds ';', '{' or '}', or begins or ends with white space,
// is written in braces with '}' doubled; every other value as it stands.
std::u16string MakeConnectString(const Value& sDSN, const Value& sUID, const Value& sPWD);

// Whether a driver could take c for white space at the end of a value
// (MariaDB's connector trims what isspace() names).
inline bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

inline bool HasEdgeSpace(std::u16string_view v) {
  return !v.empty() && (IsSpace(v.front()) || IsSpace(v.back()));
}

// An attribute of a connection text, as views into the text: the name
// without white space at its ends, the value without its braces but with any
// '}' inside them still doubled. odd marks a part that the
// driver manager reads otherwise or stops at: white space around the name
// (it skips only spaces before it), a part without '=' (the name then holds
// ';'), or text between a closing brace and the next ';'.
struct Attribute {
  std::u16string_view name, value;
  bool braced = false;
  bool odd = false;
};

// The attributes of a connection text in order, read as the driver manager
// reads them. They point into the text, which must outlive them.
class Attributes {
 public:
  explicit Attributes(std::u16string_view text);

  // The first attribute named name (without regard to ASCII case), or null.
  const Attribute* Find(std::u16string_view name) const {
    for (const Attribute& a : all_)
      if (SameIgnoringAsciiCase(a.name, name)) return &a;
    return nullptr;
  }
  size_t size() const { return all_.size(); }
  const Attribute& at(size_t i) const { return all_[i]; }

 private:
  std::vector<Attribute> all_;
};

}  // namespace gatekin::store

#endif  // GATEKIN_STORE_CONNECT_TEXT_H_
