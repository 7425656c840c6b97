// The store's rules that need no data source: delimited identifiers, the
// slots of a statement, the connection text, the failure numbers, and the
// date texts that the SQLite collation reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "foundation/locale.h"
#include "gatekin/error.h"
#include "gatekin/value.h"
#include "store/identifiers.h"
#include "store/seam.h"
#include "store/sqlite/date_key.h"
#include "store/store.h"

namespace gatekin::store {
namespace {

// Checks the store's text functions by calling them directly and comparing what they return,
// mostly from tables of inputs and wanted results. Names are split and quoted first, then whole
// statements are filled, in which quoted names and per-dialect date and text expressions meet.
// Connection texts, failure numbers and the removal of values from driver messages follow. The
// date tests share a fixture that changes LC_ALL for the whole process and puts it back after each
// test, so a test has to choose its locale before it reads or writes a date text. A failed row is
// identified by the trace set just before its checks.
TEST(DelimitIdentifier, SplitsStripsAndDoubles) {
  struct Case {
    std::u16string_view name;
    char16_t quote;
    std::u16string_view want;
  };
  // Dots split a name unless they stand inside a pair of delimiters, and empty parts are kept:
  // "a." yields two parts, the second empty. The outer pair is stripped and the wanted quote
  // inside a part is doubled. A "]]" inside brackets is not folded into one bracket, so [a]]b.c]
  // loses just its outer brackets.
  const Case kCases[] = {
      {u"Users", u'"', uR"("Users")"},
      {u"My Users", u'"', uR"("My Users")"},
      {u"[My Users]", u'"', uR"("My Users")"},
      {uR"("My Users")", u'"', uR"("My Users")"},
      {u"dbo.Users", u'"', uR"("dbo"."Users")"},
      {u"a.b.c", u'"', uR"("a"."b"."c")"},
      {u"[a.b].c", u'"', uR"("a.b"."c")"},
      {uR"("a.b".c)", u'"', uR"("a.b"."c")"},
      {uR"(a"b)", u'"', uR"("a""b")"},
      {uR"(x"; DROP TABLE t; --)", u'"', uR"("x""; DROP TABLE t; --")"},
      {u"", u'"', uR"("")"},
      {u"a.", u'"', uR"("a"."")"},
      {u".", u'"', uR"(""."")"},
      {uR"(")", u'"', uR"("""")"},  // a lone quote is no pair of delimiters
      {u"[a]]b.c]", u'"', uR"("a]]b.c")"},
      {u"a[b", u'"', uR"("a[b")"},
      {u" [x].y", u'"', uR"(" [x]"."y")"},  // the part begins with a space, not a bracket
      {u"Zoë.\U0001F600", u'"', u"\"Zoë\".\"\U0001F600\""},
      {u"a`b", u'`', u"`a``b`"},
      {u"`x`.y", u'`', u"`x`.`y`"},
      {u"[x].y", u'`', u"`x`.`y`"},
      {uR"("x.y")", u'`', uR"(`"x`.`y"`)"},  // '"' delimits nothing here
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.name));
    // Traced for [a.b].c with the double quote: the bracketed dot does not split, so the parts are
    // a.b and c, and each is wrapped and joined again by a dot. For a"b there is no pair to strip,
    // so the quote in the middle is doubled to a""b.
    EXPECT_EQ(DelimitIdentifier(c.name, c.quote), c.want);
  }
}

// SQLite's form: backticks, with names that callers wrapped in double quotes
// naming what they named before.
TEST(DelimitIdentifier, BackticksTakeDoubleQuotedParts) {
  struct Case {
    std::u16string_view name, want;
  };
  const Case kCases[] = {
      {u"Users", u"`Users`"},
      {uR"("My Users")", u"`My Users`"},
      {uR"("a.b".c)", u"`a.b`.`c`"},
      {u"`x`.[y]", u"`x`.`y`"},
      {uR"(main."Users")", u"`main`.`Users`"},
      {u"Pass`word", u"`Pass``word`"},
      {uR"(x"y)", uR"(`x"y`)"},
      {u"x` FROM t; --", u"`x`` FROM t; --`"},
      {uR"("x`)", uR"(`"x```)"},  // no pair: both delimiters stay, the backtick doubled
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.name));
    // The third argument adds the double quote to the marks that may enclose a part on input,
    // while the backtick stays the mark written out. With it "a.b".c becomes `a.b`.`c`; without
    // it, as in the last row of the test above, the same marks count as plain characters and the
    // dot between them splits.
    EXPECT_EQ(DelimitIdentifier(c.name, u'`', u"\""), c.want);
  }
}

