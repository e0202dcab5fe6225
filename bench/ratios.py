#!/usr/bin/env python3
"""Prints each figure of a benchmark's JSON output as a ratio to its baseline
of the same run, from the medians of the repetitions.

    ratios.py transaction|saves|database|statement|terminal RESULTS.json
"""
import json
import statistics
import sys

UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def load(path):
    """Seconds and counters of every repetition, by run name."""
    runs = {}
    for r in json.load(open(path))["benchmarks"]:
        if r.get("run_type") != "iteration" or r.get("error_occurred"):
            continue
        entry = runs.setdefault(r["run_name"], {"seconds": [], "counters": {}})
        entry["seconds"].append(r["real_time"] * UNIT[r["time_unit"]])
        for key, value in r.items():
            if isinstance(value, (int, float)) and key not in (
                "real_time", "cpu_time", "iterations", "repetitions", "repetition_index",
                "threads", "family_index", "per_family_instance_index"):
                entry["counters"].setdefault(key, []).append(value)
    return runs


class Runs:
    def __init__(self, path):
        self.runs = load(path)
        self.missing = []

    def find(self, prefix):
        for name in self.runs:
            if name == prefix or name.startswith(prefix + "/"):
                return self.runs[name]
        self.missing.append(prefix)
        return None

    def seconds(self, prefix):
        r = self.find(prefix)
        return statistics.median(r["seconds"]) if r else float("nan")

    def counter(self, prefix, key):
        r = self.find(prefix)
        if not r or key not in r["counters"]:
            return float("nan")
        return statistics.median(r["counters"][key])

    def repetitions(self):
        return max((len(r["seconds"]) for r in self.runs.values()), default=0)


def transaction(runs):
    base = runs.seconds("read_what_it_scans")
    flush = runs.seconds("flush_latency")
    print(f"medians of {runs.repetitions()} repetitions; last of 1,000,000 accounts, 10,000,000 entries")
    print(f"  baseline: read of what it scans (master to the record + ledger to the first entry, 1 MiB blocks) {base * 1e3:8.1f} ms")
    for name, label in (("transaction_screen", "transaction screen, prompt to end of save"),
                        ("post", "save alone (FolderBook::post)"),
                        ("find_last_account", "  of it: master lookup of the account"),
                        ("interest_lookup", "  of it: interest lookup (ledger to the first entry)")):
        t = runs.seconds(name)
        print(f"  {label:52} {t * 1e3:8.1f} ms = {t / base:6.3f} x baseline")
    for name in ("transaction_screen", "post"):
        print(f"  flushes of one {name}: sync {runs.counter(name, 'syncs'):.0f}, "
              f"sync_all {runs.counter(name, 'sync_alls'):.0f} "
              f"(over {runs.counter(name, 'files_in_sync_alls'):.0f} files side by side); "
              f"bytes read {runs.counter(name, 'bytes_read_vs_scan'):.2f} x those of the baseline")
    print(f"  disk flush latency (write + fdatasync) {flush * 1e3:.3f} ms = {flush / base:.4f} x baseline")
    old = runs.seconds("interest_due/opened_in/1926")
    new = runs.seconds("interest_due/opened_in/2026")
    print(f"  interest of an account opened in 1926 {old * 1e9:.0f} ns / one opened yesterday "
          f"{new * 1e9:.0f} ns = {old / new:.3f}")


def saves(runs):
    flush = runs.seconds("flush_latency")
    ceiling = 1 / (2 * flush)
    print(f"medians of {runs.repetitions()} repetitions")
    print(f"  baseline: flush latency {flush * 1e6:.0f} us = {1 / flush:.0f} flushes/s; "
          f"ceiling 1/(2 x latency) = {ceiling:.0f} saves/s")
    append = runs.seconds("append_flush_latency")
    print(f"  beside it: flush of an append {append * 1e6:.0f} us = {append / flush:.2f} x the baseline's")
    for mode in ("own_accounts", "same_account"):
        for n in (1, 2, 4, 8):
            s = runs.counter(f"saves/{mode}/counters:{n}", "saves_per_s")
            print(f"  {mode:13} {n} counter{'s' if n > 1 else ' '}: {s:7.0f} saves/s = {s / ceiling:5.3f} x ceiling")


