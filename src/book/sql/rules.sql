-- The book's rules in the server's own language: the interest, the balance
-- a transaction leaves, the records' bytes and the trail's texts, each to
-- the bit and to the byte as the counter forms them, so that the server's
-- own saves can form them and refuse what a client claims instead.
--
-- Floats are carried exactly, as numeric or as a whole significand and a
-- power of two, and rounded where the counter's arithmetic rounds: to
-- float's 24 bits, double's 53 or the x87 extended format's 64, to
-- nearest with ties to even. numeric keeps no sign of a zero, so the rules
-- that can give -0 carry it themselves. A NaN comes out as the server's
-- one NaN, whatever bits it came in with; the records keep a NaN's bits.
--
-- Every function is pure. Each runs with search_path = pg_catalog,
-- pg_temp (pg_temp named last, or a session's own types would be found
-- first), or, where the planner is to fold it into its callers, names
-- everything it uses with its schema: no caller's schemas can stand in
-- for an operator, function or type of the rules. The script may be run
-- again: it replaces the functions and keeps the types. It needs a UTF8
-- database, as the trail's texts are UTF-8.

DO $$
BEGIN
  IF pg_catalog.getdatabaseencoding() OPERATOR(pg_catalog.<>) 'UTF8' THEN
    RAISE EXCEPTION 'the book''s rules need a database in UTF8, not %',
      pg_catalog.getdatabaseencoding();
  END IF;
END
$$;

DO $$
BEGIN
  IF pg_catalog.to_regnamespace('kastero_rules') IS NULL THEN
    CREATE SCHEMA kastero_rules;
  END IF;
END
$$;

-- A record and an entry as the tables hold them, column for column.
DO $$
BEGIN
  IF pg_catalog.to_regtype('kastero_rules.account_record') IS NULL THEN
    CREATE TYPE kastero_rules.account_record AS (
      account_no pg_catalog.int4,
      holder_name pg_catalog.bytea,
      holder_address pg_catalog.bytea,
      alignment pg_catalog.bytea,
      balance pg_catalog.float4);
  END IF;
  IF pg_catalog.to_regtype('kastero_rules.ledger_entry') IS NULL THEN
    CREATE TYPE kastero_rules.ledger_entry AS (
      account_no pg_catalog.int4,
      particular pg_catalog.bytea,
      entry_day pg_catalog.int4,
      entry_month pg_catalog.int4,
      entry_year pg_catalog.int4,
      kind pg_catalog.bytea,
      alignment pg_catalog.bytea,
      interest pg_catalog.float4,
      amount pg_catalog.float4,
      balance pg_catalog.float4);
  END IF;
END
$$;

------------------------------------------------------------------------------
-- Exact floats

-- 2^k exactly. numeric's own power rounds, so the powers are built from
-- exact products: 2^62 and 5^27 at a time, and 2^-n as 5^n / 10^n.
CREATE OR REPLACE FUNCTION kastero_rules.pow2(k integer) RETURNS numeric
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  r numeric := 1;
  n integer;
BEGIN
  -- numeric holds 16383 digits after the point, and 2^-n needs n.
  IF k < -16383 OR k > 100000 THEN
    RAISE EXCEPTION '2^% is past what numeric holds exactly', k;
  END IF;
  n := abs(k);
  IF k >= 0 THEN
    WHILE n > 62 LOOP
      r := r * 4611686018427387904;
      n := n - 62;
    END LOOP;
    RETURN r * (1::bigint << n);
  END IF;
  WHILE n > 27 LOOP
    r := r * 7450580596923828125;
    n := n - 27;
  END LOOP;
  r := r * ('{1,5,25,125,625,3125,15625,78125,390625,1953125,9765625,48828125,244140625,'
            '1220703125,6103515625,30517578125,152587890625,762939453125,3814697265625,'
            '19073486328125,95367431640625,476837158203125,2384185791015625,'
            '11920928955078125,59604644775390625,298023223876953125,1490116119384765625,'
            '7450580596923828125}'::bigint[])[n + 1];
  RETURN r * ('1e' || k)::numeric;
END
$$;

-- The exponent e of the highest bit of a > 0: 2^e <= a < 2^(e+1).
CREATE OR REPLACE FUNCTION kastero_rules.floor_log2(a numeric) RETURNS integer
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  e integer;
  t text;
  p numeric;
BEGIN
  IF NOT (a > 0 AND a < 'Infinity'::numeric) THEN
    RAISE EXCEPTION 'no binary exponent for %', a;
  END IF;
  -- A guess, then the exact comparisons settle it.
  IF a >= 1e-300 AND a <= 1e300 THEN
    e := floor(ln(a::double precision) / ln(2::double precision))::integer;
  ELSE
    t := a::text;
    IF a >= 1 THEN
      e := floor((length(split_part(t, '.', 1)) - 1) * 3.321928094887362)::integer;
    ELSE
      e := floor(-(length(t) - length(ltrim(substr(t, 3), '0')) - 1)
                 * 3.321928094887362)::integer;
    END IF;
  END IF;
  LOOP
    p := kastero_rules.pow2(e);
    IF p > a THEN
      e := e - 1;
    ELSIF p * 2 <= a THEN
      e := e + 1;
    ELSE
      RETURN e;
    END IF;
  END LOOP;
