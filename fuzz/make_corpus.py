#!/usr/bin/env python3
"""Writes the hand-made seed inputs of fuzz/corpus/. Run it again after a
change of an input layout (see the head of each *_fuzz.cpp); inputs the
fuzzers found and that were kept as reproducers are not touched."""

import hashlib
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def i32(v):
    return struct.pack("<i", v)


def f32(v):
    return struct.pack("<f", v)


def f32_bits(bits):
    return struct.pack("<I", bits)


def text(s, width):
    b = s if isinstance(s, bytes) else s.encode("latin-1")
    return (b + b"\0" * width)[:width]


# INITIAL.DAT: number, name (30), address (60), 2 alignment bytes, balance.
def master(account, name, address, balance, align=b"\0\0"):
    bal = balance if isinstance(balance, bytes) else f32(balance)
    return i32(account) + text(name, 30) + text(address, 60) + align + bal


def master_input(records, flags=0, account=0, read_limit=0, rewrite_fault=0,
                 removal_fault=0, new_balance=1234.5):
    head = bytes([flags]) + i32(account) + bytes([read_limit, rewrite_fault, removal_fault])
    return head + f32(new_balance) + b"".join(records)


def pick(index):
    return 1 | (index << 2)


three = [master(1, "ASHA RAO", "12 MG ROAD, PUNE", 500.0),
         master(2, "VIKRAM SETH", "4 PARK STREET, KOLKATA", 1520.75),
         master(3, "MEERA NAIR", "MARINE DRIVE, KOCHI", 99999.5)]

write("master_file", "empty_file", master_input([], account=1))
write("master_file", "no_file", master_input([], flags=2, account=1))
write("master_file", "three_accounts_rewrite_second",
      master_input(three, flags=pick(1)))
write("master_file", "absent_account", master_input(three, account=99))
write("master_file", "trailing_fragment",
      master_input(three[:2] + [b"\x02\0\0\0FRAGMENT OF A RECORD"], flags=pick(1),
                   read_limit=7))
write("master_file", "duplicate_numbers",
      master_input([three[0], three[1], master(2, "SECOND TWO", "X", 1.0), three[2]],
                   flags=pick(1)))
write("master_file", "texts_without_nul",
      master_input([master(1, b"N" * 30, b"A" * 60, 750.0, align=b"\xff\xff")],
                   flags=pick(0)))
write("master_file", "control_bytes_in_texts",
      master_input([master(1, b"BELL\aTAB\tESC\x1b[2JCR\rLF\n", b"DEL\x7f\xff\x9b[31m\x00HIDDEN",
                           10.0)], flags=pick(0)))
odd_balances = [master(1, "NAN", "", f32_bits(0x7FC00000)),
                master(2, "NEGATIVE", "", -500.0),
                master(3, "INFINITE", "", math.inf),
                master(4, "MINUS ZERO", "", -0.0),
                master(5, "TINY", "", f32_bits(1)),
                master(6, "HUGE", "", 3.0e38)]
for i, what in ((0, "nan"), (1, "negative"), (2, "infinite")):
    write("master_file", f"balance_{what}", master_input(odd_balances, flags=pick(i)))
write("master_file", "odd_account_numbers",
      master_input([master(-1, "MINUS ONE", "", 1.0), master(0, "ZERO", "", 2.0),
                    master(-2147483648, "LOWEST", "", 3.0),
                    master(2147483647, "HIGHEST", "", 4.0)], flags=pick(1)))
for fault in (1, 6, 12):
    write("master_file", f"removal_fails_at_{fault}",
          master_input(three, flags=pick(1), removal_fault=fault))
for fault in (3, 4):
    write("master_file", f"rewrite_fails_at_{fault}",
          master_input(three, flags=pick(2), rewrite_fault=fault))
write("master_file", "forty_accounts",
      master_input([master(n, f"HOLDER {n}", f"STREET {n}", 500.0 + n) for n in range(1, 41)],
                   flags=pick(39), read_limit=150))


# KASTERO.DAT: number, particular (12), day, month, year, kind, 3 alignment
# bytes, interest, amount, balance.
def entry(account, particular, day, month, year, kind=b"D", interest=0.0, amount=500.0,
          balance=500.0):
    return (i32(account) + text(particular, 12) + i32(day) + i32(month) + i32(year) + kind +
            b"\0\0\0" + f32(interest) + f32(amount) + f32(balance))


def ledger_input(entries, flags=0, account=0, read_limit=0, removal_fault=0,
                 today=(1, 1, 1997), balance=500.0):
    day, month, year = today
    head = bytes([flags]) + i32(account) + bytes([read_limit, removal_fault])
    head += struct.pack("<bb", day, month) + i32(year) + f32(balance)
    return head + b"".join(entries)


write("ledger_file", "sixty_days",
      ledger_input([entry(1, "INITIAL", 1, 1, 1997)], flags=pick(0), today=(2, 3, 1997)))
write("ledger_file", "clock_set_back",
      ledger_input([entry(1, "INITIAL", 7, 3, 1997)], flags=pick(0), today=(6, 3, 1997)))
write("ledger_file", "first_entry_counts",
      ledger_input([entry(2, "INITIAL", 1, 1, 1997), entry(1, "INITIAL", 1, 6, 1997),
                    entry(2, "CASH", 1, 7, 1997, b"W", 40.0, 100.0, 440.0)],
                   flags=pick(0), today=(1, 1, 1999), balance=440.0))