def database(runs):
    print(f"medians of {runs.repetitions()} repetitions; transactions on a book of 1,000 accounts")
    flush = runs.seconds("flush_latency")
    ceiling = 1 / (2 * flush)
    print(f"  disk flush latency {flush * 1e6:.0f} us; folder ceiling 1/(2 x latency) = {ceiling:.0f} /s")
    for n in (1, 4, 8):
        f = runs.counter(f"tps/folder/counters:{n}", "transactions_per_s")
        d = runs.counter(f"tps/database/counters:{n}", "transactions_per_s")
        print(f"  {n} counter{'s' if n > 1 else ' '}: folder {f:7.0f} /s = {f / ceiling:5.3f} x ceiling, "
              f"database {d:7.0f} /s = {d / ceiling:5.3f} x it; database / folder = {d / f:6.3f}")
    scan = runs.seconds("large/read_what_it_scans")
    ledger = runs.seconds("large/read_ledger")
    for what, base, label in (("transaction", scan, "read of what a transaction scans"),
                              ("statement", ledger, "read of the whole ledger")):
        f = runs.seconds(f"large/{what}/folder")
        d = runs.seconds(f"large/{what}/database")
        print(f"  last account, {what:11}: folder {f * 1e3:8.2f} ms = {f / base:7.4f} x {label}; "
              f"database {d * 1e3:8.2f} ms = {d / base:7.4f} x it; database / folder = {d / f:7.4f}")
    print(f"  baselines: {label_ms(scan)} to read what a transaction scans, {label_ms(ledger)} to read the ledger")


def label_ms(seconds):
    return f"{seconds * 1e3:.1f} ms"


def statement(runs):
    print(f"medians of {runs.repetitions()} repetitions")
    for arg, label in (("1", "10,000,000 entries"), ("0", "11,024 entries")):
        name = f"BM_StatementFirstPage/{arg}"
        print(f"  statement first page, {label:18}: {runs.counter(name, 'first_page_vs_block_read'):6.3f} x block read of the ledger before it; "
              f"later page {runs.counter(name, 'later_page_us'):.1f} us")
    big = runs.counter("BM_StatementFirstPage/1", "later_page_us")
    small = runs.counter("BM_StatementFirstPage/0", "later_page_us")
    print(f"  later page, 10,000,000 / 11,024 entries = {big / small:.3f}")
    n = "BM_AccountList"
    print(f"  list of 1,000,000 accounts: {runs.counter(n, 'list_vs_block_read'):.2f} x block read of INITIAL.DAT; "
          f"read {runs.counter(n, 'reads_of_file'):.2f} times; time in reads {runs.counter(n, 'read_time_vs_block_read'):.3f} x block read; "
          f"last / first pages {runs.counter(n, 'last_to_first_page'):.3f}")


def terminal(runs):
    for screen in ("help", "menu", "again"):
        ours = runs.counter("BM_TerminalSession", f"{screen}_bytes")
        naive = runs.counter("BM_TerminalSession", f"{screen}_naive_bytes")
        writes = runs.counter("BM_TerminalSession", f"{screen}_writes")
        naive_writes = runs.counter("BM_TerminalSession", f"{screen}_naive_writes")
        print(f"  {screen:5}: {ours:5.0f} bytes in {writes:.0f} writes / naive {naive:5.0f} bytes in "
              f"{naive_writes:.0f} writes = {ours / naive:.3f} of the bytes")
    t = runs.seconds("BM_TerminalSession")
    n = runs.seconds("BM_NaiveWriter")
    print(f"  three screens: session {t * 1e6:.0f} us / naive writer {n * 1e6:.0f} us = {t / n:.3f}")


def main():
    kind, path = sys.argv[1], sys.argv[2]
    runs = Runs(path)
    {"transaction": transaction, "saves": saves, "database": database,
     "statement": statement, "terminal": terminal}[kind](runs)
    if runs.missing:
        print(f"  (no result for: {', '.join(sorted(set(runs.missing)))})")
        sys.exit(1)


if __name__ == "__main__":
    main()