TEST(FillDateSlots, WritesEachDialectsDateComparison) {
  // Two kinds of braces are mixed on purpose of the check: {date ...} is a slot to fill, while {d
  // '...'} is ODBC's own date literal and has to reach the driver unchanged. The last slot carries
  // a direction inside its braces.
  constexpr std::u16string_view kSql =
      u"WHERE {date D} >= {d '2026-12-22'} ORDER BY {date D}, {date E DESC}";
  struct Case {
    Dialect dialect;
    std::u16string_view want;
  };
  // The direction moves behind the whole expression, since SQL wants DESC after COLLATE. On SQLite
  // the CASE has no ELSE, so a row whose GATEKIN_DAY is NULL sorts and compares as NULL. The slot
  // for E DESC differs from the others: on SQLite it has no CASE, and on PostgreSQL it becomes two
  // sort keys.
  const Case kCases[] = {
      {Dialect::kSqlite,
       u"WHERE (CASE WHEN GATEKIN_DAY(D) IS NOT NULL THEN D END) COLLATE GATEKIN_DATE >= "
       u"{d '2026-12-22'} ORDER BY (CASE WHEN GATEKIN_DAY(D) IS NOT NULL THEN D END) COLLATE "
       u"GATEKIN_DATE, E COLLATE GATEKIN_DATE DESC"},
      // Newest first by the column itself, which an index gives in order.
      {Dialect::kPostgresql,
       u"WHERE (D + INTERVAL '0 days') >= {d '2026-12-22'} ORDER BY (D + INTERVAL '0 days'), "
       u"E DESC, (E + INTERVAL '0 days') DESC"},
      {Dialect::kOther, u"WHERE D >= {d '2026-12-22'} ORDER BY D, E DESC"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.dialect));
    EXPECT_EQ(FillDateSlots(kSql, c.dialect), c.want);
  }
  // For MariaDB just the start of the expression is compared, so a change further along in it does
  // not fail here.
  const std::u16string mysql = FillDateSlots(u"{date D}", Dialect::kMariadb);
  EXPECT_TRUE(mysql.starts_with(u"(CASE WHEN D IS NULL")) << ToUtf8(mysql);
  // A slot without its closing brace is copied through as it stands rather than filled or dropped.
  EXPECT_EQ(FillDateSlots(u"{date D", Dialect::kSqlite), u"{date D");
  // Numbered slots are not this function's work, and a brace followed by d alone must not be taken
  // for the start of a date slot.
  EXPECT_EQ(FillDateSlots(u"{0} {d 'x'}", Dialect::kSqlite), u"{0} {d 'x'}");
}

TEST(FillIdentifiers, FillsOnlyNumberedSlotsInRange) {
  struct Case {
    std::u16string_view sql;
    std::u16string_view want;
  };
  // Slots may come in any order and repeat. With two names given, {0} and {1} are in range and {2}
  // is not, so {2} stays. Braces holding a letter, nothing or a space before the digit stay too,
  // which leaves ODBC escapes such as {fn NOW()} for the driver.
  const Case kCases[] = {
      {u"SELECT {1} FROM {0} WHERE {1} = ?", uR"(SELECT "b c" FROM "t" WHERE "b c" = ?)"},
      {u"{0}{0}", uR"("t""t")"},
      {u"{2} {x} {} { 0} {fn NOW()}", u"{2} {x} {} { 0} {fn NOW()}"},
      {u"{0", u"{0"},
      {u"no slots", u"no slots"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.sql));
    // Names are delimited on the way in, so b c arrives as "b c"; the parameter mark and the rest
    // of the statement are copied unchanged.
    EXPECT_EQ(FillIdentifiers(c.sql, {u"t", u"b c"}, u'"'), c.want);
  }
}

