/* The C interface from C: the method table, answers and refusals of every
   kind, the data sources of the run (run under gatekin_with_data_sources),
   and many threads calling at once. Exits 0 when every check holds. */
#include <gatekin/gatekin.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Checks the C interface in one process: first the method table, then a fixed list of calls that
   need no data source, then sign-ins against each source named in the environment. A failed check
   prints its place and message, adds to one shared counter and lets the run go on; the exit code
   comes from that counter. For each source the single-threaded checks must come first, because
   they add the user that the threads then sign in as. The threads never touch the shared counter:
   each counts its wrong answers in its own record, which the main thread checks after joining it. */
static int failures = 0;

/* The do/while (0) makes the macro one statement, so it can stand unbraced before an else, as in
   Calls. The condition runs exactly once, so it may hold the call under test; the message
   arguments are read only on failure and after the condition, and so see the answer that call
   filled. The increment takes no lock: use it on the main thread only. */
#define CHECK(cond, ...)                              \
  do {                                                \
    if (!(cond)) {                                    \
      fprintf(stderr, "%s:%d: ", __FILE__, __LINE__); \
      fprintf(stderr, __VA_ARGS__);                   \
      fputc('\n', stderr);                            \
      ++failures;                                     \
    }                                                 \
  } while (0)

/* The kind is tested first, so text is not read for other kinds. The size must equal strlen(want),
   so want cannot hold a NUL, and the byte just past the size must be a terminator: "Y" needs size
   1 and text[1] zero. */
static int TextIs(const gatekin_value* v, const char* want) {
  return v->kind == GATEKIN_TEXT && v->size == strlen(want) &&
         memcmp(v->text, want, v->size) == 0 && v->text[v->size] == '\0';
}

/* Sets pointer and size separately, so a value can hold what a C string cannot: bytes that are not
   UTF-8, a NUL in the middle, or a NULL pointer with a size of 3. The bytes are not copied and
   must outlive the value. */
static gatekin_value Bytes(const char* bytes, size_t size) {
  gatekin_value v = gatekin_text(NULL);
  v.text = bytes;
  v.size = size;
  return v;
}

/* A value with any kind and integer, for values the constructors refuse to make. */
static gatekin_value Raw(int32_t kind, int64_t integer) {
  gatekin_value v = gatekin_empty();
  v.kind = kind;
  v.integer = integer;
  return v;
}

static void MethodTable(void) {
  size_t count = 0;
  const gatekin_method* m = gatekin_methods(&count);
  /* Adding or removing a method means changing this number. */
  CHECK(count == 18, "18 methods, got %zu", count);
  CHECK(strcmp(m[0].name, "GetAccessLevel") == 0 && m[0].dispid == 0x60030000,
        "GetAccessLevel first, DISPID 0x60030000");
  int found_written = 0, found_int16 = 0;
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < m[i].param_count; ++j) {
      /* Assigned rather than accumulated: the last written parameter in table order decides, so
         one that follows CheckCategories's count sets this back to 0. */
      if (m[i].params[j].written)
        found_written =
            strcmp(m[i].name, "CheckCategories") == 0 && strcmp(m[i].params[j].name, "count") == 0;
      if (m[i].params[j].int16 && strcmp(m[i].name, "checkCharRep") == 0) ++found_int16;
    }
  }
  CHECK(found_written, "CheckCategories's count is the one written parameter");
  CHECK(found_int16 == 2, "checkCharRep has two 16-bit parameters");
  /* The count pointer is optional, and both calls must give the same address. */
  CHECK(gatekin_methods(NULL) == m, "the table is one and the same");
}

/* Calls that need no data source: answers, the method's own failures and
   refusals, each with what the answer must hold. */
struct Case {
  const char* what;
  const char* method;
  /* Room for the longest argument list used here; slots a case leaves out are zeroed by the
     initializer. */
  gatekin_value args[3];
  /* Passed to the call as it stands, not derived from args: the cases with 0 still carry one
     placeholder argument. */
  size_t count;
  /* Expected both as the return value and as the answer's number. */
  int32_t number;
  /* Tells a call turned away from a failure of the method itself. The same number can occur on
     both sides: 40000 as a double for a 16-bit parameter gives 6 with refused 0, while an INT16
     value holding 40000 gives 6 with refused 1. */
  int refused;
  const char* description; /* a part of it; NULL: "" (answered) */
  int32_t result_kind;
  /* NULL leaves the text unchecked, and only the kind is compared. */
  const char* result_text;
};

