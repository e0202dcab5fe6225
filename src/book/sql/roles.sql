-- Who may do what in the book. A teller's login role is a member of
-- kastero_counter: it reads the accounts and their entries and calls the
-- saves, and nothing else; it writes no table itself. The back office's is
-- a member of kastero_office: it reads everything and writes nothing. Run
-- again, this changes nothing.
-- The roles are the server's, not one database's: another book's set-up
-- may be making them at the same moment.
DO $$
BEGIN
  BEGIN
    CREATE ROLE kastero_counter NOLOGIN;
  EXCEPTION WHEN duplicate_object OR unique_violation THEN
    NULL;
  END;
  BEGIN
    CREATE ROLE kastero_office NOLOGIN;
  EXCEPTION WHEN duplicate_object OR unique_violation THEN
    NULL;
  END;
  EXECUTE format('GRANT CONNECT ON DATABASE %I TO kastero_counter, kastero_office',
                 current_database());
END $$;

-- Nobody else may add to the book's schemas: a name put there could stand
-- in for one of the book's.
REVOKE CREATE ON SCHEMA public FROM PUBLIC;
REVOKE ALL ON SCHEMA kastero, kastero_rules FROM PUBLIC;

REVOKE ALL ON TABLE public.kastero_schema, public.kastero_opening_lock, public.kastero_settings,
  public.accounts, public.ledger_entries, public.audit_trail, public.audit_head,
  public.audit_pending, public.audit_stock, public.kastero_saves
  FROM PUBLIC, kastero_counter, kastero_office;
REVOKE ALL ON SEQUENCE public.kastero_holders FROM PUBLIC, kastero_counter, kastero_office;
-- A function may be called by everyone unless told otherwise.
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA kastero, kastero_rules FROM PUBLIC;

GRANT USAGE ON SCHEMA kastero TO kastero_counter;
GRANT SELECT ON TABLE public.kastero_schema, public.accounts, public.ledger_entries
  TO kastero_counter;
GRANT EXECUTE ON FUNCTION
  kastero.open_account(bytea, bytea, bytea, bytea, real, integer, integer, integer, text, text),
  kastero.post(bytea, integer, bigint, text, text, real, integer, integer, integer, text, text),
  kastero.change_name_address(bytea, integer, bigint, bytea, bytea, integer, integer, integer,
                              text, text),
  kastero.close_account(bytea, integer, bigint, integer, integer, integer, text, text),
  kastero.settle(bytea),
  kastero.seal(),
  kastero.counter_check()
  TO kastero_counter;

GRANT SELECT ON TABLE public.kastero_schema, public.kastero_settings, public.accounts,
  public.ledger_entries, public.audit_trail, public.audit_head, public.audit_pending,
  public.audit_stock
  TO kastero_office;
