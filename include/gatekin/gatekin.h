/* The C interface of Gatekin: every method of Validate, called late bound by
   name, with plain C values. Text is UTF-8 both ways; a failure comes back as
   a number and a message in the answer. No C++ type crosses it, so any
   language that calls C can use libgatekin.so.1 through it.

   Every function may be called from any number of threads at once: a call
   shares nothing with another but the method table, which never changes.
   As for every host, give the process a UTF-8 LC_CTYPE (setlocale(LC_CTYPE,
   "") under a UTF-8 LANG): in the C locale, names outside ASCII are refused
   on drivers with only the narrow ODBC API. */
#ifndef GATEKIN_GATEKIN_H_
#define GATEKIN_GATEKIN_H_

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define GATEKIN_C_EXPORT
#else
#define GATEKIN_C_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of value; the numbers never change. */
enum gatekin_kind {
  GATEKIN_EMPTY = 0,
  GATEKIN_NULL = 1,
  GATEKIN_INT16 = 2,
  GATEKIN_INT32 = 3,
  GATEKIN_DOUBLE = 4,
  GATEKIN_CURRENCY = 5, /* integer: the amount times 10,000 */
  GATEKIN_DATE = 6,     /* number: days since 30 December 1899, the fraction the time of day */
  GATEKIN_TEXT = 7,
  GATEKIN_BOOL = 8 /* integer: 0 false, anything else true */
};

/* One value. Only the fields of its kind are read: integer for INT16, INT32,
   CURRENCY and BOOL; number for DOUBLE and DATE; text and size for TEXT
   (size bytes of UTF-8, which need not end in NUL; text may be NULL when size
   is 0). An embedded NUL is passed on, and refused by the methods. */
typedef struct gatekin_value {
  int32_t kind; /* an enum gatekin_kind */
  int64_t integer;
  double number;
  const char* text;
  size_t size;
} gatekin_value;

/* A value of each kind, for building argument lists. gatekin_text takes a
   NUL-terminated string (NULL gives empty text). */
static inline gatekin_value gatekin_empty(void) {
  gatekin_value v = {GATEKIN_EMPTY, 0, 0.0, NULL, 0};
  return v;
}
static inline gatekin_value gatekin_null(void) {
  gatekin_value v = {GATEKIN_NULL, 0, 0.0, NULL, 0};
  return v;
}
static inline gatekin_value gatekin_int16(int16_t i) {
  gatekin_value v = {GATEKIN_INT16, i, 0.0, NULL, 0};
  return v;
}
static inline gatekin_value gatekin_int32(int32_t i) {
  gatekin_value v = {GATEKIN_INT32, i, 0.0, NULL, 0};
  return v;
}
static inline gatekin_value gatekin_double(double d) {
  gatekin_value v = {GATEKIN_DOUBLE, 0, d, NULL, 0};
  return v;
}
static inline gatekin_value gatekin_text(const char* utf8) {
  size_t n = 0;
  gatekin_value v = {GATEKIN_TEXT, 0, 0.0, utf8, 0};
  if (utf8 != NULL)
    while (utf8[n] != '\0') ++n;
  v.size = n;
  return v;
}

/* One parameter of a method, as the method table gives it. */
typedef struct gatekin_param {
  const char* name;
  int32_t int16;   /* nonzero: converted to a 16-bit integer before the method runs */
  int32_t written; /* nonzero: the method writes its answer into this argument */
} gatekin_param;

typedef struct gatekin_method {
  const char* name;
  int32_t dispid;
  int32_t answers_failure; /* nonzero: answers some failures as a number instead of failing */
  size_t param_count;
  const gatekin_param* params;
} gatekin_method;

/* The 18 methods in interface order; *count gets their number. The table is
   the library's own and lives as long as the process. */
GATEKIN_C_EXPORT const gatekin_method* gatekin_methods(size_t* count);

/* A written argument after the call: its parameter's name and its value. */
typedef struct gatekin_written {
  const char* name;
  gatekin_value value;
} gatekin_written;

/* How one call ended. Everything it points at belongs to the answer and stays
   valid until gatekin_answer_free. */
typedef struct gatekin_answer {
  int32_t number;          /* 0 the method answered; else the failure number */
  int32_t refused;         /* nonzero: refused before the method ran */
  const char* description; /* UTF-8, NUL-terminated; "" when number is 0 */
  char sqlstate[6];        /* the driver's SQLSTATE, NUL-terminated; "" if none */
  int32_t native_code;     /* the driver's own error code; 0 if none */
  gatekin_value result;    /* the method's answer; EMPTY when it failed */
  size_t written_count;
  const gatekin_written* written;
  void* storage_; /* the answer's own memory */
} gatekin_answer;

/* Calls the method `name` (UTF-8, NUL-terminated, compared without regard to
   case) with arg_count values; the arguments are only read. Fills *answer,
   whatever it held before, and returns answer->number. Refusals: 438 for an
   unknown name, 450 for a wrong number of arguments, 5 for a value of no known
   kind or text that is not UTF-8, 6 for an INT16 or INT32 outside its range
   (the description names the argument, never its value). Any other number is
   the method's own failure, as Validate raises it. Returns 5 and fills nothing
   when answer is NULL. */
GATEKIN_C_EXPORT int32_t gatekin_call(const char* name, const gatekin_value* args, size_t arg_count,
                                      gatekin_answer* answer);

/* Frees what the answer holds and zeroes it; a zeroed or freed answer may be
   freed again. */
GATEKIN_C_EXPORT void gatekin_answer_free(gatekin_answer* answer);

/* The library's version, "MAJOR.MINOR.PATCH". */
GATEKIN_C_EXPORT const char* gatekin_version(void);

#ifdef __cplusplus
}
#endif

#endif /* GATEKIN_GATEKIN_H_ */
