-- The three tables on MariaDB. Dates stay text: a DATE column refuses the
-- component's date texts. Passwords take a binary collation without padding,
-- because the default one ignores case and trailing spaces.
CREATE TABLE `Users` (
  `UserName` VARCHAR(255),
  `Password` VARCHAR(255) COLLATE utf8mb4_nopad_bin,
  `Level` VARCHAR(255),
  PasswordExpiry VARCHAR(32),
  RetryCounter SMALLINT,
  GraceLogins SMALLINT
) DEFAULT CHARSET = utf8mb4;

CREATE TABLE PasswordHistory (
  UsersName VARCHAR(255),
  PasswordEffDate VARCHAR(32),
  UsersPassword VARCHAR(255) COLLATE utf8mb4_nopad_bin
) DEFAULT CHARSET = utf8mb4;

CREATE TABLE LoginAttempts (
  UsersName VARCHAR(255),
  LoginDate VARCHAR(32),
  ReasonCode VARCHAR(255)
) DEFAULT CHARSET = utf8mb4;