// The statement's one pass fills both kinds of slot and never reads what a
// name brought in as a slot of its own.
TEST(FillStatement, FillsNamesAndDatesButNotWhatANameHolds) {
  // The first name reads like a date slot and the second like a numbered one. Filling names and
  // then dates in two passes would expand {date X} inside the quotes and change which column is
  // meant; here both come out as quoted names.
  EXPECT_EQ(FillStatement(u"SELECT {0} FROM {1} ORDER BY {date D DESC}", {u"{date X}", u"{0}"},
                          u'"', {}, Dialect::kPostgresql),
            uR"(SELECT "{date X}" FROM "{0}" ORDER BY D DESC, (D + INTERVAL '0 days') DESC)");
  // A text column: on SQLite its text values as blobs, which the driver does
  // not cut at U+0000; a number past the names given stays as it stands.
  EXPECT_EQ(FillStatement(u"SELECT {text 0} AS L, {text U} FROM {1} {text 2}", {u"L`v", u"t"}, u'`',
                          {}, Dialect::kSqlite),
            u"SELECT (CASE WHEN typeof(`L``v`) = 'text' THEN CAST(`L``v` AS BLOB) ELSE `L``v` "
            u"END) AS L, (CASE WHEN typeof(U) = 'text' THEN CAST(U AS BLOB) ELSE U END) FROM `t` "
            u"{text 2}");
  // On PostgreSQL a text slot is just the column: the numbered form gives the delimited name, with
  // the quote in L"v doubled, and {text U} gives U as written.
  EXPECT_EQ(FillStatement(u"SELECT {text 0} AS L, {text U} FROM {1}", {u"L\"v", u"t"}, u'"', {},
                          Dialect::kPostgresql),
            uR"(SELECT "L""v" AS L, U FROM "t")");
  // An unclosed slot at the end does not undo the slots filled before it: the date expression is
  // written and {0 is copied as text.
  EXPECT_EQ(FillStatement(u"{date D} {0", {u"t"}, u'`', {}, Dialect::kSqlite),
            u"(CASE WHEN GATEKIN_DAY(D) IS NOT NULL THEN D END) COLLATE GATEKIN_DATE {0");
  // A locking read where the dialect has one; SQLite has none.
  for (const auto& [dialect, want] :
       {std::pair{Dialect::kPostgresql, u"SELECT c FROM \"t\" FOR UPDATE"},
        std::pair{Dialect::kMariadb, u"SELECT c FROM \"t\" FOR UPDATE"},
        std::pair{Dialect::kSqlite, u"SELECT c FROM \"t\""},
        std::pair{Dialect::kOther, u"SELECT c FROM \"t\""}}) {
    // The template has no space before {for update}, so the filled text brings its own. Where the
    // slot is empty nothing is left behind, not even a trailing space.
    EXPECT_EQ(FillStatement(u"SELECT c FROM {0}{for update}", {u"t"}, u'"', {}, dialect), want);
  }
}

TEST(MakeConnectString, BracesValuesThatWouldBreakTheText) {
  // The three fields are Values, so the rows can hold null, a default Value and a number as well
  // as text.
  struct Case {
    Value dsn, uid, pwd;
    std::u16string_view want;
  };
  // A user or password is put in braces when it holds a semicolon or a closing brace, starts with
  // an opening brace, or has a space at either end. Inside the braces a closing brace is doubled,
  // so a}b becomes {a}}b}, while an opening one is not: {x becomes {{x}. Equals signs, quotes and
  // inner spaces need no braces. Null and default Values give empty text after the equals sign,
  // and the number 7 is written as its digits.
  const Case kCases[] = {
      {u"Host", u"user", u"pw", u"DSN=Host;UID=user;PWD=pw"},
      {Value(), Value(), Value(), u"DSN=;UID=;PWD="},
      {Value::Null(), Value::Null(), Value::Null(), u"DSN=;UID=;PWD="},
      {u"Host", u"user", u"a;b", u"DSN=Host;UID=user;PWD={a;b}"},
      {u"Host", u"user", u"a}b", u"DSN=Host;UID=user;PWD={a}}b}"},
      {u"Host", u"user", u"{x", u"DSN=Host;UID=user;PWD={{x}"},
      {u"Host", u"user", u" lead", u"DSN=Host;UID=user;PWD={ lead}"},
      {u"Host", u"user", u"trail ", u"DSN=Host;UID=user;PWD={trail }"},
      {u"Host", u"user", u"mid dle", u"DSN=Host;UID=user;PWD=mid dle"},
      {u"Host", u"odd;user", u"pw", u"DSN=Host;UID={odd;user};PWD=pw"},
      {u"Host", u"user", u"p=w'\"", u"DSN=Host;UID=user;PWD=p=w'\""},
      {u"My DSN;x", u"user", u"pw", u"DSN=My DSN;x;UID=user;PWD=pw"},  // the DSN as given
      {u"Host", int16_t{7}, u"pw", u"DSN=Host;UID=7;PWD=pw"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.want));
    EXPECT_EQ(MakeConnectString(c.dsn, c.uid, c.pwd), c.want);
  }
}

