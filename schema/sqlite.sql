-- The three tables on SQLite. The dates are text: GATEKIN_DATE (from the
-- project's SQLite extension, loaded by the data source's LoadExt attribute)
-- compares and orders them as the dates they name.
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
