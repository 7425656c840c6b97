/* A C program built against an installed Gatekin with pkg-config, through
   the C interface alone. Exits 0 when every answer below is right. */
#include <gatekin/gatekin.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  int failures = 0;
  gatekin_value args[2] = {gatekin_text("short"), gatekin_int16(8)};
  gatekin_answer a;
  if (gatekin_call("PasswordLength", args, 2, &a) != 0 || a.result.kind != GATEKIN_TEXT ||
      strcmp(a.result.text, "N") != 0) {
    fprintf(stderr, "consumer_c: PasswordLength(short, 8) is not N\n");
    ++failures;
  }
  gatekin_answer_free(&a);
  gatekin_value dsn[9];
  for (int i = 0; i < 9; ++i) dsn[i] = gatekin_text("x");
  dsn[0] = gatekin_text("gatekin_consumer_no_such_dsn");
  if (gatekin_call("GetAccessLevel", dsn, 9, &a) != -2147467259 || a.refused) {
    fprintf(stderr, "consumer_c: an unknown data source does not fail with -2147467259\n");
    ++failures;
  }
  gatekin_answer_free(&a);
  if (failures == 0) puts("consumer_c: ok");
  return failures == 0 ? 0 : 1;
}
