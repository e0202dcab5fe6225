-- What version 2 adds to a book of version 1, every row kept.
CREATE TABLE public.kastero_settings (
  held boolean PRIMARY KEY CHECK (held),
  dates text NOT NULL CHECK (dates IN ('server', 'client')),
  time_zone text NOT NULL);
INSERT INTO public.kastero_settings VALUES (TRUE, 'server', current_setting('TimeZone'));
CREATE SEQUENCE public.kastero_holders;
ALTER TABLE public.accounts
  ADD COLUMN holder bigint NOT NULL DEFAULT nextval('public.kastero_holders');
-- The stock-taking's snapshot as bytes in parts; the rows of version 1's
-- two tables are moved into it by the set-up, then the tables dropped.
CREATE TABLE public.audit_stock (part bigint PRIMARY KEY, bytes bytea NOT NULL);
ALTER TABLE public.audit_stock ALTER COLUMN bytes SET STORAGE EXTERNAL;
