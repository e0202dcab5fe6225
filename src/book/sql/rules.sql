-- STUB until the rules land: approximate, for the plumbing only.
CREATE SCHEMA IF NOT EXISTS kastero_rules;
CREATE OR REPLACE FUNCTION kastero_rules.interest(b real, sd integer, sm integer, sy integer, ed integer, em integer, ey integer)
RETURNS real LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE WHEN p < 1 THEN 0::real ELSE (b::float8 * 2 * 0.01 * p)::real END
  FROM (SELECT (((ey*365 + em*31 + ed) - (sy*365 + sm*31 + sd)) / 30) AS p) x
$$;
CREATE OR REPLACE FUNCTION kastero_rules.balance_after(last real, kind text, amount real, interest real)
RETURNS real LANGUAGE sql IMMUTABLE AS $$
  SELECT ((CASE WHEN kind = 'D' THEN last::float8 + amount ELSE last::float8 - amount END) + interest)::real
$$;
CREATE OR REPLACE FUNCTION kastero_rules.json_quoted(t text) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT to_json(t)::text $$;
CREATE OR REPLACE FUNCTION kastero_rules.cp437_quoted(t bytea) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT to_json(convert_from(rtrim(t, '\x00'::bytea), 'SQL_ASCII'))::text $$;
CREATE OR REPLACE FUNCTION kastero_rules.date_json(d integer, m integer, y integer) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT '{"day":' || d || ',"month":' || m || ',"year":' || y || '}' $$;
CREATE OR REPLACE FUNCTION kastero_rules.stored_text(t bytea, width integer) RETURNS bytea LANGUAGE sql IMMUTABLE AS $$
  SELECT substring(t FROM 1 FOR width - 1) || decode(repeat('00', width - least(octet_length(t), width - 1)), 'hex') $$;
CREATE OR REPLACE FUNCTION kastero_rules.over_text(old bytea, t bytea) RETURNS bytea LANGUAGE sql IMMUTABLE AS $$
  SELECT overlay(old PLACING substring(t FROM 1 FOR octet_length(old) - 1) || '\x00'::bytea FROM 1) $$;
CREATE OR REPLACE FUNCTION kastero_rules.record_json(n integer, name bytea, address bytea, alignment bytea, balance real) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT '{"account":' || n || ',"name":' || kastero_rules.cp437_quoted(name) || ',"address":' || kastero_rules.cp437_quoted(address) || ',"balance":' || balance || ',"bytes":""}' $$;
CREATE OR REPLACE FUNCTION kastero_rules.entry_json(n integer, particular bytea, d integer, m integer, y integer, kind bytea, alignment bytea, interest real, amount real, balance real) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT '{"account":' || n || ',"particular":' || kastero_rules.cp437_quoted(particular) || ',"date":' || kastero_rules.date_json(d, m, y) || ',"kind":' || kastero_rules.cp437_quoted(kind) || ',"interest":' || interest || ',"amount":' || amount || ',"balance":' || balance || ',"bytes":""}' $$;
