-- The three tables on PostgreSQL. The user table and its three caller-named
-- columns are quoted, because the component writes caller-given names
-- delimited; the fixed names are not, because it writes them plainly and
-- PostgreSQL folds them to lower case. The dates are DATE: the component
-- binds them as dates and compares them with a date, so that the server's
-- DateStyle plays no part (a text column makes the expiry test fail).
CREATE TABLE "Users" (
  "UserName" VARCHAR(255),
  "Password" VARCHAR(255),
  "Level" VARCHAR(255),
  PasswordExpiry DATE,
  RetryCounter SMALLINT,
  GraceLogins SMALLINT
);

CREATE TABLE PasswordHistory (
  UsersName VARCHAR(255),
  PasswordEffDate DATE,
  UsersPassword VARCHAR(255)
);

CREATE TABLE LoginAttempts (
  UsersName VARCHAR(255),
  LoginDate VARCHAR(32),
  ReasonCode VARCHAR(255)
);

-- Not unique, because the methods answer for duplicate names as they are
-- (a host that wants one row per name makes the first index unique).
CREATE INDEX "Users_UserName" ON "Users" ("UserName");
CREATE INDEX PasswordHistory_UsersName_Date ON PasswordHistory (UsersName, PasswordEffDate);