TEST(FailureNumber, MapsSqlstates) {
  struct Case {
    std::string_view sqlstate;
    int32_t want;
  };
  // ODBC's states and PostgreSQL's own lead to the same numbers: 42S02 and 42P01 are both a
  // missing table, 42S22 and 42703 both a statement error. Connection failures, the warning 01004
  // and an empty state fall to the unspecified number.
  const Case kCases[] = {
      {"08001", kUnspecifiedFailure},  {"08S01", kUnspecifiedFailure},
      {"28000", kUnspecifiedFailure},  {"IM002", kUnspecifiedFailure},
      {"HY000", kUnspecifiedFailure},  {"", kUnspecifiedFailure},
      {"01004", kUnspecifiedFailure},  {"42S02", kTableNotFound},
      {"42P01", kTableNotFound},       {"42S22", kStatementError},
      {"42703", kStatementError},      {"42000", kStatementError},
      {"42601", kStatementError},      {"23000", kConstraintViolation},
      {"23505", kConstraintViolation}, {"22003", kNumericOutOfRange},
      {"22001", kDataError},           {"22007", kDataError},
      {"22P02", kDataError},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sqlstate);
    // The state is the one input here, so these rows pin the answer given without a message or a
    // driver's number.
    EXPECT_EQ(FailureNumber(c.sqlstate), c.want);
  }
  // The SQLite3 driver's HY000 says in words what PostgreSQL's states say.
  EXPECT_EQ(FailureNumber("HY000", u"[SQLite]no such table: Users (1)"), kTableNotFound);
  // A missing column counts as a statement error, as 42S22 does above, not as a missing table.
  EXPECT_EQ(FailureNumber("HY000", u"[SQLite]no such column: Pasword (1)"), kStatementError);
  // HY000 with words that are not recognised keeps the unspecified number.
  EXPECT_EQ(FailureNumber("HY000", u"[SQLite]database is locked (5)"), kUnspecifiedFailure);
  // The words count under HY000 but do not overrule a state that already has a meaning: 42000
  // stays a statement error although the text speaks of a missing table.
  EXPECT_EQ(FailureNumber("42000", u"no such table: x"), kStatementError);
  // MariaDB's read-only server answers HY000 with a number of its own, which
  // is also one of SQLite's extended codes.
  const std::u16string read_only =
      u"[ma-3.1.18][10.11.6-MariaDB]The MariaDB server is running with the --read-only option so "
      u"it cannot execute this statement";
  // Read-only needs the number and the server's message together. The next two checks take away
  // one at a time: the same message with 1064, and the same number with SQLite's message, both
  // give the unspecified number.
  EXPECT_EQ(FailureNumber("HY000", read_only, 1290), kReadOnly);
  EXPECT_EQ(FailureNumber("HY000", read_only, 1064), kUnspecifiedFailure);
  // SQLite builds an extended code from a primary one in the low byte: 1290 is 5 * 256 + 10, and
  // 10 is its disk I/O error. The number alone therefore cannot tell the two sources apart.
  EXPECT_EQ(FailureNumber("HY000", u"[SQLite]disk I/O error (1290)", 1290), kUnspecifiedFailure);
}