END
$$;

-- The bits of a real as the IEEE format has them, and its sign bit (which
-- tells -0 from 0). Written with qualified names and no SET, so that the
-- planner folds them into their callers.
CREATE OR REPLACE FUNCTION kastero_rules.bits(r real) RETURNS integer
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$
  SELECT CAST(CAST('x' OPERATOR(pg_catalog.||) pg_catalog.encode(pg_catalog.float4send(r), 'hex')
                   AS bit(32)) AS integer)
$$;

CREATE OR REPLACE FUNCTION kastero_rules.sign_bit(r real) RETURNS boolean
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$
  SELECT pg_catalog.get_byte(pg_catalog.float4send(r), 0) OPERATOR(pg_catalog.>=) 128
$$;

-- The exact value of a real: NaN and the infinities as numeric has them,
-- -0 as 0.
CREATE OR REPLACE FUNCTION kastero_rules.exact(r real) RETURNS numeric
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  b integer := kastero_rules.bits(r);
  biased integer := (b >> 23) & 255;
  m integer := b & 8388607;
BEGIN
  IF biased = 255 THEN
    IF m <> 0 THEN
      RETURN 'NaN'::numeric;
    END IF;
    RETURN CASE WHEN b < 0 THEN '-Infinity'::numeric ELSE 'Infinity'::numeric END;
  END IF;
  IF biased = 0 THEN
    biased := 1;  -- a subnormal: no hidden bit
  ELSE
    m := m | 8388608;
  END IF;
  RETURN (CASE WHEN b < 0 THEN -m ELSE m END) * kastero_rules.pow2(biased - 150);
END
$$;

CREATE OR REPLACE FUNCTION kastero_rules.exact(d double precision) RETURNS numeric
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  b bigint := ('x' || encode(float8send(d), 'hex'))::bit(64)::bigint;
  biased integer := ((b >> 52) & 2047)::integer;
  m bigint := b & 4503599627370495;
BEGIN
  IF biased = 2047 THEN
    IF m <> 0 THEN
      RETURN 'NaN'::numeric;
    END IF;
    RETURN CASE WHEN b < 0 THEN '-Infinity'::numeric ELSE 'Infinity'::numeric END;
  END IF;
  IF biased = 0 THEN
    biased := 1;
  ELSE
    m := m | 4503599627370496;
  END IF;
  RETURN (CASE WHEN b < 0 THEN -m ELSE m END) * kastero_rules.pow2(biased - 1075);
END
$$;

-- x rounded to the nearest binary float of `bits` significand bits whose
-- normal exponents run from min_exponent to max_exponent, ties to even:
-- below 2^min_exponent the steps stay those of 2^min_exponent (the
-- subnormals), and what rounds to 2^(max_exponent + 1) or past is an
-- infinity. NaN and the infinities stay; a value that rounds to zero is 0.
CREATE OR REPLACE FUNCTION kastero_rules.round_binary(
  x numeric, bits integer, min_exponent integer, max_exponent integer) RETURNS numeric
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  a numeric;
  e integer;
  k integer;  -- the exponent of the last bit kept
  q numeric;
  n numeric;
  r numeric;
BEGIN
  IF x = 0 OR x = 'NaN'::numeric OR x = 'Infinity'::numeric OR x = '-Infinity'::numeric THEN
    RETURN x;
  END IF;
  a := abs(x);
  e := greatest(kastero_rules.floor_log2(a), min_exponent);
  k := e - bits + 1;
  q := a * kastero_rules.pow2(-k);
  n := trunc(q);
  r := q - n;
  IF r > 0.5 OR (r = 0.5 AND mod(n, 2) = 1) THEN
    n := n + 1;
  END IF;
  IF e >= max_exponent AND n >= kastero_rules.pow2(max_exponent + 1 - k) THEN
    RETURN CASE WHEN x < 0 THEN '-Infinity'::numeric ELSE 'Infinity'::numeric END;
  END IF;
  RETURN CASE WHEN x < 0 THEN -n ELSE n END * kastero_rules.pow2(k);
END
$$;

CREATE OR REPLACE FUNCTION kastero_rules.round_float(x numeric) RETURNS numeric
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
  SELECT kastero_rules.round_binary(x, 24, -126, 127)
$$;

CREATE OR REPLACE FUNCTION kastero_rules.round_double(x numeric) RETURNS numeric
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
  SELECT kastero_rules.round_binary(x, 53, -1022, 1023)
$$;

-- The x87 80-bit format of long double.
CREATE OR REPLACE FUNCTION kastero_rules.round_extended(x numeric) RETURNS numeric
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
  SELECT kastero_rules.round_binary(x, 64, -16382, 16383)
$$;

