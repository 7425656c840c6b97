-- The three tables on PostgreSQL. The user table and its three caller-named
-- columns are quoted, because the component writes caller-given names
-- delimited; the fixed names are not, because it writes them plainly and
-- PostgreSQL folds them to lower case.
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