write("ledger_file", "remove_five",
      ledger_input([entry(a, "INITIAL", 1, 1, 1997) for a in (3, 5, 7, 5, 3)], flags=pick(1),
                   today=(1, 1, 2000)))
write("ledger_file", "started_on_leap_day",
      ledger_input([entry(1, "INITIAL", 29, 2, 2000)], flags=pick(0), today=(1, 3, 2000)))
write("ledger_file", "today_leap_day",
      ledger_input([entry(1, "INITIAL", 1, 1, 2000)], flags=pick(0), today=(29, 2, 2000)))
write("ledger_file", "day_past_month_end",
      ledger_input([entry(1, "INITIAL", 31, 4, 2001)], flags=pick(0), today=(31, 5, 2001)))
garbage = [entry(1, "INITIAL", 0, 1, 1997), entry(2, "INITIAL", 1, 13, 1997),
           entry(3, "INITIAL", 15, 6, -40000), entry(4, "INITIAL", 255, 255, 2147483647),
           entry(5, "INITIAL", -2147483648, -2147483648, -2147483648),
           entry(6, "INITIAL", 31, 12, 2147483647), entry(7, "INITIAL", 1, 0, 1997)]
for i in (0, 3, 5):
    write("ledger_file", f"garbage_dates_{i + 1}",
          ledger_input(garbage[i:] + garbage[:i], flags=pick(0), today=(25, 12, 2024)))
write("ledger_file", "garbage_today",
      ledger_input([entry(1, "INITIAL", 1, 1, 1997)], flags=pick(0), today=(-5, 0, 1997)))
write("ledger_file", "a_century",
      ledger_input([entry(1, "INITIAL", 1, 1, 1925)], flags=pick(0), today=(31, 12, 2024)))
write("ledger_file", "beyond_the_walk",
      ledger_input([entry(1, "INITIAL", 1, 1, 1)], flags=pick(0), today=(31, 12, 9999)))
for i, bal in enumerate((math.nan, 3.0e38)):
    write("ledger_file", f"odd_balance_{i + 1}",
          ledger_input([entry(1, "INITIAL", 1, 1, 1997)], flags=pick(0), today=(1, 1, 2024),
                       balance=bal))
write("ledger_file", "particular_without_nul",
      ledger_input([i32(1) + b"CHEQUECHEQUE" + i32(1) + i32(1) + i32(1997) + b"\x07\x1b\x9b\xff" +
                    f32(0) + f32(1) + f32(1)], flags=pick(0), today=(1, 1, 1998)))
write("ledger_file", "trailing_fragment",
      ledger_input([entry(1, "INITIAL", 1, 1, 1997), entry(2, "INITIAL", 2, 1, 1997),
                    b"\x01\0\0\0INITIAL\0"], flags=pick(1), read_limit=5, today=(1, 1, 1998)))
write("ledger_file", "absent_account",
      ledger_input([entry(1, "INITIAL", 1, 1, 1997)], account=42, today=(1, 1, 1998)))
for fault in (4, 13):
    write("ledger_file", f"removal_fails_at_{fault}",
          ledger_input([entry(a, "INITIAL", 1, 1, 1997) for a in (1, 2, 3)], flags=pick(1),
                       removal_fault=fault, today=(1, 1, 1998)))


for name, t in [("blanks_and_sign", b" \t -42"), ("past_int_max", b"2147483648"),
                ("below_int_min", b"-2147483649"),
                ("leading_zeros", b"-0000000000000000000000001"), ("fraction", b"12.5e+1x"),
                ("bare_exponent", b"1e"), ("point_first", b".5"), ("lone_point", b"."),
                ("inf", b"-INF"), ("nan", b"nan"), ("hex", b"0x1p3"), ("overflow", b"1e400"),
                ("underflow", b"1e-400"), ("two_signs", b"+-3"), ("nul_inside", b"12\x0034"),
                ("many_digits", b"9" * 400 + b".5")]:
    write("text_number", name, t)


def keys_input(stream, utf8=False, marker=0):
    return bytes([1 if utf8 else 0, marker]) + stream


write("key_decoder", "typed_line", keys_input(b"ASHA RAO\r\n0"))
write("key_decoder", "cursor_keys", keys_input(b"\x1b[A\x1b[B\x1bOP\x1b[[A\x1b[1;5C\x1b[3~"))
write("key_decoder", "lone_escape_then_delay", keys_input(b"\x1b\xff1\x1b\xff\xff", marker=0xFF))
write("key_decoder", "broken_sequence", keys_input(b"\x1b[1;\x01X\x1b[\x1bY"))
write("key_decoder", "utf8_letters", keys_input("é─█€ß".encode(), utf8=True))
write("key_decoder", "utf8_invalid",
      keys_input(b"\xc0\x80\xed\xa0\x80\xf4\x90\x80\x80\xe2\x94\xff\x80\xf8", utf8=True))
write("key_decoder", "utf8_cut_by_escape", keys_input(b"\xe2\x94\x1b[A\xe2", utf8=True,
                                                      marker=0x7E))
write("key_decoder", "latin1", keys_input(bytes(range(0x80, 0x100))))
write("key_decoder", "control_bytes", keys_input(bytes(range(0, 0x20)) + b"\x7f"))


# Renderer edits: top three bits what, low five how (see the target).
def move(col, row):
    return bytes([0 << 5 | row, col])


def colour(c):
    return bytes([1 << 5, c])


def background(c):
    return bytes([2 << 5 | c])