-- x rounded once to a real; a negative x that rounds to zero is -0.
CREATE OR REPLACE FUNCTION kastero_rules.to_real(x numeric) RETURNS real
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  r numeric := kastero_rules.round_binary(x, 24, -126, 127);
BEGIN
  IF r = 'NaN'::numeric THEN
    RETURN 'NaN'::real;
  ELSIF r = 'Infinity'::numeric THEN
    RETURN 'Infinity'::real;
  ELSIF r = '-Infinity'::numeric THEN
    RETURN '-Infinity'::real;
  ELSIF r = 0 THEN
    RETURN CASE WHEN x < 0 THEN '-0'::real ELSE '0'::real END;
  END IF;
  -- The text of a value a real holds exactly reads back as that real.
  RETURN r::real;
END
$$;

------------------------------------------------------------------------------
-- The interest

-- Day steps from the start date to the end date on a calendar whose
-- February always has 28 days; -1 when there is no count (a start date
-- that is no date, or one after the end date). A start day past its
-- month's end counts as the month's last day; an end day past it as the
-- 1st of the next month.
CREATE OR REPLACE FUNCTION kastero_rules.days_between(
  start_day integer, start_month integer, start_year integer,
  end_day integer, end_month integer, end_year integer) RETURNS integer
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  month_days CONSTANT integer[] := '{31,28,31,30,31,30,31,31,30,31,30,31}';
  days_before CONSTANT integer[] := '{0,31,59,90,120,151,181,212,243,273,304,334}';
  count bigint;
BEGIN
  IF start_day = end_day AND start_month = end_month AND start_year = end_year THEN
    RETURN 0;
  END IF;
  IF start_month NOT BETWEEN 1 AND 12 OR start_day NOT BETWEEN 1 AND 31
     OR end_month NOT BETWEEN 1 AND 12 OR end_day NOT BETWEEN 1 AND 31 THEN
    RETURN -1;
  END IF;
  count := (end_year::bigint * 365 + days_before[end_month]
            + least(end_day, month_days[end_month] + 1))
         - (start_year::bigint * 365 + days_before[start_month]
            + least(start_day, month_days[start_month]));
  IF count < 0 THEN
    RETURN -1;
  END IF;
  RETURN least(count, 2147483647);
END
$$;

