-- The book's saves, in the server's own code. Each runs with the rights
-- of the book's owner (SECURITY DEFINER) and a search path of the system
-- catalogue alone, every name of the book written in full: a counter's
-- role may call them and read, and nothing else. Each save takes its
-- locks, asks its questions of the rows as they are, forms the balance,
-- the interest and the trail's record itself, with the role the server
-- authenticated as its operator; the counter sends only what its
-- operator typed. Each answers one word:
--   done, closed (the holder's account is gone), balance (a withdrawal
--   the balance no longer covers), no_number, date (the counter's date is
--   not the server's), refused (a request no screen makes).
CREATE SCHEMA IF NOT EXISTS kastero;

-- Whether a save may be dated so: by the server's clock in the book's time
-- zone, or as the counter says where the book trusts its counters' clocks.
CREATE OR REPLACE FUNCTION kastero.date_taken(p_day integer, p_month integer, p_year integer)
RETURNS boolean LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  s public.kastero_settings%ROWTYPE;
  today date;
BEGIN
  IF p_day IS NULL OR p_month IS NULL OR p_year IS NULL
     OR p_month NOT BETWEEN 1 AND 12 OR p_day NOT BETWEEN 1 AND 31 OR p_year NOT BETWEEN 1 AND 9999 THEN
    RETURN false;
  END IF;
  SELECT * INTO s FROM public.kastero_settings;
  IF s.dates = 'client' THEN
    RETURN true;
  END IF;
  today := (now() AT TIME ZONE s.time_zone)::date;
  RETURN p_day = extract(day FROM today) AND p_month = extract(month FROM today)
     AND p_year = extract(year FROM today);
END $$;

-- A text the counter typed, as the record keeps it: bytes, no NUL, of a
-- length the screen's field allows.
CREATE OR REPLACE FUNCTION kastero.typed(p_text bytea, p_low integer, p_high integer)
RETURNS boolean LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT p_text IS NOT NULL AND octet_length(p_text) BETWEEN p_low AND p_high
     AND position('\x00'::bytea IN p_text) = 0
$$;

-- A text the counter says of itself (its terminal, its host): kept as
-- told, within bounds.
CREATE OR REPLACE FUNCTION kastero.told(p_text text)
RETURNS text LANGUAGE sql IMMUTABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT left(coalesce(p_text, ''), 255)
$$;

-- The save's identity on record with it, in its transaction. A second
-- save of the same identity, or one settled already as not made, fails
-- here on the key and is rolled back whole.
CREATE OR REPLACE FUNCTION kastero.mark_made(p_save bytea, p_account integer)
RETURNS void LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  INSERT INTO public.kastero_saves (save, made, account) VALUES (p_save, true, p_account)
$$;

-- The record of a save up to its chain: the members every record has,
-- in their order, then what its change adds.
CREATE OR REPLACE FUNCTION kastero.record_body(
  p_change text, p_account integer, p_day integer, p_month integer, p_year integer,
  p_terminal text, p_host text, p_before text, p_after text, p_entries text)
RETURNS text LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT '{"time":"' || to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS"Z"')
      || '","date":' || kastero_rules.date_json(p_day, p_month, p_year)
      || ',"operator":' || kastero_rules.quoted(session_user::text)
      || ',"terminal":' || kastero_rules.quoted(kastero.told(p_terminal))
      || ',"host":' || kastero_rules.quoted(kastero.told(p_host))
      || ',"change":"' || p_change || '","account":' || p_account
      || ',"before":' || coalesce(p_before, 'null')
      || ',"after":' || coalesce(p_after, 'null')
      || ',"entries":[' || coalesce(p_entries, '') || ']'
$$;

CREATE OR REPLACE FUNCTION kastero.account_json(a public.accounts)
RETURNS text LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT kastero_rules.record_json(a.account_no, a.holder_name, a.holder_address, a.alignment,
                                   a.balance)
$$;

CREATE OR REPLACE FUNCTION kastero.entry_json(e public.ledger_entries)
RETURNS text LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT kastero_rules.entry_json(e.account_no, e.particular, e.entry_day, e.entry_month,
                                  e.entry_year, e.kind, e.alignment, e.interest, e.amount,
                                  e.balance)
$$;

-- Seals the records that wait, in the order they were made, each after
-- the trail's last: numbered, chained and hashed as a folder's lines are.
-- Without waiting, a save that finds another sealing leaves its record to
-- the next seal: no save waits for the head of the trail. The number of
-- records sealed; -1 when another held the head.
CREATE OR REPLACE FUNCTION kastero.seal_pending(p_wait boolean)
RETURNS bigint LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  head public.audit_head%ROWTYPE;
  p record;
  body text;
  hash text;
  sealed bigint := 0;
BEGIN
  IF p_wait THEN
    SELECT * INTO head FROM public.audit_head FOR UPDATE;
  ELSE
    SELECT * INTO head FROM public.audit_head FOR UPDATE SKIP LOCKED;
    IF NOT FOUND THEN
      RETURN -1;
    END IF;
  END IF;
  FOR p IN SELECT seq, pending.body FROM public.audit_pending pending ORDER BY seq LOOP
    body := p.body || ',"previous":"' || head.last_hash || '","record":' || (head.records + 1) || '}';
    hash := encode(sha256(convert_to(body, 'UTF8')), 'hex');
    head.records := head.records + 1;
    head.last_hash := hash;
    INSERT INTO public.audit_trail (record, line)
      VALUES (head.records, left(body, -1) || ',"hash":"' || hash || '"}');
    DELETE FROM public.audit_pending WHERE seq = p.seq;
    sealed := sealed + 1;
  END LOOP;
  IF sealed > 0 THEN
    UPDATE public.audit_head SET records = head.records, last_hash = head.last_hash;
  END IF;
  RETURN sealed;
END $$;

-- The record waits to be sealed, and is sealed now when no other save is
-- sealing: the same transaction puts the change and its record on file.
CREATE OR REPLACE FUNCTION kastero.put_on_record(p_body text)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  INSERT INTO public.audit_pending (body) VALUES (p_body);
  PERFORM kastero.seal_pending(false);
END $$;

-- Seals what waits, waiting for the head if another holds it: for a
-- counter that leaves, and for the owner before a digest.
CREATE OR REPLACE FUNCTION kastero.seal()
RETURNS bigint LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT kastero.seal_pending(true)
$$;

CREATE OR REPLACE FUNCTION kastero.open_account(
  p_save bytea, p_name bytea, p_address bytea, p_verifier bytea, p_deposit real,
  p_day integer, p_month integer, p_year integer, p_terminal text, p_host text,
  OUT outcome text, OUT account integer, OUT holder bigint)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  last integer;
  made public.accounts%ROWTYPE;
  first public.ledger_entries%ROWTYPE;
BEGIN
  IF NOT kastero.typed(p_name, 1, 25) OR NOT kastero.typed(p_address, 1, 55)
     OR NOT kastero.typed(p_verifier, 1, 25) OR p_deposit IS NULL
     OR p_deposit = 'NaN'::real OR p_deposit = 'Infinity'::real OR p_deposit < 500 THEN
    outcome := 'refused';
    RETURN;
  END IF;
  IF NOT kastero.date_taken(p_day, p_month, p_year) THEN
    outcome := 'date';
    RETURN;
  END IF;
  -- Openings take the lock row in turn: the last account read here is the
  -- last one on file until this one commits.
  PERFORM 1 FROM public.kastero_opening_lock FOR UPDATE;
  SELECT a.account_no INTO last FROM public.accounts a ORDER BY a.ord DESC LIMIT 1;
  IF last = 2147483647 THEN
    outcome := 'no_number';
    RETURN;
  END IF;
  account := coalesce(last, 0) + 1;
  PERFORM kastero.mark_made(p_save, account);
  -- Entries that already carry the new number must not pass to the new
  -- holder; those of a number still on file are kept, and the opening then
  -- fails on the number being taken.
  DELETE FROM public.ledger_entries e WHERE e.account_no = account
    AND NOT EXISTS (SELECT 1 FROM public.accounts a WHERE a.account_no = account);
  INSERT INTO public.accounts (account_no, holder_name, holder_address, alignment, balance)
    VALUES (account, kastero_rules.text_field(p_name, 30), kastero_rules.text_field(p_address, 60),
            '\x0000'::bytea, p_deposit)
    RETURNING * INTO made;
  INSERT INTO public.ledger_entries (account_no, particular, entry_day, entry_month, entry_year,
                                     kind, alignment, interest, amount, balance)
    VALUES (account, kastero_rules.text_field('INITIAL'::bytea, 12), p_day, p_month, p_year,
            'D'::bytea, '\x000000'::bytea, 0, p_deposit, p_deposit)
    RETURNING * INTO first;
  PERFORM kastero.put_on_record(
    kastero.record_body('open', account, p_day, p_month, p_year, p_terminal, p_host, NULL,
                        kastero.account_json(made), kastero.entry_json(first))
    || ',"verifier":' || kastero_rules.text_json(p_verifier));
  holder := made.holder;
  outcome := 'done';
END $$;

CREATE OR REPLACE FUNCTION kastero.post(
  p_save bytea, p_account integer, p_holder bigint, p_kind text, p_particular text,
  p_amount real, p_day integer, p_month integer, p_year integer, p_terminal text, p_host text)
RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  before public.accounts%ROWTYPE;
  after public.accounts%ROWTYPE;
  opening record;
  due real := 0;
  entry public.ledger_entries%ROWTYPE;
BEGIN
  IF p_kind IS NULL OR p_kind NOT IN ('D', 'W') OR p_particular IS NULL
     OR p_particular NOT IN ('CASH', 'CHEQUE') OR p_amount IS NULL OR p_amount = 'NaN'::real
     OR p_amount = 'Infinity'::real OR p_amount < 1 THEN
    RETURN 'refused';
  END IF;
  IF NOT kastero.date_taken(p_day, p_month, p_year) THEN
    RETURN 'date';
  END IF;
  -- Every later question is asked of the balance now on file.
  SELECT * INTO before FROM public.accounts a WHERE a.account_no = p_account FOR UPDATE;
  IF NOT FOUND OR (p_holder IS NOT NULL AND before.holder <> p_holder) THEN
    RETURN 'closed';
  END IF;
  IF p_kind = 'W' AND p_amount > before.balance THEN
    RETURN 'balance';
  END IF;
  SELECT e.entry_day, e.entry_month, e.entry_year INTO opening FROM public.ledger_entries e
    WHERE e.account_no = p_account ORDER BY e.ord LIMIT 1;
  IF FOUND THEN
    due := kastero_rules.interest(before.balance, opening.entry_day, opening.entry_month,
                                  opening.entry_year, p_day, p_month, p_year);
  END IF;
  after := before;
  after.balance := kastero_rules.balance_after(before.balance, p_kind, p_amount, due);
  IF after.balance = 'NaN'::real OR after.balance IN ('Infinity'::real, '-Infinity'::real) THEN
    RETURN 'refused';
  END IF;
  PERFORM kastero.mark_made(p_save, p_account);
  UPDATE public.accounts a SET balance = after.balance WHERE a.account_no = p_account;
  INSERT INTO public.ledger_entries (account_no, particular, entry_day, entry_month, entry_year,
                                     kind, alignment, interest, amount, balance)
    VALUES (p_account, kastero_rules.text_field(convert_to(p_particular, 'UTF8'), 12),
            p_day, p_month, p_year, convert_to(p_kind, 'UTF8'), '\x000000'::bytea, due,
            p_amount, after.balance)
    RETURNING * INTO entry;
  PERFORM kastero.put_on_record(
    kastero.record_body('transaction', p_account, p_day, p_month, p_year, p_terminal, p_host,
                        kastero.account_json(before), kastero.account_json(after),
                        kastero.entry_json(entry)));
  RETURN 'done';
END $$;

CREATE OR REPLACE FUNCTION kastero.change_name_address(
  p_save bytea, p_account integer, p_holder bigint, p_name bytea, p_address bytea,
  p_day integer, p_month integer, p_year integer, p_terminal text, p_host text)
RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  before public.accounts%ROWTYPE;
  after public.accounts%ROWTYPE;
BEGIN
  -- An empty text keeps the one on file; both empty is no change.
  IF NOT kastero.typed(p_name, 0, 25) OR NOT kastero.typed(p_address, 0, 55)
     OR (octet_length(p_name) = 0 AND octet_length(p_address) = 0) THEN
    RETURN 'refused';
  END IF;
  IF NOT kastero.date_taken(p_day, p_month, p_year) THEN
    RETURN 'date';
  END IF;
  SELECT * INTO before FROM public.accounts a WHERE a.account_no = p_account FOR UPDATE;
  IF NOT FOUND OR (p_holder IS NOT NULL AND before.holder <> p_holder) THEN
    RETURN 'closed';
  END IF;
  -- Both texts are written, as the counter writes them: a kept one is the
  -- text on file up to its NUL, written again over its own field.
  after := before;
  after.holder_name := kastero_rules.over_field(before.holder_name,
    CASE WHEN octet_length(p_name) > 0 THEN p_name
         ELSE kastero_rules.field_text(before.holder_name) END);
  after.holder_address := kastero_rules.over_field(before.holder_address,
    CASE WHEN octet_length(p_address) > 0 THEN p_address
         ELSE kastero_rules.field_text(before.holder_address) END);
  PERFORM kastero.mark_made(p_save, p_account);
  UPDATE public.accounts a SET holder_name = after.holder_name, holder_address = after.holder_address
    WHERE a.account_no = p_account;
  PERFORM kastero.put_on_record(
    kastero.record_body('modify', p_account, p_day, p_month, p_year, p_terminal, p_host,
                        kastero.account_json(before), kastero.account_json(after), NULL));
  RETURN 'done';
END $$;

CREATE OR REPLACE FUNCTION kastero.close_account(
  p_save bytea, p_account integer, p_holder bigint, p_day integer, p_month integer,
  p_year integer, p_terminal text, p_host text)
RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  before public.accounts%ROWTYPE;
  entries text;
BEGIN
  IF NOT kastero.date_taken(p_day, p_month, p_year) THEN
    RETURN 'date';
  END IF;
  SELECT * INTO before FROM public.accounts a WHERE a.account_no = p_account FOR UPDATE;
  IF NOT FOUND OR (p_holder IS NOT NULL AND before.holder <> p_holder) THEN
    RETURN 'closed';
  END IF;
  -- The record keeps every entry the closing removes: a closed account
  -- can be read back whole.
  SELECT string_agg(kastero.entry_json(e), ',' ORDER BY e.ord) INTO entries
    FROM public.ledger_entries e WHERE e.account_no = p_account;
  PERFORM kastero.mark_made(p_save, p_account);
  DELETE FROM public.accounts a WHERE a.account_no = p_account;
  DELETE FROM public.ledger_entries e WHERE e.account_no = p_account;
  PERFORM kastero.put_on_record(
    kastero.record_body('close', p_account, p_day, p_month, p_year, p_terminal, p_host,
                        kastero.account_json(before), NULL, entries));
  RETURN 'done';
END $$;

-- Whether a save whose answer was lost is on record: true, or false for
-- certain. A save still under way is waited for (its identity's key is
-- taken); one that has not come yet is shut out for good, its identity
-- kept as not made. The transaction writes in every case, so that its
-- commit waits, as every commit does, for the standby that the book's
-- server may wait for: what is told made is held there too.
CREATE OR REPLACE FUNCTION kastero.settle(p_save bytea, OUT made boolean, OUT account integer)
LANGUAGE plpgsql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  INSERT INTO public.kastero_saves (save, made) VALUES (p_save, false) ON CONFLICT (save) DO NOTHING;
  SELECT s.made, s.account INTO made, account FROM public.kastero_saves s WHERE s.save = p_save;
  PERFORM pg_catalog.txid_current();
END $$;

-- What a counter checks as it starts: nothing when it may save, or why
-- not. Only the counters' role may call it at all.
CREATE OR REPLACE FUNCTION kastero.counter_check()
RETURNS text LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  head public.audit_head%ROWTYPE;
  last bigint;
BEGIN
  SELECT * INTO head FROM public.audit_head;
  SELECT max(t.record) INTO last FROM public.audit_trail t;
  IF coalesce(last, 0) <> head.records THEN
    RETURN 'its audit trail ends at record ' || coalesce(last, 0) || ' where its head says '
        || head.records;
  END IF;
  RETURN NULL;
END $$;
