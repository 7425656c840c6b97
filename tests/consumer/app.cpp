// A program built against an installed Gatekin, the way a host builds one:
// with CMake at the compiler's default language standard, C++20 coming from
// the package, or with pkg-config at a standard of its own, which the
// package's flags must keep. Exits 0 when every answer below is right.
#include <gatekin/accounts.h>
#include <gatekin/validate.h>

#include <cstdio>
#include <memory>

static_assert(__cplusplus >= 202002L, "the package must pass C++20 on to its users");
#ifdef GATEKIN_CONSUMER_STANDARD
static_assert(__cplusplus == GATEKIN_CONSUMER_STANDARD, "the package's flags changed the standard");
#endif

namespace {

// A host object: the library calls its DefaultValue() through the vtable.
class Minimum : public gatekin::Object {
 public:
  gatekin::Value DefaultValue() const override { return gatekin::Value(int16_t{8}); }
};

int failures = 0;

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: wrong answer: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main(int, char** argv) {
  gatekin::Validate v;

  gatekin::Value count;
  v.CheckCategories(u"Tr0ub4dor&3", count);
  Expect(count == gatekin::Value(int16_t{4}), "CheckCategories counts 4 categories");
  Expect(v.checkCharRep(u"aabbcc", 1, 3) == u"Y", "checkCharRep(aabbcc, 1, 3) is Y");
  Expect(v.PasswordLength("short", gatekin::Value(std::make_shared<Minimum>())) == u"N",
         "PasswordLength reads the host object's default value");
  Expect(gatekin::ToUtf8(gatekin::FromUtf8("caf\xc3\xa9")) == "caf\xc3\xa9", "UTF-8 round trip");

  // A failure deep inside the library (the driver manager's) reaches the
  // program as the public error type.
  try {
    v.GetAccessLevel(u"gatekin_consumer_no_such_dsn", u"", u"", u"Users", u"UserName", u"Password",
                     u"Level", u"alice", u"pw");
    Expect(false, "GetAccessLevel on an unknown data source throws");
  } catch (const gatekin::ComponentError& e) {
    Expect(e.number() == gatekin::kUnspecifiedFailure,
           "an unknown data source fails with the unspecified failure");
  }
  try {
    v.checkCharRep(gatekin::Value::Null(), 1, 3);
    Expect(false, "checkCharRep(Null) throws");
  } catch (const gatekin::ComponentError& e) {
    Expect(e.number() == gatekin::kInvalidUseOfNull, "checkCharRep(Null) fails with 94");
  }

  // The layer over one named table: a sign-in that cannot be checked throws
  // rather than answering false. argv[0] stands for text a host was handed.
  const gatekin::Accounts accounts({.dsn = "gatekin_consumer_no_such_dsn"});
  try {
    accounts.SignIn(gatekin::UserName(argv[0]), gatekin::Password("pw"));
    Expect(false, "a sign-in on an unknown data source throws");
  } catch (const gatekin::ComponentError& e) {
    Expect(e.number() == gatekin::kUnspecifiedFailure,
           "a sign-in on an unknown data source fails with the unspecified failure");
  }

  if (failures == 0) std::puts("consumer: ok");
  return failures == 0 ? 0 : 1;
}