-- The whole 30-day periods from the start date (an account's first entry)
-- to the end date; 0 when the end date is earlier.
CREATE OR REPLACE FUNCTION kastero_rules.interest_periods(
  start_day integer, start_month integer, start_year integer,
  end_day integer, end_month integer, end_year integer) RETURNS integer
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  days integer;
BEGIN
  IF (end_year, end_month, end_day) < (start_year, start_month, start_day) THEN
    RETURN 0;
  END IF;
  days := kastero_rules.days_between(start_day, start_month, start_year,
                                     end_day, end_month, end_year);
  RETURN CASE WHEN days < 30 THEN 0 ELSE days / 30 END;
END
$$;

-- The long double the interest is formed in, before its one rounding to
-- real: balance * 2 is exact there, * 0.01L and * periods are each
-- rounded to its 64 bits, ties to even. For a balance of m * 2^(biased -
-- 150), m > 0, and n > 0 periods: {p, e} with 2^63 <= p < 2^64, the value
-- p * 2^e of the product's magnitude.
--
-- p is a whole number in numeric, so that each rounding is a division by
-- a power of two that bigint holds. 0.01L, the long double nearest 0.01,
-- is 11805916207174113034 * 2^-70, so balance * 2 * 0.01L is
-- m * 5902958103587056517 * 2^(biased - 218).
CREATE OR REPLACE FUNCTION kastero_rules.interest_significand(
  m integer, biased integer, n bigint) RETURNS numeric[]
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  p numeric := m * 5902958103587056517::numeric;
  e integer := biased - 218;
  len integer;  -- the bits of p
  s integer;    -- the bits rounded off
  d numeric;
  q numeric;
  r numeric;
BEGIN
  IF m <= 0 OR m >= 16777216 OR n <= 0 THEN
    RAISE EXCEPTION 'an interest significand needs 0 < m < 2^24 and n > 0, not m = % and n = %',
      m, n;
  END IF;

  -- * 0.01L: m has len bits and the constant 63, so the product len + 62
  -- or len + 63.
  len := 33 - position('1' IN m::bit(32)::text);
  IF p >= 4611686018427387904::numeric * (1::bigint << len) THEN
    len := len + 63;
  ELSE
    len := len + 62;
  END IF;
  s := len - 64;
  IF s < 0 THEN
    p := p * (1::bigint << -s);  -- fewer bits than 64: exact, moved up
    e := e + s;
  ELSIF s > 0 THEN
    d := (1::bigint << s)::numeric;
    q := div(p, d);
    r := p - q * d;
    IF 2 * r > d OR (2 * r = d AND mod(q, 2) = 1) THEN
      q := q + 1;
    END IF;
    p := q;
    e := e + s;
  END IF;
  IF p = 18446744073709551616 THEN  -- rounded up to 2^64
    p := 9223372036854775808;
    e := e + 1;
  END IF;

  -- * periods: with n of nb bits, the product has 63 + nb or 64 + nb.
  p := p * n;
  len := 128 - position('1' IN n::bit(64)::text);
  IF p >= 4611686018427387904::numeric * (1::bigint << (len - 62)) THEN
    len := len + 1;
  END IF;
  s := len - 64;
  IF s > 0 THEN
    d := (1::bigint << s)::numeric;
    q := div(p, d);
    r := p - q * d;
    IF 2 * r > d OR (2 * r = d AND mod(q, 2) = 1) THEN
      q := q + 1;
    END IF;
    p := q;
    e := e + s;
  END IF;
  IF p = 18446744073709551616 THEN
    p := 9223372036854775808;
    e := e + 1;
  END IF;
  RETURN ARRAY[p, e];
END
$$;

-- That long double's exact value, signed, as the product would be for 0
-- periods too; NaN and the infinities as numeric has them, a zero as 0.
CREATE OR REPLACE FUNCTION kastero_rules.interest_in_long_double(balance real, periods integer)
RETURNS numeric
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  b integer := kastero_rules.bits(balance);
  biased integer := (b >> 23) & 255;
  m integer := b & 8388607;
  pe numeric[];
BEGIN
  IF biased = 255 AND (m <> 0 OR periods = 0) THEN
    RETURN 'NaN'::numeric;  -- from NaN, or an infinity times 0
  END IF;
  IF periods = 0 THEN
    RETURN 0;
  END IF;
  IF biased = 255 THEN
    RETURN CASE WHEN (b < 0) <> (periods < 0) THEN '-Infinity'::numeric
                ELSE 'Infinity'::numeric END;
  END IF;
  IF biased = 0 THEN
    biased := 1;
  ELSE
    m := m | 8388608;
  END IF;
  IF m = 0 THEN
    RETURN 0;
  END IF;
  pe := kastero_rules.interest_significand(m, biased, abs(periods::bigint));
  RETURN CASE WHEN (b < 0) <> (periods < 0) THEN -pe[1] ELSE pe[1] END
         * kastero_rules.pow2(pe[2]::integer);
END
$$;

-- 2% of the balance for each period: that long double rounded once to
-- real, ties to even, with real's subnormals and its overflow to infinity.
CREATE OR REPLACE FUNCTION kastero_rules.interest_for_periods(balance real, periods integer)
RETURNS real
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  b integer := kastero_rules.bits(balance);
  biased integer := (b >> 23) & 255;
  m integer := b & 8388607;
  negative boolean := (b < 0) <> (periods < 0);
  pe numeric[];
  p numeric;
  e integer;
  s integer;
  d numeric;
  q numeric;
  r numeric;
BEGIN
  IF periods = 0 THEN
    RETURN 0;
  END IF;
  IF biased = 255 THEN
    IF m <> 0 THEN
      RETURN 'NaN'::real;
    END IF;
    RETURN CASE WHEN negative THEN '-Infinity'::real ELSE 'Infinity'::real END;
  END IF;
  IF biased = 0 THEN
    biased := 1;  -- a subnormal: no hidden bit
  ELSE
    m := m | 8388608;
  END IF;
  IF m = 0 THEN
    RETURN CASE WHEN negative THEN '-0'::real ELSE '0'::real END;
  END IF;
  pe := kastero_rules.interest_significand(m, biased, abs(periods::bigint));
  p := pe[1];
  e := pe[2]::integer;

  -- 24 bits from the highest, whose exponent is e + 63, and never finer
  -- than real's smallest step, 2^-149.
  s := greatest(e + 63, -126) - 23 - e;
  IF s > 64 THEN
    -- Less than half the smallest step.
    RETURN CASE WHEN negative THEN '-0'::real ELSE '0'::real END;
  END IF;
  d := CASE WHEN s <= 62 THEN (1::bigint << s)::numeric
            ELSE 4611686018427387904::numeric * (1::bigint << (s - 62)) END;
  q := div(p, d);
  r := p - q * d;
  IF 2 * r > d OR (2 * r = d AND mod(q, 2) = 1) THEN
    q := q + 1;
  END IF;
  e := e + s;
  IF q = 0 THEN
    RETURN CASE WHEN negative THEN '-0'::real ELSE '0'::real END;
  END IF;
  IF e + 23 > 127 OR (e + 23 = 127 AND q = 16777216) THEN  -- 2^128 or more
    RETURN CASE WHEN negative THEN '-Infinity'::real ELSE 'Infinity'::real END;
  END IF;
  -- q * 2^e is a real, and a double holds it and 2^e exactly.
  RETURN ((CASE WHEN negative THEN -q ELSE q END)::double precision
          * 2::double precision ^ e)::real;
END
$$;

-- The interest due on the balance at the end date for an account whose
-- first entry is dated at the start date.
CREATE OR REPLACE FUNCTION kastero_rules.interest(
  balance real, start_day integer, start_month integer, start_year integer,
  end_day integer, end_month integer, end_year integer) RETURNS real
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RETURN kastero_rules.interest_for_periods(
    balance, kastero_rules.interest_periods(start_day, start_month, start_year,
                                            end_day, end_month, end_year));
END
$$;

------------------------------------------------------------------------------
-- The balance a transaction leaves

-- The last balance plus a deposit ('D') or minus anything else, plus the
-- interest: the sum formed in double, each step rounded to 53 bits, then
-- rounded once to real. double precision is IEEE binary64 and rounds each
-- step to nearest, ties to even, as the counter's double does; -0, the
-- infinities and NaN go through as they do there.
CREATE OR REPLACE FUNCTION kastero_rules.balance_after(
  last_balance real, kind pg_catalog.bytea, amount real, interest real) RETURNS real
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  total double precision :=
    CASE WHEN kind = 'D'::bytea THEN last_balance::double precision + amount::double precision
         ELSE last_balance::double precision - amount::double precision END
    + interest::double precision;
BEGIN
  -- From 2^128 - 2^103, half a step past the largest real, a value rounds
  -- to an infinity, where the cast refuses it.
  IF total <> 'NaN'::double precision
     AND abs(total) >= 340282356779733661637539395458142568448::double precision THEN
    RETURN CASE WHEN total < 0 THEN '-Infinity'::real ELSE 'Infinity'::real END;
  END IF;
  RETURN total::real;
END
$$;

CREATE OR REPLACE FUNCTION kastero_rules.balance_after(
  last_balance real, kind pg_catalog.text, amount real, interest real) RETURNS real
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
  SELECT kastero_rules.balance_after(last_balance, convert_to(kind, 'UTF8'), amount, interest)
$$;

------------------------------------------------------------------------------
-- The trail's texts

-- A string literal with its quotes: ", \ and control codes escaped, the
-- UTF-8 as it is.
CREATE OR REPLACE FUNCTION kastero_rules.quoted(t pg_catalog.text) RETURNS pg_catalog.text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  s text := replace(replace(t, E'\\', E'\\\\'), '"', E'\\"');
BEGIN
  IF s COLLATE "C" ~ E'[\\x01-\\x1f\\x7f]' THEN
    FOR c IN 1..31 LOOP
      s := replace(s, chr(c), E'\\u00' || lpad(to_hex(c), 2, '0'));
    END LOOP;
    s := replace(s, chr(127), E'\\u007f');
  END IF;
  RETURN '"' || s || '"';
END
$$;

-- Bytes of code page 437 in UTF-8, each byte its picture (the low bytes
-- and 127 are pictures, never control codes) and a NUL a blank.
CREATE OR REPLACE FUNCTION kastero_rules.cp437_utf8(b pg_catalog.bytea) RETURNS pg_catalog.text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  -- Each byte but the NUL read as Latin-1 is one character; translate()
  -- then gives each its picture.
  latin1 CONSTANT text :=
    E'\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10' ||
    E'\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f' ||
    E'\u0080\u0081\u0082\u0083\u0084\u0085\u0086\u0087\u0088\u0089\u008A\u008B\u008C\u008D\u008E\u008F' ||
    E'\u0090\u0091\u0092\u0093\u0094\u0095\u0096\u0097\u0098\u0099\u009A\u009B\u009C\u009D\u009E\u009F' ||
    E'\u00A0\u00A1\u00A2\u00A3\u00A4\u00A5\u00A6\u00A7\u00A8\u00A9\u00AA\u00AB\u00AC\u00AD\u00AE\u00AF' ||
    E'\u00B0\u00B1\u00B2\u00B3\u00B4\u00B5\u00B6\u00B7\u00B8\u00B9\u00BA\u00BB\u00BC\u00BD\u00BE\u00BF' ||
    E'\u00C0\u00C1\u00C2\u00C3\u00C4\u00C5\u00C6\u00C7\u00C8\u00C9\u00CA\u00CB\u00CC\u00CD\u00CE\u00CF' ||
    E'\u00D0\u00D1\u00D2\u00D3\u00D4\u00D5\u00D6\u00D7\u00D8\u00D9\u00DA\u00DB\u00DC\u00DD\u00DE\u00DF' ||
    E'\u00E0\u00E1\u00E2\u00E3\u00E4\u00E5\u00E6\u00E7\u00E8\u00E9\u00EA\u00EB\u00EC\u00ED\u00EE\u00EF' ||
    E'\u00F0\u00F1\u00F2\u00F3\u00F4\u00F5\u00F6\u00F7\u00F8\u00F9\u00FA\u00FB\u00FC\u00FD\u00FE\u00FF';
  pictures CONSTANT text :=
    E'\u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C\u25BA' ||
    E'\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC\u2302' ||
    E'\u00C7\u00FC\u00E9\u00E2\u00E4\u00E0\u00E5\u00E7\u00EA\u00EB\u00E8\u00EF\u00EE\u00EC\u00C4\u00C5' ||
    E'\u00C9\u00E6\u00C6\u00F4\u00F6\u00F2\u00FB\u00F9\u00FF\u00D6\u00DC\u00A2\u00A3\u00A5\u20A7\u0192' ||
    E'\u00E1\u00ED\u00F3\u00FA\u00F1\u00D1\u00AA\u00BA\u00BF\u2310\u00AC\u00BD\u00BC\u00A1\u00AB\u00BB' ||
    E'\u2591\u2592\u2593\u2502\u2524\u2561\u2562\u2556\u2555\u2563\u2551\u2557\u255D\u255C\u255B\u2510' ||
    E'\u2514\u2534\u252C\u251C\u2500\u253C\u255E\u255F\u255A\u2554\u2569\u2566\u2560\u2550\u256C\u2567' ||
    E'\u2568\u2564\u2565\u2559\u2558\u2552\u2553\u256B\u256A\u2518\u250C\u2588\u2584\u258C\u2590\u2580' ||
    E'\u03B1\u00DF\u0393\u03C0\u03A3\u03C3\u00B5\u03C4\u03A6\u0398\u03A9\u03B4\u221E\u03C6\u03B5\u2229' ||
    E'\u2261\u00B1\u2265\u2264\u2320\u2321\u00F7\u2248\u00B0\u2219\u00B7\u221A\u207F\u00B2\u25A0\u00A0';
  nul CONSTANT bytea := decode('00', 'hex');
  bytes bytea := b;
  at integer;
  t text;
BEGIN
  LOOP
    at := position(nul IN bytes);
    EXIT WHEN at = 0;
    bytes := set_byte(bytes, at - 1, 32);
  END LOOP;
  t := convert_from(bytes, 'LATIN1');
  -- Most texts are plain ASCII, their own pictures.
  IF t COLLATE "C" ~ '[^ -~]' THEN
    t := translate(t, latin1, pictures);
  END IF;
  RETURN t;
END
$$;

-- A record field's text: up to its first NUL, at most the whole field.
-- Qualified names and no SET, to be folded into its callers.
CREATE OR REPLACE FUNCTION kastero_rules.field_text(field pg_catalog.bytea)
RETURNS pg_catalog.bytea
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$
  SELECT substring(field OPERATOR(pg_catalog.||) pg_catalog.decode('00', 'hex') FROM 1
                   FOR position(pg_catalog.decode('00', 'hex')
                                IN field OPERATOR(pg_catalog.||) pg_catalog.decode('00', 'hex'))
                       OPERATOR(pg_catalog.-) 1)
$$;

-- Stored bytes as the trail quotes them: all of them (a NUL a blank), and
-- a field's text. Their pictures hold no control code, so only " and \
-- are escaped.
CREATE OR REPLACE FUNCTION kastero_rules.text_json(b pg_catalog.bytea) RETURNS pg_catalog.text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RETURN '"' || replace(replace(kastero_rules.cp437_utf8(b), E'\\', E'\\\\'), '"', E'\\"')
         || '"';
END
$$;

CREATE OR REPLACE FUNCTION kastero_rules.field_json(field pg_catalog.bytea)
RETURNS pg_catalog.text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RETURN '"' || replace(replace(kastero_rules.cp437_utf8(kastero_rules.field_text(field)),
                                E'\\', E'\\\\'), '"', E'\\"')
         || '"';
END
$$;

-- A real as the trail writes it: whole values under 1e15 plainly (-0 as
-- "-0"), others with the 9 significant digits of printf's %.9g, rounded
-- to even from the exact value; null for NaN and the infinities.
--
-- The exact value of m * 2^-n is m * 5^n * 10^-n, so the digits of the
-- whole number m * 5^n are all of its digits.
CREATE OR REPLACE FUNCTION kastero_rules.json_single(value real) RETURNS pg_catalog.text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  b integer := kastero_rules.bits(value);
  biased integer := (b >> 23) & 255;
  m integer := b & 8388607;
  k integer;     -- the value is m * 2^k
  n integer;     -- the digits after the point
  all_digits text;
  e integer;     -- the decimal exponent: 10^e <= value < 10^(e+1)
  head bigint;
  tail text;
  digits text;
  body text;
BEGIN
  IF biased = 255 THEN
    RETURN 'null';
  END IF;
  IF value = floor(value) AND abs(value) < '1e15'::real THEN
    IF value = 0 THEN
      RETURN CASE WHEN b < 0 THEN '-0' ELSE '0' END;
    END IF;
    RETURN value::double precision::bigint::text;
  END IF;
  IF biased = 0 THEN
    biased := 1;
  ELSE
    m := m | 8388608;
  END IF;
  k := biased - 150;
  IF k >= 0 THEN
    n := 0;
    all_digits := (m::numeric * (1::bigint << least(k, 62)) * (1::bigint << greatest(k - 62, 0)))::text;
  ELSE
    n := -k;
    all_digits := (m::numeric
                   * ('{1,5,25,125,625,3125,15625,78125,390625,1953125,9765625,48828125,'
                      '244140625,1220703125,6103515625,30517578125,152587890625,762939453125,'
                      '3814697265625,19073486328125,95367431640625,476837158203125,'
                      '2384185791015625,11920928955078125,59604644775390625,298023223876953125,'
                      '1490116119384765625}'::bigint[])[n % 27 + 1]
                   * ('{1,7450580596923828125,55511151231257827021181583404541015625,'
                      '413590306276513837435704346034981426782906055450439453125,'
                      '3081487911019577364889564708135883709660962637144621112383902072906494140625,'
                      '22958874039497802890014385492621985894895811655704834404467806763250337098725140094757080078125}'
                      ::numeric[])[n / 27 + 1])::text;
  END IF;
  e := length(all_digits) - 1 - n;
  -- Nine digits, rounded to nearest on what follows them, ties to even.
  head := rpad(all_digits, 9, '0')::bigint;
  tail := rtrim(substr(all_digits, 10), '0');
  IF tail COLLATE "C" > '5' OR (tail = '5' AND head % 2 = 1) THEN
    head := head + 1;
    IF head = 1000000000 THEN
      head := 100000000;
      e := e + 1;
    END IF;
  END IF;
  digits := head::text;
  IF e < -4 OR e >= 9 THEN
    body := rtrim(substr(digits, 1, 1) || '.' || rtrim(substr(digits, 2), '0'), '.')
            || 'e' || CASE WHEN e < 0 THEN '-' ELSE '+' END
            || CASE WHEN abs(e) < 10 THEN '0' ELSE '' END || abs(e)::text;
  ELSIF e >= 0 THEN
    body := rtrim(substr(digits, 1, e + 1) || '.' || rtrim(substr(digits, e + 2), '0'), '.');
  ELSE
    body := '0.' || repeat('0', -e - 1) || rtrim(digits, '0');
  END IF;
  RETURN CASE WHEN b < 0 THEN '-' || body ELSE body END;
END
$$;

CREATE OR REPLACE FUNCTION kastero_rules.date_json(day integer, month integer, year integer)
RETURNS pg_catalog.text
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
  SELECT '{"day":' || day::text || ',"month":' || month::text || ',"year":' || year::text || '}'
$$;

------------------------------------------------------------------------------
-- The records' bytes

-- Little-endian bytes: of an integer, and of a real's own bits (a NaN's
-- too). Qualified names and no SET, to be folded into their callers.
CREATE OR REPLACE FUNCTION kastero_rules.le_int4(i integer) RETURNS pg_catalog.bytea
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$
  SELECT substring(pg_catalog.int4send(i) FROM 4 FOR 1)
         OPERATOR(pg_catalog.||) substring(pg_catalog.int4send(i) FROM 3 FOR 1)
         OPERATOR(pg_catalog.||) substring(pg_catalog.int4send(i) FROM 2 FOR 1)
         OPERATOR(pg_catalog.||) substring(pg_catalog.int4send(i) FROM 1 FOR 1)