static void Calls(void) {
  /* Not static, because the initializers call functions and C allows only constant expressions for
     static storage. */
  const struct Case cases[] = {
      {"a text answer",
       "PasswordLength",
       {gatekin_text("abc"), gatekin_int16(5)},
       2,
       0,
       0,
       NULL,
       GATEKIN_TEXT,
       "N"},
      {"name in any case",
       "passwordlength",
       {gatekin_text("abcdef"), gatekin_int32(5)},
       2,
       0,
       0,
       NULL,
       GATEKIN_TEXT,
       "Y"},
      {"a value answer",
       "CheckPassword",
       {gatekin_text("a"), gatekin_text("b")},
       2,
       0,
       0,
       NULL,
       GATEKIN_INT16,
       NULL},
      {"Null in, Null out",
       "CheckPassword",
       {gatekin_null(), gatekin_text("b")},
       2,
       0,
       0,
       NULL,
       GATEKIN_NULL,
       NULL},
      {"text beyond ASCII",
       "checkNameinPass",
       {gatekin_text("J\xc3\xb6rg"), gatekin_text("xj\xc3\x96rgx")},
       2,
       0,
       0,
       NULL,
       GATEKIN_TEXT,
       "N"},
      {"the method's own failure",
       "checkCharRep",
       {gatekin_null(), gatekin_int16(1), gatekin_int16(3)},
       3,
       94,
       0,
       "Invalid use of Null",
       GATEKIN_EMPTY,
       NULL},
      {"a 16-bit parameter that does not convert",
       "checkCharRep",
       {gatekin_text("aa"), gatekin_double(40000), gatekin_int16(3)},
       3,
       6,
       0,
       "Overflow",
       GATEKIN_EMPTY,
       NULL},
      {"unknown method",
       "NoSuchMethod",
       {gatekin_empty()},
       0,
       438,
       1,
       "NoSuchMethod",
       GATEKIN_EMPTY,
       NULL},
      {"no method name", NULL, {gatekin_empty()}, 0, 438, 1, "no method name", GATEKIN_EMPTY, NULL},
      {"wrong count",
       "PasswordLength",
       {gatekin_text("abc")},
       1,
       450,
       1,
       "takes 2, got 1",
       GATEKIN_EMPTY,
       NULL},
      {"not UTF-8",
       "PasswordLength",
       {Bytes("\xff\xfe", 2), gatekin_int16(5)},
       2,
       5,
       1,
       "argument 1 (UsersPassword): text that is not UTF-8",
       GATEKIN_EMPTY,
       NULL},
      {"text at NULL",
       "PasswordLength",
       {Bytes(NULL, 3), gatekin_int16(5)},
       2,
       5,
       1,
       "argument 1 (UsersPassword)",
       GATEKIN_EMPTY,
       NULL},
      {"INT16 out of range",
       "PasswordLength",
       {gatekin_text("abc"), Raw(GATEKIN_INT16, 40000)},
       2,
       6,
       1,
       "argument 2 (MinLength): an INT16 value outside",
       GATEKIN_EMPTY,
       NULL},
      {"no such kind",
       "PasswordLength",
       {gatekin_text("abc"), Raw(42, 5)},
       2,
       5,
       1,
       "argument 2 (MinLength): a value of no known kind",
       GATEKIN_EMPTY,
       NULL},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const struct Case c = cases[i];
    gatekin_answer a;
    int32_t rc = gatekin_call(c.method, c.args, c.count, &a);
    CHECK(rc == c.number && a.number == c.number, "%s: number %d, want %d", c.what, a.number,
          c.number);
    /* Both sides are negated so that any nonzero flag counts as 1. */
    CHECK(!a.refused == !c.refused, "%s: refused %d", c.what, a.refused);
    /* An answered call must still give an empty string, not a NULL pointer. */
    if (c.description == NULL)
      CHECK(a.description != NULL && a.description[0] == '\0', "%s: no description", c.what);
    else
      CHECK(a.description != NULL && strstr(a.description, c.description) != NULL,
            "%s: description \"%s\" lacks \"%s\"", c.what, a.description ? a.description : "(null)",
            c.description);
    CHECK(a.result.kind == c.result_kind, "%s: result kind %d, want %d", c.what, a.result.kind,
          c.result_kind);
    if (c.result_text != NULL) CHECK(TextIs(&a.result, c.result_text), "%s: result text", c.what);
    CHECK(a.sqlstate[0] == '\0', "%s: no SQLSTATE", c.what);
    gatekin_answer_free(&a);
    CHECK(a.storage_ == NULL && a.description == NULL, "%s: freed answer is zeroed", c.what);
    gatekin_answer_free(&a); /* freeing twice is harmless */
  }

  /* A written argument comes back in the answer; the caller's is only read. */
  gatekin_value args[2] = {gatekin_text("Tr0ub4dor&3"), gatekin_empty()};
  gatekin_answer a;
  /* The password holds upper case, lower case, digits and a symbol, hence the 4 expected below. */
  CHECK(gatekin_call("CheckCategories", args, 2, &a) == 0, "CheckCategories answers");
  CHECK(a.result.kind == GATEKIN_EMPTY, "CheckCategories answers Empty");
  CHECK(a.written_count == 1 && strcmp(a.written[0].name, "count") == 0 &&
            a.written[0].value.kind == GATEKIN_INT16 && a.written[0].value.integer == 4,
        "count is written as INT16 4");
  CHECK(args[1].kind == GATEKIN_EMPTY, "the caller's argument is untouched");
  gatekin_answer_free(&a);

  CHECK(gatekin_call("PasswordLength", NULL, 0, NULL) == 5, "no answer to fill: 5");
  CHECK(strlen(gatekin_version()) >= 5, "a version");
}

