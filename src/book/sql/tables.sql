-- The tables of a new book, version 2. The order columns give the lists
-- the order of the files: a rewrite keeps its place, an opening comes
-- last. Accounts take theirs under the opening lock and entries under
-- their account's row lock, so the order is that of the commits.
CREATE TABLE public.kastero_schema (version integer NOT NULL);
-- The one row that openings take in turn: a number is the last one's
-- plus one, so no two openings may pick theirs side by side.
CREATE TABLE public.kastero_opening_lock (held boolean PRIMARY KEY CHECK (held));
INSERT INTO public.kastero_opening_lock (held) VALUES (TRUE);
-- How the server takes a save's date: 'server' (the counter's date must be
-- the server's today in the book's time zone) or 'client' (as the counter
-- sends it: for books whose counters' clocks are trusted, tests among them).
CREATE TABLE public.kastero_settings (
  held boolean PRIMARY KEY CHECK (held),
  dates text NOT NULL CHECK (dates IN ('server', 'client')),
  time_zone text NOT NULL);
INSERT INTO public.kastero_settings VALUES (TRUE, 'server', current_setting('TimeZone'));
-- Which holder's account a row is: a closed account's number is given
-- again, and a save names the holder its screen showed.
CREATE SEQUENCE public.kastero_holders;
CREATE TABLE public.accounts (
  ord bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  account_no integer NOT NULL UNIQUE,
  holder_name bytea NOT NULL CHECK (octet_length(holder_name) = 30),
  holder_address bytea NOT NULL CHECK (octet_length(holder_address) = 60),
  alignment bytea NOT NULL CHECK (octet_length(alignment) = 2),
  balance real NOT NULL,
  holder bigint NOT NULL DEFAULT nextval('public.kastero_holders'));
-- No foreign key: as in the files, entries may outlive their account
-- record in a damaged import; an opening clears those of its number.
CREATE TABLE public.ledger_entries (
  ord bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  account_no integer NOT NULL,
  particular bytea NOT NULL CHECK (octet_length(particular) = 12),
  entry_day integer NOT NULL,
  entry_month integer NOT NULL,
  entry_year integer NOT NULL,
  kind bytea NOT NULL CHECK (octet_length(kind) = 1),
  alignment bytea NOT NULL CHECK (octet_length(alignment) = 3),
  interest real NOT NULL,
  amount real NOT NULL,
  balance real NOT NULL);
CREATE INDEX ledger_entries_by_account ON public.ledger_entries (account_no, ord);
-- The audit trail: the same lines as a folder's KASTERO.LOG, numbered and
-- chained in the order they were sealed.
CREATE TABLE public.audit_trail (record bigint PRIMARY KEY, line text NOT NULL);
CREATE TABLE public.audit_head (
  held boolean PRIMARY KEY CHECK (held), records bigint NOT NULL, last_hash text NOT NULL);
INSERT INTO public.audit_head VALUES (TRUE, 0, repeat('0', 64));
-- What the book held when its trail began, as a folder keeps it in
-- KASTERO.STK: the master file's bytes, then the ledger's, in parts in
-- their order; the audit replays the trail from it. Kept as bytes, not
-- rows: a copy of a large book writes it at the speed of the disk.
CREATE TABLE public.audit_stock (part bigint PRIMARY KEY, bytes bytea NOT NULL);
ALTER TABLE public.audit_stock ALTER COLUMN bytes SET STORAGE EXTERNAL;