$$;

CREATE OR REPLACE FUNCTION kastero_rules.le_real(r real) RETURNS pg_catalog.bytea
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $$
  SELECT substring(pg_catalog.float4send(r) FROM 4 FOR 1)
         OPERATOR(pg_catalog.||) substring(pg_catalog.float4send(r) FROM 3 FOR 1)
         OPERATOR(pg_catalog.||) substring(pg_catalog.float4send(r) FROM 2 FOR 1)
         OPERATOR(pg_catalog.||) substring(pg_catalog.float4send(r) FROM 1 FOR 1)
$$;

-- The 100 bytes of INITIAL.DAT's record, little-endian, every byte of the
-- fields kept.
CREATE OR REPLACE FUNCTION kastero_rules.account_bytes(
  account_no integer, holder_name pg_catalog.bytea, holder_address pg_catalog.bytea,
  alignment pg_catalog.bytea, balance real) RETURNS pg_catalog.bytea
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF octet_length(holder_name) <> 30 OR octet_length(holder_address) <> 60
     OR octet_length(alignment) <> 2 THEN
    RAISE EXCEPTION 'an account record''s fields are 30, 60 and 2 bytes, not %, % and %',
      octet_length(holder_name), octet_length(holder_address), octet_length(alignment);
  END IF;
  RETURN kastero_rules.le_int4(account_no) || holder_name || holder_address || alignment
         || kastero_rules.le_real(balance);