def put(data):
    out = b""
    for i in range(0, len(data), 31):
        chunk = data[i:i + 31]
        out += bytes([3 << 5 | len(chunk)]) + chunk
    return out


def run_of(ch, count3):
    return bytes([4 << 5 | count3, ch])


CLEAR = bytes([5 << 5 | 1])
CLEAR_EOL = bytes([5 << 5])
RENDER = bytes([6 << 5])
FORGET = bytes([7 << 5])

menu = (colour(9) + background(0) + CLEAR + move(10, 5) + run_of(219, 20) + move(9, 4) +
        put(b"\xda") + run_of(196, 20) + put(b"\xbf") + colour(137) + move(30, 8) +
        put(b"MAIN MENU") + colour(9) + move(20, 10) + put(b"1. STATEMENT\a") + RENDER +
        move(20, 10) + CLEAR_EOL + put(b"ENTER CHOICE: ") + RENDER)
for cs in (0, 1):
    suffix = "dec" if cs else "utf8"
    write("terminal_renderer", f"menu_{suffix}", bytes([cs]) + menu)
    write("terminal_renderer", f"every_byte_{suffix}",
          bytes([cs]) + b"".join(move(1 + 31 * (i % 2), 1 + i // 2) + put(bytes(range(31 * i,
                                                                  min(31 * i + 31, 256))))
                                for i in range(9)) + RENDER)
write("terminal_renderer", "edge_of_screen",
      bytes([0]) + move(79, 25) + put(b"ABCD") + RENDER + move(82, 26) + put(b"Z") + move(0, 0) +
      put(b"\t\x07\x1b") + RENDER + FORGET + RENDER)