/* The data sources: sign-in answers, a failure with the driver's SQLSTATE,
   and a password with a NUL inside, which is refused rather than cut. */
static const char* Env(const char* source, const char* field) {
  char name[64];
  snprintf(name, sizeof name, "GATEKIN_TEST_%s_%s", source, field);
  const char* v = getenv(name);
  /* An unset variable becomes "", so callers can read the first character without a NULL test. */
  return v != NULL ? v : "";
}

/* The three pointers come from Env and are not owned. All worker threads share one Source and only
   read it. */
struct Source {
  char upper[16];
  const char* dsn;
  const char* uid;
  const char* pwd;
};

/* The column names and the user match the row DataSource adds; only table and password vary. The
   password is a gatekin_value so that it can carry a NUL. The return code is dropped: callers
   check a->number and must free the answer. */
static void GetAccessLevel(const struct Source* s, const char* table, gatekin_value password,
                           gatekin_answer* a) {
  gatekin_value args[9] = {
      gatekin_text(s->dsn),  gatekin_text(s->uid),     gatekin_text(s->pwd),
      gatekin_text(table),   gatekin_text("UserName"), gatekin_text("Password"),
      gatekin_text("Level"), gatekin_text("carol"),    password};
  gatekin_call("GetAccessLevel", args, 9, a);
}

static void DataSource(const struct Source* s) {
  gatekin_answer a;
  /* Here the level column and value come before the password ones, the reverse of the column order
     in GetAccessLevel. */
  gatekin_value add[10] = {gatekin_text(s->dsn),     gatekin_text(s->uid),
                           gatekin_text(s->pwd),     gatekin_text("Users"),
                           gatekin_text("UserName"), gatekin_text("Level"),
                           gatekin_text("Password"), gatekin_text("carol"),
                           gatekin_text("7"),        gatekin_text("C4rol-pw")};
  CHECK(gatekin_call("AddUser", add, 10, &a) == 0 && TextIs(&a.result, "Y"), "%s: AddUser: %d %s",
        s->upper, a.number, a.description);
  gatekin_answer_free(&a);

  GetAccessLevel(s, "Users", gatekin_text("C4rol-pw"), &a);
  CHECK(a.number == 0 && TextIs(&a.result, "7"), "%s: the right password gives the level: %d %s",
        s->upper, a.number, a.description);
  gatekin_answer_free(&a);
  /* Differs from the stored password only in the case of its first letter. A wrong password is an
     answer with number 0, not a failure. */
  GetAccessLevel(s, "Users", gatekin_text("c4rol-pw"), &a);
  CHECK(a.number == 0 && TextIs(&a.result, "InValid"), "%s: a wrong password: %d", s->upper,
        a.number);
  gatekin_answer_free(&a);
  /* Ten bytes: the eight of the right password, a NUL and an x. Cut at the NUL, it would be the
     right password and give the level. */
  GetAccessLevel(s, "Users", Bytes("C4rol-pw\0x", 10), &a);
  CHECK(a.number == -2147217913 && !a.refused, "%s: a password with NUL inside fails: %d %s",
        s->upper, a.number, a.description);
  gatekin_answer_free(&a);

  /* The driver's SQLSTATE reaches the caller with the mapped number. */
  struct {
    const char* source;
    int32_t number;
    /* Differs by driver although the mapped number is the same for all three. */
    const char* sqlstate;
  } missing[] = {{"SQLITE", -2147217865, "HY000"},
                 {"POSTGRESQL", -2147217865, "42P01"},
                 {"MARIADB", -2147217865, "42S02"}};
  for (size_t i = 0; i < 3; ++i) {
    /* A source not listed above skips the missing-table check. */
    if (strcmp(missing[i].source, s->upper) != 0) continue;
    GetAccessLevel(s, "NoSuchTable", gatekin_text("C4rol-pw"), &a);
    CHECK(a.number == missing[i].number && strcmp(a.sqlstate, missing[i].sqlstate) == 0 &&
              a.description[0] != '\0',
          "%s: a missing table: %d %s %s", s->upper, a.number, a.sqlstate, a.description);
    /* strstr finds an empty string in any text, so without a password a control character is
       searched for instead. */
    CHECK(strstr(a.description, s->pwd[0] ? s->pwd : "\x01") == NULL,
          "%s: the connection password is not in the description", s->upper);
    gatekin_answer_free(&a);
  }
}

