-- Brings existing tables on PostgreSQL to the setup of postgresql.sql. The
-- user table and its columns are named "Users", "UserName" and "Password"
-- here, as the component's calls name them: put in your own names (quoted as
-- you created them) before running it. Date texts become dates as the
-- server reads them: month names in English ("05/Jan/2027") and ISO dates read
-- the same under every DateStyle; a text of numbers alone ("05/01/2027") is
-- read by the session's DateStyle, so set it first (SET DateStyle = 'ISO,
-- DMY' for day first). A text the server cannot read stops the script.
ALTER TABLE "Users" ADD COLUMN IF NOT EXISTS PasswordExpiry DATE,
  ADD COLUMN IF NOT EXISTS RetryCounter SMALLINT,
  ADD COLUMN IF NOT EXISTS GraceLogins SMALLINT;
ALTER TABLE "Users" ALTER COLUMN PasswordExpiry TYPE DATE
  USING CAST(NULLIF(TRIM(CAST(PasswordExpiry AS TEXT)), '') AS DATE);

CREATE TABLE IF NOT EXISTS PasswordHistory (
  UsersName VARCHAR(255),
  PasswordEffDate DATE,
  UsersPassword VARCHAR(255)
);
ALTER TABLE PasswordHistory ALTER COLUMN PasswordEffDate TYPE DATE
  USING CAST(NULLIF(TRIM(CAST(PasswordEffDate AS TEXT)), '') AS DATE);

CREATE TABLE IF NOT EXISTS LoginAttempts (
  UsersName VARCHAR(255),
  LoginDate VARCHAR(32),
  ReasonCode VARCHAR(255)
);

CREATE INDEX IF NOT EXISTS "Users_UserName" ON "Users" ("UserName");
CREATE INDEX IF NOT EXISTS PasswordHistory_UsersName_Date
  ON PasswordHistory (UsersName, PasswordEffDate);