write("terminal_renderer", "colours",
      bytes([1]) + b"".join(colour(c) + background(c & 7) + move(1 + 3 * (c % 16), 1 + c // 16) +
                            put(b"x\xc4") for c in range(0, 256, 7)) + RENDER + CLEAR + RENDER)


# Save log: a header ("KJL4", 4 zero bytes, the generation and the offset
# of the first record to carry out (uint64 each), 4 zero bytes, FNV-1a of
# the 28 bytes before), then the record there: "KJR4", kind, state ('R'
# finish, 'U' take back), 2 zero bytes, the generation (uint64), account,
# position, the two lengths (uint64), the old record, the new record (100
# bytes each), the new entry (44), the trail's length (uint64), the line's
# length (uint32) and the line, FNV-1a of all that but the state byte.
def fnv(data, skipped):
    h = 2166136261
    for i, b in enumerate(data):
        if i != skipped:
            h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def journal(kind, account=0, position=0, master_len=0, ledger_len=0, old=b"\0" * 100,
            new=b"\0" * 100, new_entry=b"\0" * 44, state=b"R", trail_len=0, line=b"",
            generation=3):
    header = b"KJL4" + b"\0" * 4 + struct.pack("<QQ", generation, 32) + b"\0" * 4
    header += struct.pack("<I", fnv(header, 28))
    body = b"KJR4" + bytes([kind]) + state + b"\0\0" + struct.pack("<Q", generation)
    body += i32(account) + i32(position)
    body += struct.pack("<QQ", master_len, ledger_len) + old + new + new_entry
    body += struct.pack("<QI", trail_len, len(line)) + line
    return header + body + struct.pack("<I", fnv(body, 5))


def recovery_input(jnl, master_bytes, ledger_bytes, flags=0, trail=b""):
    return (bytes([flags]) + struct.pack("<HHH", len(jnl), len(master_bytes), len(trail)) + jnl +
            master_bytes + trail + ledger_bytes)


m3 = b"".join(three)
l3 = b"".join(entry(a, "INITIAL", 1, 1, 1997) for a in (1, 2, 3))
fourth = master(4, "NEW HOLDER", "NEW ADDRESS", 600.0)
fourth_entry = entry(4, "INITIAL", 2, 3, 1997)
write("journal_recovery", "no_journal", recovery_input(b"", m3, l3, flags=2))
write("journal_recovery", "empty_journal", recovery_input(b"", m3, l3))
write("journal_recovery", "wrong_checksum",
      recovery_input(journal(2, 4, 0, 300, 132)[:-1] + b"\0", m3, l3))
write("journal_recovery", "other_generation",
      recovery_input(journal(2, 4, 0, 300, 132)[:32] + journal(2, 4, 0, 300, 132, generation=2)[32:],
                     m3, l3))
write("journal_recovery", "first_run",
      recovery_input(journal(1, 1, 0, 0, 0), three[0], entry(1, "INITIAL", 1, 1, 1997)))
write("journal_recovery", "open_account",
      recovery_input(journal(2, 4, 0, 300, 132, new=fourth, new_entry=fourth_entry), m3, l3))
write("journal_recovery", "open_account_half_written",
      recovery_input(journal(2, 4, 0, 300, 132, new=fourth, new_entry=fourth_entry),
                     m3 + fourth[:37], l3))
write("journal_recovery", "open_account_taken_back",
      recovery_input(journal(2, 4, 0, 300, 132, new=fourth, new_entry=fourth_entry, state=b"U"),
                     m3 + fourth, l3 + fourth_entry))
write("journal_recovery", "transaction",
      recovery_input(journal(3, 2, 2, 300, 132, old=three[1],
                             new=master(2, "VIJAY SINGH", "22 LAKE VIEW", 1600.5),
                             new_entry=entry(2, "CASH", 2, 3, 1997)), m3, l3))
write("journal_recovery", "transaction_taken_back",
      recovery_input(journal(3, 2, 2, 300, 132, old=three[1],
                             new=master(2, "VIJAY SINGH", "22 LAKE VIEW", 1600.5),
                             new_entry=entry(2, "CASH", 2, 3, 1997), state=b"U"), m3, l3))
write("journal_recovery", "modify",
      recovery_input(journal(4, 1, 1, 300, 132, old=three[0], new=master(1, "AFTER", "EDIT", 5.0)),
                     m3, l3))
write("journal_recovery", "close_half_done",
      recovery_input(journal(5, 2, 0, 300, 132), three[0] + three[2], l3))
write("journal_recovery", "clear_entries", recovery_input(journal(6, 3, 0, 0, 0), m3, l3))
write("journal_recovery", "unknown_kind", recovery_input(journal(9, 2, 2, 0, 0), m3, l3))
write("journal_recovery", "position_past_end",
      recovery_input(journal(3, 2, 2147483647, 2 ** 64 - 1, 2 ** 64 - 1), m3 + b"FRAG", l3,
                     flags=1))
write("journal_recovery", "position_lowest",
      recovery_input(journal(3, 2, -2 ** 31, 300, 132), m3, l3, flags=1))
write("journal_recovery", "shaped_to_the_files",
      recovery_input(journal(3, 2, 7, 0, 0), m3 + b"FRAG", l3, flags=1 | 16))
write("journal_recovery", "transaction_without_master_file",
      recovery_input(journal(3, 2, 2, 300, 132), b"", l3, flags=4))
record_one = b'{"record":1,"change":"open"}\n'
record_two = b'{"record":2,"change":"transaction"}\n'
write("journal_recovery", "transaction_with_its_record",
      recovery_input(journal(3, 2, 2, 300, 132, old=three[1],
                             new=master(2, "VIJAY SINGH", "22 LAKE VIEW", 1600.5),
                             new_entry=entry(2, "CASH", 2, 3, 1997), trail_len=len(record_one),
                             line=record_two), m3, l3, trail=record_one))
write("journal_recovery", "record_half_written",
      recovery_input(journal(4, 1, 1, 300, 132, old=three[0], new=master(1, "AFTER", "EDIT", 5.0),
                             trail_len=len(record_one), line=record_two), m3, l3,
                     trail=record_one + record_two[:9]))
write("journal_recovery", "stock_taken",
      recovery_input(journal(7, 0, 0, 300, 132, line=record_one), m3, l3, flags=32))
write("journal_recovery", "modify_without_data_files",
      recovery_input(journal(4, 1, 1, 300, 132), b"", b"", flags=4 | 8))


# Transaction screen: flags, today, the two files' lengths, the files, keys.
def screen_input(master_bytes, ledger_bytes, keys, flags=1, today=(2, 3, 1997)):
    day, month, year = today
    head = bytes([flags]) + struct.pack("<bb", day, month) + i32(year)
    head += struct.pack("<HH", len(master_bytes), len(ledger_bytes))
    return head + master_bytes + ledger_bytes + keys


l3 = b"".join(entry(a, "INITIAL", 1, 1, 1997) for a in (1, 2, 3))
write("transaction_screen", "deposit", screen_input(m3, l3, b"DCASH\r100\rY"))
write("transaction_screen", "withdrawal_of_everything",
      screen_input(m3, l3, b"wcheque\r500\ry", flags=1))
write("transaction_screen", "refused_entries",
      screen_input(m3, l3, b"X\x1b[AD\rCARD\rCASH\r-5\r1e40\rabc\r0"))
write("transaction_screen", "nan_balance",
      screen_input(master(1, "NAN", "", f32_bits(0x7FC00000)), l3[:44], b"DCASH\r100\rY"))
write("transaction_screen", "huge_balance",
      screen_input(master(1, "HUGE", "", 3.0e38), l3[:44], b"DCASH\r3e38\r1\rY", today=(1, 1, 2099)))
write("transaction_screen", "negative_balance",
      screen_input(master(1, "NEGATIVE", "", -500.0), l3[:44], b"WCASH\r100\r1\rY"))
write("transaction_screen", "garbage_start_date",
      screen_input(m3, entry(1, "INITIAL", 0, 13, -7) + l3 + b"FRAGMENT", b"DCHEQUE\r50\rY"))
write("transaction_screen", "no_opening_entry", screen_input(m3, b"", b"DCASH\r100\rY", flags=3))
write("transaction_screen", "duplicate_accounts",
      screen_input(three[0] + master(1, "SECOND ONE", "", 9.0) + b"\x01\0", l3, b"DCASH\r100\rY"))
write("transaction_screen", "typed_number", screen_input(m3, l3, b"3\rDCASH\r100\rN", flags=0))


# The back office's command line: the arguments, argv[0] first, NUL between two.
def argv(*args):
    return b"\0".join(a.encode("latin-1") if isinstance(a, str) else a for a in args)


for name, args in [
        ("no_arguments", ()),
        ("program_only", ("kastero-files",)),
        ("statement_in_any_order",
         ("kastero-files", "statement", "--to=31/12/1999", "42", "--format", "json", "/data",
          "--from", "1/2/1997")),
        ("statement_leading_zeros", ("kastero-files", "statement", "0042", "--from=01/02/1997")),
        ("statement_from_after_to",
         ("kastero-files", "statement", "1", "--from", "2/2/1997", "--to", "1/2/1997")),
        ("statement_needs_value", ("kastero-files", "statement", "1", "--to")),
        ("statement_help", ("kastero-files", "statement", "--help")),
        ("option_twice", ("kastero-files", "accounts", "--format=csv", "--format", "json")),
        ("accounts_in_folder", ("kastero-files", "accounts", "--format=csv", "some dir")),
        ("check_empty_folder", ("kastero-files", "check", "")),
        ("day_leap", ("kastero-files", "day", "29/2/2024")),
        ("day_not_leap", ("kastero-files", "day", "29/2/2023", ".")),
        ("backup_after_options_end", ("kastero-files", "backup", "/mnt/copy", "--", "-odd-name")),
        ("backup_empty_dest", ("kastero-files", "backup", "")),
        ("help_one", ("kastero-files", "help", "day")),
        ("help_too_many", ("kastero-files", "help", "day", "check")),
        ("version", ("kastero-files", "--version")),
        ("version_after_command", ("kastero-files", "check", "--version", ".")),
        ("unknown_command", ("kastero-files", "list", "\xff\x01")),
        ("equals_only", ("kastero-files", "statement", "7", "--=", "-", "--from=")),
]:
    write("command_line", name, argv(*args))


# The back office's dates: two dates (day, month, year as int32), then a text.
def dates_input(a, b, text):
    return b"".join(i32(v) for v in a + b) + text


for name, a, b, t in [
        ("ordinary", (1, 1, 1997), (31, 12, 9999), b"05/03/1997"),
        ("leap_days", (29, 2, 2000), (29, 2, 1900), b"29/2/2024"),
        ("out_of_range", (0, 13, -5), (-2147483648, 2147483647, 10000), b"1/2/3/4"),
        ("month_ends", (31, 4, 2020), (30, 4, 2020), b"0000000000000031/0012/9999"),
        ("first_year", (1, 1, 1), (28, 2, 1), b"+1/2/1997"),
        ("signs", (1, 1, 10000), (1, 1, 0), b"-0/1/2000"),
        ("empty_part", (15, 6, 2024), (15, 6, 2024), b"1//1997"),
        ("trailing_blank", (29, 2, 2024), (1, 3, 2024), b"1/2/1997 "),
        ("too_many_digits", (32, 1, 1997), (31, 1, 1997), b"99999999999/1/1"),
        ("nul_inside", (1, 1, 1997), (2, 1, 1997), b"1/1/19\x0097"),
]:
    write("calendar", name, dates_input(a, b, t))


# FRAGMENTS.DAT: "KFRG", time, offset (uint64), name and fragment lengths
# (uint32), name, fragment, FNV-1a of all that.
def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def kept(name, offset, fragment, time=1700000000):
    body = b"KFRG" + struct.pack("<QQII", time, offset, len(name), len(fragment)) + name + fragment
    return body + struct.pack("<I", fnv1a(body))


def side_input(side, read_limit=0, fault_at=0):
    return bytes([read_limit, fault_at]) + side


torn_master = kept(b"INITIAL.DAT", 300, b"\x04\0\0\0HALF A NAME")
torn_ledger = kept(b"KASTERO.DAT", 88, b"\x02\0\0\0INIT")
write("fragment_reader", "empty_file", side_input(b""))
write("fragment_reader", "two_entries", side_input(torn_master + torn_ledger))
write("fragment_reader", "short_reads", side_input(torn_master + torn_ledger, read_limit=3))
write("fragment_reader", "torn_last", side_input(torn_master + torn_ledger[:-9]))
write("fragment_reader", "torn_then_whole", side_input(torn_master[:40] + torn_ledger))
write("fragment_reader", "wrong_checksum",
      side_input(torn_master[:-1] + b"\0" + torn_ledger))
write("fragment_reader", "huge_lengths",
      side_input(b"KFRG" + struct.pack("<QQII", 0, 0, 2 ** 20 + 1, 2 ** 32 - 1) + b"X" * 40))
write("fragment_reader", "read_fails", side_input(torn_master + torn_ledger, fault_at=3))
write("fragment_reader", "entry_bytes_hide_an_entry",
      side_input(kept(b"X", 0, torn_ledger) + b"KFR" + torn_master))


# Keeping fragments: the read limit, what the side file held before (uint16
# length and bytes), then operations: what, fault, account (int32), the
# file (uint16 length and bytes). For the file RECORDS the record size less
# four follows `what`.
def keeping_input(operations, before=b"", read_limit=0):
    return bytes([read_limit]) + struct.pack("<H", len(before)) + before + b"".join(operations)


def operation(what, file, fault_at=0, account=0, size=None):
    head = bytes([what]) + (bytes([size - 4]) if size is not None else b"")
    return head + bytes([fault_at]) + i32(account) + struct.pack("<H", len(file)) + file


KEEP, APPEND, REMOVE = 0, 1, 2
MASTER, LEDGER, RECORDS = 0, 4, 8
two_masters = m3[:200]
write("fragment_keeping", "keep_each",
      keeping_input([operation(KEEP | MASTER, two_masters + b"\x03\0\0\0TORN"),
                     operation(KEEP | LEDGER, l3 + b"\x01"),
                     operation(KEEP | LEDGER, l3)]))
write("fragment_keeping", "append_over_fragments",
      keeping_input([operation(APPEND | MASTER, two_masters + b"\x03\0", account=3),
                     operation(APPEND | LEDGER, l3 + b"\x04\0\0\0INITIAL\0", account=4)],
                    read_limit=7))
write("fragment_keeping", "removal_over_fragment",
      keeping_input([operation(REMOVE | LEDGER, l3 + b"\x02\0\0", account=2),
                     operation(REMOVE | MASTER, m3 + b"\x01", account=1)]))
write("fragment_keeping", "odd_record_size",
      keeping_input([operation(KEEP | RECORDS, bytes(range(50)), size=7),
                     operation(APPEND | RECORDS, bytes(range(13)), account=9, size=4),
                     operation(REMOVE | RECORDS, bytes(range(30)) * 3, account=0x03020100,
                               size=30)]))
for fault in (2, 5, 7, 9):
    write("fragment_keeping", f"fails_at_{fault}",
          keeping_input([operation(APPEND | LEDGER, l3 + b"\x09\x09", fault_at=fault, account=4),
                         operation(REMOVE | MASTER, m3 + b"\x07", fault_at=fault, account=2),
                         operation(KEEP | LEDGER, l3 + b"\x09\x09")]))
write("fragment_keeping", "after_torn_entry",
      keeping_input([operation(APPEND | LEDGER, l3 + b"\x09", account=4)],
                    before=torn_master + torn_ledger[:20]))
write("fragment_keeping", "after_damage",
      keeping_input([operation(KEEP | MASTER, two_masters + b"\x03")],
                    before=b"\0" * 5 + torn_ledger))



# The audit trail: one JSON line a save, its hash over the line without its
# hash member, linked to the line before (see src/book/audit_trail.hpp).
ZEROS = "0" * 64


def trail_line(members, end):
    records, previous = end
    body = ("{" + ",".join(f'"{k}":{v}' for k, v in members) +
            f',"previous":"{previous}","record":{records + 1}}}')
    h = hashlib.sha256(body.encode("latin-1")).hexdigest()
    return body[:-1] + f',"hash":"{h}"}}', (records + 1, h)


def held(record_bytes):
    if record_bytes is None:
        return "null"
    return f'{{"account":{struct.unpack("<i", record_bytes[:4])[0]},"bytes":"{record_bytes.hex()}"}}'


def change(what, account, before=None, after=None, entries=(), extra=()):
    return [("time", '"1997-03-02T10:53:20Z"'), ("date", '{"day":2,"month":3,"year":1997}'),
            ("operator", '"anil"'), ("terminal", '"/dev/pts/3"'), ("host", '"branch-7"'),
            ("change", f'"{what}"'), ("account", str(account)), ("before", held(before)),
            ("after", held(after)), ("entries", "[" + ",".join(held(e) for e in entries) + "]"),
            *extra]


def stock(accounts, entries, master_bytes, ledger_bytes):
    return change("stock", 0, extra=[("stock", (
        f'{{"accounts":{accounts},"entries":{entries},'
        f'"master_sha256":"{hashlib.sha256(master_bytes).hexdigest()}",'
        f'"ledger_sha256":"{hashlib.sha256(ledger_bytes).hexdigest()}"}}'))])


def trail(*records):
    end, lines = (0, ZEROS), []
    for members in records:
        line, end = trail_line(members, end)
        lines.append(line.encode("latin-1"))
    return lines


def lines_input(lines, master_bytes=b"", ledger_bytes=b"", snapshot=None):
    mode = 0 if snapshot is not None else 2
    sm, sl = snapshot if snapshot is not None else (b"", b"")
    return (bytes([mode]) + struct.pack("<HHHH", len(master_bytes), len(ledger_bytes), len(sm),
                                        len(sl)) + master_bytes + ledger_bytes + sm + sl +
            b"\n".join(lines))


ravi = master(1, "RAVI KUMAR", "12 MG ROAD", 600.0)
ravi_after = master(1, "RAVI KUMAR", "12 MG ROAD", 700.5)
ravi_opening = entry(1, "INITIAL", 2, 3, 1997, b"D", 0.0, 600.0, 600.0)
ravi_cash = entry(1, "CASH", 2, 3, 1997, b"D", 0.0, 100.5, 700.5)
good = trail(change("open", 1, after=ravi, entries=[ravi_opening], extra=[("verifier", '"ANIL"')]),
             change("transaction", 1, ravi, ravi_after, [ravi_cash]),
             change("modify", 1, ravi_after, master(1, "RAVI K", "", 700.5)),
             change("close", 1, master(1, "RAVI K", "", 700.5), None, [ravi_opening, ravi_cash]))
write("audit_trail", "open_post_modify_close", lines_input(good))
write("audit_trail", "open_and_post_with_files",
      lines_input(good[:2], ravi_after, ravi_opening + ravi_cash))
write("audit_trail", "files_past_the_trail",
      lines_input(good[:1], ravi + m3[:150], ravi_opening + ravi_cash[:10]))
write("audit_trail", "balance_changed_behind_the_hash",
      lines_input([good[0], good[1].replace(b'"account":1,"before"', b'"account":2,"before"')]))
write("audit_trail", "lines_swapped", lines_input([good[1], good[0]] + good[2:]))
write("audit_trail", "torn_and_blank", lines_input([good[0], b"", good[1][:77], b"\r"]))
write("audit_trail", "no_trail_but_accounts", lines_input([], m3, l3))

snap_master, snap_ledger = m3, l3
taken = trail(stock(3, 3, snap_master, snap_ledger),
              change("transaction", 2, three[1], master(2, "VIKRAM SETH", "4 PARK STREET, KOLKATA",
                                                        1620.75),
                     [entry(2, "CASH", 3, 3, 1997, b"D", 0.0, 100.0, 1620.75)]))
write("audit_trail", "stock_then_post", lines_input(taken, snapshot=(snap_master, snap_ledger)))
write("audit_trail", "stock_without_snapshot", lines_input(taken))
write("audit_trail", "stock_snapshot_short",
      lines_input(taken, snapshot=(snap_master[:100], snap_ledger)))
# Counts that no snapshot can hold, or that wrap when multiplied by a
# record's size (2^62 accounts of 100 bytes are 0 bytes modulo 2^64).
empty_sha = hashlib.sha256(b"").hexdigest()
for name, accounts, entries in [("stock_of_1e18_accounts", "1000000000000000000", "0"),
                                ("stock_of_2_62_accounts", "4611686018427387904", "0"),
                                ("stock_of_2_64_entries", "0", "18446744073709551616"),
                                ("stock_of_minus_one", "-1", "-1"),
                                ("stock_of_a_fraction", "0.5", "1e-300"),
                                ("stock_of_1e400", "1e400", "-1e400")]:
    members = change("stock", 0, extra=[("stock", (
        f'{{"accounts":{accounts},"entries":{entries},'
        f'"master_sha256":"{empty_sha}","ledger_sha256":"{empty_sha}"}}'))])
    write("audit_trail", name, lines_input(trail(members), snapshot=(b"", b"")))
for name, account in [("account_past_int32", "4294967297"), ("account_1e300", "1e300"),
                      ("account_1e400", "1e400"), ("account_negative_fraction", "-2.5"),
                      ("account_minus_zero", "-0")]:
    write("audit_trail", name, lines_input(trail(
        change("open", account, after=ravi, entries=[ravi_opening]),
        change("close", account, ravi, None, [ravi_opening]))))
write("audit_trail", "record_number_1e400",
      lines_input([good[0].replace(b'"record":1,', b'"record":1e400,')]))
write("audit_trail", "json_odd_texts", lines_input([
    b'{"a":"\\u00e9\\ud83d\\ude00\\u0000\\u007f\\/\\b\\f\\n\\r\\t","b":"\xff\xfe\x80"}',
    b'{"lone_high":"\\ud800"}', b'{"lone_low":"\\udc00"}', b'{"cut":"\\u12', b'"\\ud800\\u"',
    b'{"dup":1,"dup":2}', b'["\x01"]', b'  {"x" : [ 1 , -0 , 0.5e-3 , 1E+2 , 00012 ] }\t\r',
    b'[1e400,-1e400,1e-400]', b'[-]', b'[1.]', b'[.5]', b'[1e]', b'[tru]', b'nul', b'{"a"}',
    b'{,}', b'[1,]', b'{"a":1,}', b'"unterminated', b"\x00", b"9" * 400 + b".5e-400"]))
write("audit_trail", "json_deep", lines_input([b"[" * 16 + b"]" * 16, b"[" * 17 + b"]" * 17,
                                                 b'{"a":' * 17 + b"1" + b"}" * 17,
                                                 b"[" * 3000]))
write("audit_trail", "hash_member_inside_hash",
      lines_input([b'{"record":1,"hash":"' + b'0' * 20 + b',"hash":"' + b'0' * 35 + b'"}',
                   b'{"record":,"hash":"' + b'a' * 64 + b'"}', b',"record":1,"hash":"' +
                   b'a' * 64 + b'"}', b',"hash":"' + b'a' * 64 + b'"}', b'"}']))
write("audit_trail", "record_number_19_digits",
      lines_input([b'{"record":99999999999999999999,"hash":"' + b'a' * 64 + b'"}',
                   b'{"record":9999999999999999999,"hash":"' + b'a' * 64 + b'"}']))


# Real saves, read as fuzz/trail_saves.hpp reads them.
def t_text(b):
    b = b if isinstance(b, bytes) else b.encode("latin-1")
    return bytes([len(b)]) + b


def t_record(name, address, balance, align=b"\0\0"):
    return t_text(name) + t_text(address) + f32(balance) + align


def t_entry(particular, day, month, year, kind=b"D", interest=0.0, amount=500.0, balance=500.0):
    return (t_text(particular) + struct.pack("<bb", day, month) + i32(year) + kind +
            f32(interest) + f32(amount) + f32(balance))


def t_saves(stock_accounts=None, extra_entries=(), saves=(), counter=("anil", "/dev/pts/3", "x"),
            time=857300000, date=(2, 3, 1997)):
    out = b"".join(t_text(c) for c in counter) + struct.pack("<I", time)
    out += struct.pack("<bb", date[0], date[1]) + i32(date[2])
    if stock_accounts is not None:
        out += bytes([1 | (len(stock_accounts) - 1) << 1 | len(extra_entries) << 4])
        out += b"".join(i32(n) + rec + ent for n, rec, ent in stock_accounts)
        out += b"".join(bytes([i]) + ent for i, ent in extra_entries)
    else:
        out += b"\0"
    return out + b"".join(saves)


def t_open(number, rec, ent, verifier="ANIL", which=0):
    return bytes([0 | which << 2]) + i32(number) + rec + ent + t_text(verifier)


def t_post(which, ent, balance):
    return bytes([1 | which << 2]) + ent + f32(balance)


def t_modify(which, name, address):
    return bytes([2 | which << 2]) + t_text(name) + t_text(address)


def t_close(which):
    return bytes([3 | which << 2])


def saves_input(saves, line=0, at=0, flip=1, file_at=0, drop=0):
    return bytes([1]) + struct.pack("<HHBHH", line, at, flip, file_at, drop) + saves


day_of_saves = t_saves(saves=[
    t_open(1, t_record("RAVI KUMAR", "12 MG ROAD", 600.0), t_entry("INITIAL", 2, 3, 1997)),
    t_open(1, t_record("ASHA RAO", "PUNE", 50.0, b"\xff\x01"), t_entry("INITIAL", 2, 3, 1997)),
    t_post(0, t_entry("CASH", 2, 3, 1997, b"W", 1.5, 100.0, 500.0), 500.0),
    t_modify(1, "ASHA R", ""), t_post(1, t_entry("CHEQUE", 3, 3, 1997), 550.0), t_close(0),
    t_open(-2147483648, t_record(b"\x81\x9b\x00X", b"\x7f\"\\", math.nan),
           t_entry(b"\x1b[2J", -1, 13, -5, b"\0", math.inf, -0.0, 3e38), verifier=b"\xff")])
write("audit_trail", "a_day_of_saves", saves_input(day_of_saves, 3, 40, 0x20, 130, 1))
write("audit_trail", "a_day_of_saves_hash_flipped", saves_input(day_of_saves, 1, 0xFFFF, 4, 7, 0))
stock_book = t_saves(
    stock_accounts=[(7, t_record("MEERA NAIR", "KOCHI", 99999.5), t_entry("INITIAL", 1, 1, 1990)),
                    (3, t_record("VIKRAM", "KOLKATA", 10.0), t_entry("INITIAL", 1, 1, 1991))],
    extra_entries=[(1, t_entry("CASH", 5, 5, 1995, b"D", 0.0, 1.0, 11.0))],
    saves=[t_post(1, t_entry("CASH", 2, 3, 1997), 12.0), t_close(0),
           t_open(3, t_record("NEW", "", 1.0), t_entry("INITIAL", 2, 3, 1997))])
write("audit_trail", "stock_then_saves", saves_input(stock_book, 0, 300, 0x80, 250, 0))
write("audit_trail", "no_saves", saves_input(t_saves()))
write("audit_trail", "stock_of_one_then_its_close",
      saves_input(t_saves(stock_accounts=[(0, t_record("", "", 0.0), t_entry("", 0, 0, 0))],
                          saves=[t_close(0)]), 0, 5, 0xFF))


def file_input(log, master_bytes=b"", ledger_bytes=b"", stk=None, read_limit=0):
    flags = 4 if stk is None else 0
    stk = stk or b""
    return (bytes([flags, read_limit]) + struct.pack("<HHH", len(master_bytes), len(ledger_bytes),
                                                     len(stk)) + master_bytes + ledger_bytes +
            stk + log)


write("trail_file", "no_trail", bytes([2, 0]) + b"\0" * 6)
write("trail_file", "empty_trail", file_input(b""))
write("trail_file", "whole_trail", file_input(b"\n".join(good) + b"\n", read_limit=7))
write("trail_file", "torn_last_line", file_input(b"\n".join(good[:2]) + b"\n" + good[2][:90]))
write("trail_file", "no_newline_at_all", file_input(good[0], read_limit=1))
write("trail_file", "only_newlines", file_input(b"\n\n\n"))
write("trail_file", "last_line_changed", file_input(b"\n".join(good[:2]) + b"\nnot a record\n"))
write("trail_file", "last_line_without_its_number",
      file_input(good[0] + b"\n" + good[1].replace(b'"record":2,', b'"record":"two",') + b"\n"))
write("trail_file", "last_line_numbered_past_the_lines",
      file_input(good[0] + b"\n" + good[1].replace(b'"record":2,', b'"record":77,') + b"\n"))
write("trail_file", "long_last_line",
      file_input(good[0] + b"\n" + b"x" * 70000 + good[1] + b"\n", read_limit=200))
write("trail_file", "with_files", file_input(b"\n".join(good[:2]) + b"\n", ravi_after,
                                             ravi_opening + ravi_cash))
write("trail_file", "stock_with_snapshot",
      file_input(b"\n".join(taken) + b"\n", m3, l3, stk=snap_master + snap_ledger))
write("trail_file", "stock_snapshot_missing", file_input(b"\n".join(taken) + b"\n", m3, l3))
for name, accounts in [("stock_of_1e18_accounts", "1000000000000000000"),
                       ("stock_of_2_62_accounts", "4611686018427387904"),
                       ("stock_of_minus_one", "-1"), ("stock_of_1e400", "1e400")]:
    members = change("stock", 0, extra=[("stock", (
        f'{{"accounts":{accounts},"entries":0,'
        f'"master_sha256":"{empty_sha}","ledger_sha256":"{empty_sha}"}}'))])
    write("trail_file", name, file_input(b"\n".join(trail(members)) + b"\n", stk=l3))


def real_file_input(saves, torn=b"", read_limit=0):
    return bytes([1, read_limit]) + struct.pack("<H", len(torn)) + torn + saves


write("trail_file", "a_day_of_saves", real_file_input(day_of_saves, read_limit=13))
write("trail_file", "a_day_of_saves_torn", real_file_input(day_of_saves, torn=good[0][:120]))
write("trail_file", "stock_then_saves", real_file_input(stock_book, torn=b"{"))
write("trail_file", "no_saves", real_file_input(t_saves(), torn=b"{\"time\""))