END
$$;

-- The 44 bytes of KASTERO.DAT's entry.
CREATE OR REPLACE FUNCTION kastero_rules.entry_bytes(
  account_no integer, particular pg_catalog.bytea, entry_day integer, entry_month integer,
  entry_year integer, kind pg_catalog.bytea, alignment pg_catalog.bytea, interest real,
  amount real, balance real) RETURNS pg_catalog.bytea
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF octet_length(particular) <> 12 OR octet_length(kind) <> 1
     OR octet_length(alignment) <> 3 THEN
    RAISE EXCEPTION 'a ledger entry''s fields are 12, 1 and 3 bytes, not %, % and %',
      octet_length(particular), octet_length(kind), octet_length(alignment);
  END IF;
  RETURN kastero_rules.le_int4(account_no) || particular || kastero_rules.le_int4(entry_day)
         || kastero_rules.le_int4(entry_month) || kastero_rules.le_int4(entry_year) || kind
         || alignment || kastero_rules.le_real(interest) || kastero_rules.le_real(amount)
         || kastero_rules.le_real(balance);
END
$$;

-- A record and an entry as the trail writes them, "bytes" in lowercase hex.
CREATE OR REPLACE FUNCTION kastero_rules.record_json(
  account_no integer, holder_name pg_catalog.bytea, holder_address pg_catalog.bytea,
  alignment pg_catalog.bytea, balance real) RETURNS pg_catalog.text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RETURN '{"account":' || account_no::text
         || ',"name":' || kastero_rules.field_json(holder_name)
         || ',"address":' || kastero_rules.field_json(holder_address)
         || ',"balance":' || kastero_rules.json_single(balance)
         || ',"bytes":"' || encode(kastero_rules.account_bytes(account_no, holder_name,
                                                               holder_address, alignment,
                                                               balance), 'hex')
         || '"}';
