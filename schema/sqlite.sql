-- The three tables on SQLite. The dates are text: GATEKIN_DATE (from the
-- project's SQLite extension, loaded by the data source's LoadExt attribute)
-- compares and orders them as the dates they name. The component asks for
-- that collation in its statements, so that without the extension they fail
-- instead of comparing texts.
CREATE TABLE "Users" (
  "UserName" TEXT,
  "Password" TEXT,
  "Level" TEXT,
  PasswordExpiry TEXT COLLATE GATEKIN_DATE,
  RetryCounter SMALLINT,
  GraceLogins SMALLINT
);

CREATE TABLE PasswordHistory (
  UsersName TEXT,
  PasswordEffDate TEXT COLLATE GATEKIN_DATE,
  UsersPassword TEXT
);

CREATE TABLE LoginAttempts (
  UsersName TEXT,
  LoginDate TEXT,
  ReasonCode TEXT
);

-- Not unique, because the methods answer for duplicate names as they are
-- (a host that wants one row per name makes the first index unique). The
-- second one needs the extension for every write to the history.
CREATE INDEX "Users_UserName" ON "Users" ("UserName");
CREATE INDEX PasswordHistory_UsersName_Date ON PasswordHistory (UsersName, PasswordEffDate);
