-- Brings existing tables on SQLite to the setup of sqlite.sql. The user table
-- and its columns are named "Users" and "UserName" here, as the component's
-- calls name them: put in your own names before running it, and leave out
-- each ADD COLUMN line for a column your table has (SQLite has no IF NOT
-- EXISTS there). A column's collation cannot change, and need not: the
-- component asks for GATEKIN_DATE in its statements. Load the extension
-- first (.load in the sqlite3 shell): the history index needs it.
ALTER TABLE "Users" ADD COLUMN PasswordExpiry TEXT COLLATE GATEKIN_DATE;
ALTER TABLE "Users" ADD COLUMN RetryCounter SMALLINT;
ALTER TABLE "Users" ADD COLUMN GraceLogins SMALLINT;

CREATE TABLE IF NOT EXISTS PasswordHistory (
  UsersName TEXT,
  PasswordEffDate TEXT COLLATE GATEKIN_DATE,
  UsersPassword TEXT
);

CREATE TABLE IF NOT EXISTS LoginAttempts (
  UsersName TEXT,
  LoginDate TEXT,
  ReasonCode TEXT
);

CREATE INDEX IF NOT EXISTS "Users_UserName" ON "Users" ("UserName");
CREATE INDEX IF NOT EXISTS PasswordHistory_UsersName_Date
  ON PasswordHistory (UsersName, PasswordEffDate);