END
$$;

CREATE OR REPLACE FUNCTION kastero_rules.entry_json(
  account_no integer, particular pg_catalog.bytea, entry_day integer, entry_month integer,
  entry_year integer, kind pg_catalog.bytea, alignment pg_catalog.bytea, interest real,
  amount real, balance real) RETURNS pg_catalog.text
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RETURN '{"account":' || account_no::text
         || ',"particular":' || kastero_rules.field_json(particular)
         || ',"date":{"day":' || entry_day::text || ',"month":' || entry_month::text
         || ',"year":' || entry_year::text || '}'
         || ',"kind":' || kastero_rules.text_json(kind)
         || ',"interest":' || kastero_rules.json_single(interest)
         || ',"amount":' || kastero_rules.json_single(amount)
         || ',"balance":' || kastero_rules.json_single(balance)
         || ',"bytes":"' || encode(kastero_rules.entry_bytes(account_no, particular, entry_day,
                                                             entry_month, entry_year, kind,
                                                             alignment, interest, amount,
                                                             balance), 'hex')
         || '"}';
END
$$;

------------------------------------------------------------------------------
-- New records

-- A text over a field: copied up to its first NUL and cut to leave room
-- for the NUL that ends it; the field's bytes after that NUL stay.
CREATE OR REPLACE FUNCTION kastero_rules.over_field(field pg_catalog.bytea, t pg_catalog.bytea)
RETURNS pg_catalog.bytea
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  kept integer := octet_length(kastero_rules.field_text(t));
BEGIN
  IF octet_length(field) < 1 THEN
    RAISE EXCEPTION 'a text field holds at least its NUL';
  END IF;
  kept := least(kept, octet_length(field) - 1);
  RETURN substring(t FROM 1 FOR kept) || decode('00', 'hex') || substring(field FROM kept + 2);