TEST(MessageWithoutData, DropsWhatEchoesValuesAndKeepsTheRest) {
  struct Case {
    std::string_view sqlstate;
    std::u16string_view message, want;
  };
  // A DETAIL line is removed whole, and the semicolon that ended it closes the line before. Where
  // a value is quoted, the text from the first opening mark to the last matching closing mark
  // becomes "...": in Duplicate entry 'Typ3d' for key 'PRIMARY' the key's name falls inside that
  // stretch and goes as well. Cutting at the first closing mark instead would leave 3d» behind for
  // «Typ»3d». Backticks are not such marks, so the column in the 22007 row stays.
  const Case kCases[] = {
      {"23514",
       u"ERROR: new row for relation \"Guarded\" violates check constraint \"c\"\n"
       u"DETAIL: Failing row contains (m, St0red-Pw, -1, 0).;\nError while executing the query",
       u"ERROR: new row for relation \"Guarded\" violates check constraint \"c\";\n"
       u"Error while executing the query"},
      {"23505",
       u"ERROR: duplicate key value violates unique constraint \"u\"\n"
       u"DETAIL: Key (\"Password\")=(Typ3d) already exists.;\nError while executing the query",
       u"ERROR: duplicate key value violates unique constraint \"u\";\n"
       u"Error while executing the query"},
      {"22P02",
       u"ERROR: invalid input syntax for type integer: \"Typ3d \"x\" pw\";\nError while executing "
       u"the query",
       u"ERROR: invalid input syntax for type integer: \"...\";\nError while executing the query"},
      {"23000", u"[ma-3.1.17][10.11.6-MariaDB]Duplicate entry 'Typ3d' for key 'PRIMARY'",
       u"[ma-3.1.17][10.11.6-MariaDB]Duplicate entry '...'"},
      {"22007",
       u"[ma-3.1.17]Incorrect integer value: 'Typ3d' for column `g`.`T`.`Password` at row 1",
       u"[ma-3.1.17]Incorrect integer value: '...' for column `g`.`T`.`Password` at row 1"},
      // As the servers write them in other languages (PostgreSQL 15's
      // lc_messages, MariaDB 10.11's), with their own quote marks and order.
      {"22P02",
       u"ERROR: la sintaxis de entrada no es válida para tipo integer: «Typ3d-Pw-5521»;\n"
       u"Error while executing the query",
       u"ERROR: la sintaxis de entrada no es válida para tipo integer: «...»;\n"
       u"Error while executing the query"},
      {"22P02",
       u"FEHLER: ungültige Eingabesyntax für Typ integer: »Typ3d-Pw-5521«;\n"
       u"Error while executing the query",
       u"FEHLER: ungültige Eingabesyntax für Typ integer: »...«;\nError while executing the query"},
      {"22P02",
       u"ERREUR: syntaxe en entrée invalide pour le type integer : « Typ3d-Pw-5521 »;\n"
       u"Error while executing the query",
       u"ERREUR: syntaxe en entrée invalide pour le type integer : «...»;\n"
       u"Error while executing the query"},
      // The severity's colon counts as well: the type's name goes with the value.
      {"22P02", u"ERROR: \"integer\"型の入力構文が不正です: \"Typ3d-Pw\"", u"ERROR: \"...\""},
      {"22003", u"ERROR: el valor «99999» está fuera de rango para el tipo smallint",
       u"ERROR: el valor «...» está fuera de rango para el tipo smallint"},
      {"22003", u"FEHLER: Wert »99999« ist außerhalb des gültigen Bereichs für Typ smallint",
       u"FEHLER: Wert »...« ist außerhalb des gültigen Bereichs für Typ smallint"},
      {"22003", u"ERROR: 値\"99999\"は型smallintの範囲外です",
       u"ERROR: 値\"...\"は型smallintの範囲外です"},
      {"22003", u"오류: 입력한 \"99999\" 값은 smallint 자료형 범위를 초과했습니다",
       u"오류: 입력한 \"...\" 값은 smallint 자료형 범위를 초과했습니다"},
      {"22003", u"ERRORE: valore \"99999\" fuori dall'intervallo consentito per il tipo smallint",
       u"ERRORE: valore \"...\" fuori dall'intervallo consentito per il tipo smallint"},
      {"23000",
       u"[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Entrada duplicada 'St0red-Pw-7391-0' para la "
       u"clave 'Password'",
       u"[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Entrada duplicada '...'"},
      {"23000",
       u"[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Doppelter Eintrag 'St0red-Pw-7391-0' für "
       u"Schlüssel 'Password'",
       u"[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Doppelter Eintrag '...'"},
      {"23000",
       u"[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Duplicata du champ 'St0red-Pw-7391-0' pour la "
       u"clef 'Password'",
       u"[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]Duplicata du champ '...'"},
      {"23000",
       u"[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]'St0red-Pw-7391-0' は索引 'Password' "
       u"で重複しています。",
       u"[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]'...' で重複しています。"},
      // PostgreSQL's names stay where its DETAIL holds the values.
      {"23505",
       u"ERREUR: la valeur d'une clé dupliquée rompt la contrainte unique « t_p_key »\n"
       u"DETAIL: La clé « (p)=(St0red) » existe déjà.;\nError while executing the query",
       u"ERREUR: la valeur d'une clé dupliquée rompt la contrainte unique « t_p_key »;\n"
       u"Error while executing the query"},
      // Other marks, and a value that holds its own closing mark.
      {"HY000", u"Wert: „Typ3d“ ungültig", u"Wert: „...“ ungültig"},
      {"HY000", u"Wert: „Typ3d” ungültig", u"Wert: „...” ungültig"},
      {"HY000", u"wartość: ‚Typ3d’", u"wartość: ‚...’"},
      {"HY000", u"value: “Typ3d”", u"value: “...”"},
      {"HY000", u"value: ‘Typ3d’", u"value: ‘...’"},
      {"HY000", u"värde: ”Typ3d”", u"värde: ”...”"},
      {"HY000", u"værdi: »Typ3d«", u"værdi: »...«"},
      {"HY000", u"valeur : ‹ Typ3d ›", u"valeur : ‹...›"},
      {"HY000", u"値：「Typ3d」です", u"値：「...」です"},
      {"HY000", u"値: 『Typ3d』", u"値: 『...』"},
      {"22P02", u"tipo integer: «Typ»3d»", u"tipo integer: «...»"},
      // A name after a colon goes too: shortened rather than risk a value.
      {"42703", u"შეცდომა: სვეტი არ არსებობს: \"nosuch\"", u"შეცდომა: სვეტი არ არსებობს: \"...\""},
      // Names stay.
      {"42P01", u"ERROR: relation \"NoSuchTable\" does not exist;\nError while executing the query",
       u"ERROR: relation \"NoSuchTable\" does not exist;\nError while executing the query"},
      {"42P01", u"ERROR: no existe la relación «NoSuchTable»",
       u"ERROR: no existe la relación «NoSuchTable»"},
      {"42P01", u"FEHLER: Relation »NoSuchTable« existiert nicht",
       u"FEHLER: Relation »NoSuchTable« existiert nicht"},
      {"42S22", u"Unknown column 'NoSuchColumn' in 'where clause'",
       u"Unknown column 'NoSuchColumn' in 'where clause'"},
      {"HY000", u"[SQLite]no such column: Pasword (1)", u"[SQLite]no such column: Pasword (1)"},
      {"HY000", u"", u""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.message));
    // Both sides are turned into UTF-8, so a failure prints accented and East Asian messages as
    // readable text instead of UTF-16 units.
    EXPECT_EQ(ToUtf8(MessageWithoutData(c.sqlstate, c.message)), ToUtf8(c.want));
  }
}

