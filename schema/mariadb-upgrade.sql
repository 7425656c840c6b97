-- Brings existing tables on MariaDB to the setup of mariadb.sql. The user
-- table and its columns are named `Users`, `UserName` and `Password` here, as
-- the component's calls name them: put in your own names (and your columns'
-- lengths) before running it. Date texts in the component's form
-- ("05/Jan/2027 ") become ISO dates first; the month names are read in the
-- language of lc_time_names, so set it to the hosts' locale first (SET
-- lc_time_names = 'de_DE'). A text that is no date then stops the script at
-- the change to DATE, leaving the column as it was.
ALTER TABLE `Users`
  MODIFY `UserName` VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
  MODIFY `Password` VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
  ADD COLUMN IF NOT EXISTS PasswordExpiry DATE,
  ADD COLUMN IF NOT EXISTS RetryCounter SMALLINT,
  ADD COLUMN IF NOT EXISTS GraceLogins SMALLINT;
UPDATE `Users` SET PasswordExpiry = STR_TO_DATE(TRIM(PasswordExpiry), '%d/%b/%Y')
  WHERE STR_TO_DATE(TRIM(PasswordExpiry), '%d/%b/%Y') IS NOT NULL;
ALTER TABLE `Users` MODIFY PasswordExpiry DATE;

CREATE TABLE IF NOT EXISTS PasswordHistory (
  UsersName VARCHAR(255),
  PasswordEffDate DATE,
  UsersPassword VARCHAR(255)
) DEFAULT CHARSET = utf8mb4;
UPDATE PasswordHistory SET PasswordEffDate = STR_TO_DATE(TRIM(PasswordEffDate), '%d/%b/%Y')
  WHERE STR_TO_DATE(TRIM(PasswordEffDate), '%d/%b/%Y') IS NOT NULL;
ALTER TABLE PasswordHistory
  MODIFY UsersName VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin,
  MODIFY PasswordEffDate DATE,
  MODIFY UsersPassword VARCHAR(255) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin;

CREATE TABLE IF NOT EXISTS LoginAttempts (
  UsersName VARCHAR(255),
  LoginDate VARCHAR(32),
  ReasonCode VARCHAR(255)
) DEFAULT CHARSET = utf8mb4;

CREATE INDEX IF NOT EXISTS Users_UserName ON `Users` (`UserName`);
CREATE INDEX IF NOT EXISTS PasswordHistory_UsersName_Date
  ON PasswordHistory (UsersName, PasswordEffDate);