END
$$;

-- A new field of `width` bytes holding the text, zeros after its NUL.
CREATE OR REPLACE FUNCTION kastero_rules.text_field(t pg_catalog.bytea, width integer)
RETURNS pg_catalog.bytea
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
  SELECT kastero_rules.over_field(decode(repeat('00', width), 'hex'), t)
$$;

-- A new record: the texts cut to fit, every byte after their NUL zero.
CREATE OR REPLACE FUNCTION kastero_rules.make_account(
  account integer, name pg_catalog.bytea, address pg_catalog.bytea, balance real)
RETURNS kastero_rules.account_record
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
  SELECT ROW(account, kastero_rules.text_field(name, 30), kastero_rules.text_field(address, 60),
             decode('0000', 'hex'), balance)::kastero_rules.account_record
$$;

-- New texts over the record's; the bytes after each new NUL stay as they
-- were.
CREATE OR REPLACE FUNCTION kastero_rules.set_name_address(
  account_no integer, holder_name pg_catalog.bytea, holder_address pg_catalog.bytea,
  alignment pg_catalog.bytea, balance real, name pg_catalog.bytea, address pg_catalog.bytea)
RETURNS kastero_rules.account_record
LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
  SELECT ROW(account_no, kastero_rules.over_field(holder_name, name),
             kastero_rules.over_field(holder_address, address), alignment,
             balance)::kastero_rules.account_record
$$;

-- A new entry: the particular cut to fit, every byte after its NUL zero.
CREATE OR REPLACE FUNCTION kastero_rules.make_entry(
  account integer, entry_day integer, entry_month integer, entry_year integer,
  kind pg_catalog.bytea, particular pg_catalog.bytea, interest real, amount real, balance real)
RETURNS kastero_rules.ledger_entry
LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF octet_length(kind) <> 1 THEN
    RAISE EXCEPTION 'an entry''s kind is one byte, not %', octet_length(kind);
  END IF;
  RETURN ROW(account, kastero_rules.text_field(particular, 12), entry_day, entry_month,
             entry_year, kind, decode('000000', 'hex'), interest, amount,
             balance)::kastero_rules.ledger_entry;
END
$$;
