-- The three tables on MariaDB. The dates are DATE: the component binds them as
-- dates and compares them with a date (a text date column makes the expiry
-- test and the history order fail instead of answering). The user name and
-- password columns, in the user table and the history, take the binary
-- collation without padding: the default one ignores case and trailing
-- spaces, and utf8mb4_bin still ignores trailing spaces, so "ALICE" or
-- "alice " would match "alice". This makes names exact, as on SQLite and
-- PostgreSQL.
CREATE TABLE `Users` (
  `UserName` VARCHAR(255) COLLATE utf8mb4_nopad_bin,
  `Password` VARCHAR(255) COLLATE utf8mb4_nopad_bin,
  `Level` VARCHAR(255),
  PasswordExpiry DATE,
  RetryCounter SMALLINT,
  GraceLogins SMALLINT
) DEFAULT CHARSET = utf8mb4;

CREATE TABLE PasswordHistory (
  UsersName VARCHAR(255) COLLATE utf8mb4_nopad_bin,
  PasswordEffDate DATE,
  UsersPassword VARCHAR(255) COLLATE utf8mb4_nopad_bin
) DEFAULT CHARSET = utf8mb4;

CREATE TABLE LoginAttempts (
  UsersName VARCHAR(255),
  LoginDate VARCHAR(32),
  ReasonCode VARCHAR(255)
) DEFAULT CHARSET = utf8mb4;

-- Not unique, because the methods answer for duplicate names as they are
-- (a host that wants one row per name makes the first index unique).
CREATE INDEX Users_UserName ON `Users` (`UserName`);
CREATE INDEX PasswordHistory_UsersName_Date ON PasswordHistory (UsersName, PasswordEffDate);
