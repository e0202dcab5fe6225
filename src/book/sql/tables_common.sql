-- The tables of version 2 that every book gets, new or upgraded.
--
-- A save's record waits here, formed by the save in its own transaction,
-- until it is sealed into the trail: numbered and chained after the last
-- sealed one. Saves on different accounts so never wait for one row.
CREATE TABLE public.audit_pending (
  seq bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  body text NOT NULL);
-- Every save made, by the identity its counter gave it, so that a counter
-- whose answer was lost can ask whether it is on record. A save settled as
-- not made is kept too: the save itself can then never be made after.
CREATE TABLE public.kastero_saves (
  save bytea PRIMARY KEY CHECK (octet_length(save) = 16),
  made boolean NOT NULL,
  account integer,  -- the number it was for, which an opening is given
  at timestamptz NOT NULL DEFAULT now());