// The collation's reading of dates depends on the process's time locale.
class DateTextTest : public ::testing::Test {
 protected:
  // LC_ALL outranks LC_TIME and LANG, so setting it decides the locale whatever the machine has.
  // Tests switch locales within one process, so the date functions have to follow the value
  // current at the call, not one kept from an earlier call.
  void UseLocale(const char* name) { setenv("LC_ALL", name, 1); }
  // GoogleTest runs this after a failed check as well, so a test's locale does not leak into the
  // next one. A variable that was not set is removed again, because an empty value is not the same
  // environment.
  void TearDown() override {
    if (saved_) {
      setenv("LC_ALL", saved_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
  }

 private:
  // Filled while the fixture is constructed, before the test body can call UseLocale; GoogleTest
  // builds a new fixture for each test. The text is copied because a later setenv may invalidate
  // the pointer from getenv. No value means LC_ALL was not set.
  std::optional<std::string> saved_ =
      std::getenv("LC_ALL") ? std::optional<std::string>(std::getenv("LC_ALL")) : std::nullopt;
};

TEST_F(DateTextTest, ReadsTheFormsOfEnglishDates) {
  UseLocale("en_US.UTF-8");
  struct Case {
    std::u16string_view text;
    std::optional<int32_t> want;
  };
  // The key is year * 10000 + month * 100 + day, so 22 December 2026 is 20261222. Days are checked
  // against the calendar: 29 February exists in 2024 but not in 2026. In en_US an all-number date
  // is month first, and 13/22/2026 is refused rather than read another way. A trailing space is
  // accepted, a leading one is not. A time may follow the ISO form if it is valid, but not the
  // slashed form.
  const Case kCases[] = {
      {u"22/Dec/2026", 20261222},
      {u"22/Dec/2026 ", 20261222},
      {u"22-Dec-2026", 20261222},
      {u"12/22/2026", 20261222},
      {u"2/Jan/2027", 20270102},
      {u"29/Feb/2024", 20240229},
      {u"31/Feb/2026", std::nullopt},
      {u"29/Feb/2026", std::nullopt},
      {u"13/22/2026", std::nullopt},
      {u"22/DEC/2026", std::nullopt},
      {u"22/Dec/2026x", std::nullopt},
      {u" 22/Dec/2026", std::nullopt},
      {u"22.Dec.2026", std::nullopt},
      {u"22/Dec./2026", 20261222},  // an abbreviation's full stop, as older texts have it
      {u"22/Dec../2026", std::nullopt},
      {u"2026-12-22", 20261222},
      {u"2026-12-22 ", 20261222},
      {u"2026-12-22T15:04:05", 20261222},
      {u"2026-12-22 15:04", 20261222},
      {u"2026-12-22 15:04:05.250", 20261222},
      {u"2026-12-22T", std::nullopt},
      {u"2026-12-22 25:00", std::nullopt},
      {u"2026-12-22x", std::nullopt},
      {u"2026-2-22", std::nullopt},
      {u"2026-02-30", std::nullopt},
      {u"2026-13-01", std::nullopt},
      {u"", std::nullopt},
      {u"12/22/2026 3:04:05 PM", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.text));
    EXPECT_EQ(DateKey(c.text), c.want);
  }
}

TEST_F(DateTextTest, ReadsWhatTheComponentWritesInEachLocale) {
  // The locales differ in month names, separators and the order of day and month. For ar_EG, bn_BD
  // and my_MM ICU's default digits are not 0 to 9, so reading cannot count on ASCII digits.
  const char* kLocales[] = {"en_US.UTF-8", "en_GB.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8",
                            "ja_JP.UTF-8", "nl_NL.UTF-8", "ko_KR.UTF-8", "ar_EG.UTF-8",
                            "bn_BD.UTF-8", "my_MM.UTF-8"};
  // The days include a leap day and some with a one-digit day and month. 1 June 1999 shows a
  // swapped order: read as 6 January it would give 19990106 instead of 19990601.
  const CivilTime kDays[] = {
      {2026, 12, 22}, {2027, 1, 5}, {2024, 2, 29}, {1999, 6, 1}, {2030, 7, 31}};
  for (const char* locale : kLocales) {
    UseLocale(locale);
    for (const auto& t : kDays) {
      // The key is worked out from the fields and not from a text, so it is the same in each
      // locale: 5 January 2027 gives 20270000 + 100 + 5 = 20270105.
      int32_t want = t.year * 10000 + t.month * 100 + t.day;
      // The ISO form takes ten characters and the closing zero for these four-digit years, which
      // fits in 16.
      char iso[16];
      std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", t.year, t.month, t.day);
      // Each day is written in both month-name patterns, the locale's short form, the first
      // pattern with a trailing space, and ISO. Whatever the writing functions produce under a
      // locale, DateKey must read back under that same locale.
      for (std::u16string text :
           {PatternDateText(t, u"dd/mmm/yyyy"), PatternDateText(t, u"dd-mmm-yyyy"),
            ShortDateText(t), PatternDateText(t, u"dd/mmm/yyyy") + u" ", FromUtf8(iso)}) {
        SCOPED_TRACE(std::string(locale) + " " + ToUtf8(text));
        EXPECT_EQ(DateKey(text), want);
      }
    }
  }
}

// ICU gives some abbreviations with a full stop, which the separator after it
// would double; texts written so before must still read as their day.
TEST_F(DateTextTest, MonthAbbreviationsNeverDoubleASeparator) {
  struct Case {
    const char* locale;
    std::u16string_view written, older;
  };
  // In the de_DE row the older text has two stops, the abbreviation's own and the separator's; the
  // written form has one.
  const Case kCases[] = {
      {"de_DE.UTF-8", u"25.Dez.2026", u"25.Dez..2026"},
      {"fr_FR.UTF-8", u"25/déc./2026", u"25/déc./2026"},
      {"en_GB.UTF-8", u"25/Dec/2026", u"25/Dec/2026"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.locale);
    UseLocale(c.locale);
    // fr_FR writes "déc" and then its separator "/": the stop is gone.
    const std::u16string want_written =
        std::string_view(c.locale) == "fr_FR.UTF-8" ? u"25/déc/2026" : std::u16string(c.written);
    // A slash in the pattern stands for the locale's date separator, not for itself: the same
    // pattern gives 25.Dez.2026 in de_DE and 25/Dec/2026 in en_GB.
    EXPECT_EQ(PatternDateText({2026, 12, 25}, u"dd/mmm/yyyy"), want_written);
    EXPECT_EQ(DateKey(want_written), 20261225);
    // Reading allows one stop after the abbreviation besides the separator, so 25.Dez..2026 and
    // 25/déc./2026 still give 20261225.
    EXPECT_EQ(DateKey(c.older), 20261225);
  }
}

TEST_F(DateTextTest, OrdersDatesAsDatesBeforeEveryOtherText) {
  UseLocale("en_US.UTF-8");
  struct Case {
    std::u16string_view a, b;
    int want;  // sign of the comparison
  };
  // Two dates compare by their day keys: 31/Dec/2026 is 20261231 and 01/Jan/2027 is 20270101, so
  // the first comes before although "3" sorts after "0". A date comes before a text that is none,
  // the empty text included, and two such texts compare by code point. That matters for U+FFFD and
  // U+1F600: as UTF-16 units the second starts with D83D and would wrongly come first.
  const Case kCases[] = {
      {u"31/Dec/2026", u"01/Jan/2027", -1},  // as text it would be the other way round
      {u"22/Dec/2026 ", u"12/22/2026", 0},   // the same day in two forms
      {u"22-Dec-2026", u"22/Dec/2026", 0},
      {u"05/Jan/2027", u"5/Jan/2027", 0},
      {u"zzz", u"01/Jan/1900", 1},  // no date after every date
      {u"31/Feb/2026", u"01/Mar/2026", 1},
      {u"", u"31/Dec/9999", 1},
      {u"abc", u"abd", -1},  // no dates: plain text
      {u"abc", u"abc", 0},
      {u"\uFFFD", u"\U0001F600", -1},       // by code point, as SQLite's BINARY
      {u"2027-01-05", u"31/Dec/2026 ", 1},  // ISO and the component's form together
      {u"2026-12-22 10:00:00", u"22/Dec/2026", 0},
      {u"", u"a", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(ToUtf8(c.a) + " vs " + ToUtf8(c.b));
    // Just the sign of a comparison is compared, so the functions may return any positive or
    // negative number: 5 becomes 1 and -3 becomes -1.
    auto sign = [](int n) { return (n > 0) - (n < 0); };
    EXPECT_EQ(sign(CompareDateTexts(c.a, c.b)), c.want);
    // Swapping the arguments must flip the sign. SQLite requires this of a collation, and sorting
    // or index lookups can go wrong where it does not hold.
    EXPECT_EQ(sign(CompareDateTexts(c.b, c.a)), -c.want);
    // The collation's own reading of SQLite's UTF-8 gives the same order.
    EXPECT_EQ(sign(CompareUtf8DateTexts(ToUtf8(c.a), ToUtf8(c.b))), c.want);
    // The UTF-8 form is held to the same symmetry, since it is checked here as a function of its
    // own and not through the UTF-16 one.
    EXPECT_EQ(sign(CompareUtf8DateTexts(ToUtf8(c.b), ToUtf8(c.a))), -c.want);
  }
}

}  // namespace
}  // namespace gatekin::store