/* Many threads at once, each checking that its answers and failures are its
   own: a right and a wrong password on the data source, and a refusal. */
enum { kThreads = 8, kRounds = 40 };
/* Only its own thread writes wrong, and it is read after the join, so it needs no lock. */
struct Worker {
  const struct Source* source;
  int index;
  int wrong;
};

static void* Work(void* arg) {
  struct Worker* w = arg;
  for (int i = 0; i < kRounds; ++i) {
    gatekin_answer a;
    /* Neighbouring threads start on opposite passwords and each alternates: thread 0 begins with
       the right one, thread 1 with the wrong one, and each sends 20 of both in 40 rounds. */
    const int right = (i + w->index) % 2 == 0;
    GetAccessLevel(w->source, "Users", gatekin_text(right ? "C4rol-pw" : "nope"), &a);
    if (a.number != 0 || !TextIs(&a.result, right ? "7" : "InValid")) ++w->wrong;
    gatekin_answer_free(&a);
    char name[32];
    /* The name is unique to this thread and round, so a description mixed up with another thread's
       would lack it. */
    snprintf(name, sizeof name, "Missing%d_%d", w->index, i);
    gatekin_call(name, NULL, 0, &a);
    if (a.number != 438 || !a.refused || strstr(a.description, name) == NULL) ++w->wrong;
    gatekin_answer_free(&a);
  }
  return NULL;
}

static void Threads(const struct Source* s) {
  pthread_t threads[kThreads];
  struct Worker workers[kThreads];
  for (int i = 0; i < kThreads; ++i) {
    workers[i] = (struct Worker){s, i, 0};
    CHECK(pthread_create(&threads[i], NULL, Work, &workers[i]) == 0, "thread %d starts", i);
  }
  for (int i = 0; i < kThreads; ++i) {
    /* The join must come before wrong is read, and before workers, which the threads point into,
       goes out of scope. */
    pthread_join(threads[i], NULL);
    CHECK(workers[i].wrong == 0, "%s: thread %d had %d wrong answers", s->upper, i,
          workers[i].wrong);
  }
}

int main(void) {
  MethodTable();
  Calls();
  const char* names = getenv("GATEKIN_TEST_SOURCES");
  CHECK(names != NULL && names[0] != '\0', "run under gatekin_with_data_sources");
  char list[128];
  /* strtok writes into the text it splits, so it works on a copy, cut to 127 characters. It also
     keeps its place between calls, so nothing run inside the loop may start another strtok. */
  snprintf(list, sizeof list, "%s", names ? names : "");
  for (char* name = strtok(list, " "); name != NULL; name = strtok(NULL, " ")) {
    struct Source s;
    size_t n = 0;
    /* Upper-cases ASCII letters, keeping at most 15 characters: "sqlite" becomes "SQLITE", the
       form used in the variable names and in the missing-table list. */
    for (; name[n] != '\0' && n + 1 < sizeof s.upper; ++n)
      s.upper[n] = (char)(name[n] >= 'a' && name[n] <= 'z' ? name[n] - 'a' + 'A' : name[n]);
    s.upper[n] = '\0';
    s.dsn = Env(s.upper, "DSN");
    s.uid = Env(s.upper, "UID");
    s.pwd = Env(s.upper, "PWD");
    DataSource(&s);
    Threads(&s);
  }
  if (failures == 0) puts("capi_test: ok");
  return failures == 0 ? 0 : 1;
}
