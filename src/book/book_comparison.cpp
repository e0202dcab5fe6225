/*
 * Cuts two byte images into fixed-size records and turns each place where they differ into a
 * finding. The master comparison takes each image as one run; the ledger comparison first splits
 * both into a run per account, then puts its findings back in order of place. Both go through
 * partings, which strips the alike ends, pins the middle with anchors and compares the gaps pair
 * by pair. The records are views into the callers' byte vectors, which must stay unchanged while a
 * comparison runs.
 */
#include "book/book_comparison.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "files/folder.hpp"
#include "files/little_endian.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"

namespace kastero {

namespace {

using Bytes = std::vector<unsigned char>;

// One file's whole records, each a view of its bytes.
std::vector<std::string_view> records_of(const Bytes& bytes, std::size_t size) {
  std::vector<std::string_view> out;
  out.reserve(bytes.size() / size);
  // A short tail gets no view: 250 bytes at size 100 give records at 0 and 100, and add_torn_end
  // reports the other 50.
  for (std::size_t at = 0; at + size <= bytes.size(); at += size)
    out.emplace_back(reinterpret_cast<const char*>(bytes.data() + at), size);
  return out;
}

// Both kinds of record must begin with the account number, as four little-endian bytes.
int32_t account_of(std::string_view record) {
  return load_i32(reinterpret_cast<const unsigned char*>(record.data()));
}

// The records that occur once in each run and keep their order from one
// to the other: the longest such chain of places (trail's, file's).
std::vector<std::pair<std::size_t, std::size_t>> anchors(const std::string_view* trail,
                                                         std::size_t trail_count,
                                                         const std::string_view* file,
                                                         std::size_t file_count) {
  struct Seen {
    std::size_t in_trail = 0, in_file = 0, trail_at = 0, file_at = 0;
  };
  // Keyed by the records' bytes, so identical records share one count and cannot serve as anchors.
  std::unordered_map<std::string_view, Seen> seen;
  for (std::size_t i = 0; i < trail_count; ++i) {
    Seen& s = seen[trail[i]];
    ++s.in_trail;
    s.trail_at = i;
  }
  for (std::size_t j = 0; j < file_count; ++j) {
    const auto it = seen.find(file[j]);
    if (it == seen.end()) continue;
    ++it->second.in_file;
    it->second.file_at = j;
  }
  // Filled in trail order, so a chain only needs its file places to rise.
  std::vector<std::pair<std::size_t, std::size_t>> once;
  for (std::size_t i = 0; i < trail_count; ++i) {
    const Seen& s = seen[trail[i]];
    if (s.in_trail == 1 && s.in_file == 1) once.emplace_back(i, s.file_at);
  }
  // Longest increasing run of file places, by patience: tails[k] ends the
  // best chain of k + 1, back[] links each to the one before it.
  std::vector<std::size_t> tails, back(once.size());
  // File places 2, 0, 1 show the steps: 2 starts a chain, 0 replaces it as the better end of
  // length one, and 1 extends it, leaving 0, 1.
  for (std::size_t k = 0; k < once.size(); ++k) {
    const auto at =
        std::lower_bound(tails.begin(), tails.end(), once[k].second,
                         [&](std::size_t t, std::size_t place) { return once[t].second < place; });
    // once.size() means no predecessor. This must come before the push_back below, which can
    // invalidate `at`.
    back[k] = at == tails.begin() ? once.size() : *(at - 1);
    if (at == tails.end())
      tails.push_back(k);
    else
      *at = k;
  }
  std::vector<std::pair<std::size_t, std::size_t>> chain;
  // Walks from the chain's last link backwards, hence the reverse after it; with no tails the loop
  // starts at its own stop value.
  for (std::size_t k = tails.empty() ? once.size() : tails.back(); k < once.size(); k = back[k])
    chain.push_back(once[k]);
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Places count from 0 in the code and from 1 in the text.
std::string place_text(const char* file, const char* one, std::size_t place) {
  return std::string(file) + " " + one + " " + std::to_string(place + 1) + ": ";
}

// A parting told: `trail` and `held` are the runs it was found in, their
// places in the files `trail_place` and `held_place`.
std::string parting_text(const Parting& p, const std::vector<std::string_view>& trail,
                         const std::vector<std::string_view>& held, const char* file,
                         const char* one, std::size_t trail_place, std::size_t held_place) {
  // Only the side a kind names may be indexed: for a missing record p.held can be one past the end
  // of its run, and for an extra one p.trail can.
  switch (p.kind) {
    case Parting::Kind::changed:
      return place_text(file, one, held_place) + "not as the trail left it (account " +
             std::to_string(account_of(held[p.held])) + ")";
    case Parting::Kind::extra:
      return place_text(file, one, held_place) + "account " +
             std::to_string(account_of(held[p.held])) + ", which the trail does not explain";
    case Parting::Kind::missing:
      break;
  }
  return place_text(file, one, trail_place) + "missing; the trail has account " +
         std::to_string(account_of(trail[p.trail])) + " there";
}

void add_torn_end(const Bytes& on_file, std::size_t size, const char* file, const char* one,
                  std::vector<AuditFinding>& findings) {
  if (on_file.size() % size != 0)
    findings.push_back({0, std::string(file) + ": bytes after its last whole " + one});
}

}  // namespace

std::vector<Parting> partings(const std::vector<std::string_view>& trail,
                              const std::vector<std::string_view>& held) {
  std::vector<Parting> out;
  // The runs trail[i, i_end) and held[j, j_end), which part at both ends.
  const auto pairwise = [&](std::size_t i, std::size_t i_end, std::size_t j, std::size_t j_end) {
    // With three trail records against one held, the first two are compared and the other two
    // trail records are told as missing.
    for (; i < i_end && j < j_end; ++i, ++j)
      if (trail[i] != held[j]) out.push_back({Parting::Kind::changed, i, j});
    for (; j < j_end; ++j) out.push_back({Parting::Kind::extra, i, j});
    for (; i < i_end; ++i) out.push_back({Parting::Kind::missing, i, j});
  };
  std::size_t first = 0;
  while (first < trail.size() && first < held.size() && trail[first] == held[first]) ++first;
  std::size_t last = 0;  // alike at the end
  // Subtracting `first` keeps a record from counting at both ends. For trail A A and held A, the
  // prefix takes the held A, the suffix stays 0, and the second trail A is missing.
  while (last < trail.size() - first && last < held.size() - first &&
         trail[trail.size() - 1 - last] == held[held.size() - 1 - last])
    ++last;
  const std::size_t trail_end = trail.size() - last, held_end = held.size() - last;
  std::size_t i = first, j = first;
  // Anchor places are relative to `first`. For trail B C and held C X, the anchor C makes B
  // missing and X extra, where plain pairs would give two changed records.
  for (const auto& [ti, hj] :
       anchors(trail.data() + first, trail_end - first, held.data() + first, held_end - first)) {
    pairwise(i, first + ti, j, first + hj);
    i = first + ti + 1;
    j = first + hj + 1;
  }
  pairwise(i, trail_end, j, held_end);
  return out;
}

void compare_master(const Bytes& replayed, const Bytes& on_file,
                    std::vector<AuditFinding>& findings) {
  const std::vector<std::string_view> trail = records_of(replayed, AccountRecord::size);
  const std::vector<std::string_view> held = records_of(on_file, AccountRecord::size);
  for (const Parting& p : partings(trail, held))
    findings.push_back(
        {0, parting_text(p, trail, held, master_file_name, "record", p.trail, p.held)});
  add_torn_end(on_file, AccountRecord::size, master_file_name, "record", findings);
}

void compare_ledger(const Bytes& replayed, const Bytes& on_file,
                    std::vector<AuditFinding>& findings) {
  // Each account's entries and their places in the file.
  struct Run {
    std::vector<std::string_view> records;
    std::vector<std::size_t> places;
  };
  struct Runs {
    Run trail, held;
  };
  // An account found on one side only has an empty run on the other, so its entries all come out
  // as missing or extra.
  std::map<int32_t, Runs> accounts;
  const std::vector<std::string_view> trail = records_of(replayed, LedgerEntry::size);
  const std::vector<std::string_view> held = records_of(on_file, LedgerEntry::size);
  for (std::size_t i = 0; i < trail.size(); ++i) {
    Run& run = accounts[account_of(trail[i])].trail;
    run.records.push_back(trail[i]);
    run.places.push_back(i);
  }
  for (std::size_t j = 0; j < held.size(); ++j) {
    Run& run = accounts[account_of(held[j])].held;
    run.records.push_back(held[j]);
    run.places.push_back(j);
  }
  std::vector<std::pair<std::size_t, std::string>> told;  // by the place each names
  for (const auto& [account, runs] : accounts) {
    for (const Parting& p : partings(runs.trail.records, runs.held.records)) {
      // Turns a place in the account's run into one in the whole file. The 0 covers an index past
      // the run's end, on the side the text does not name.
      const std::size_t trail_place =
          p.trail < runs.trail.places.size() ? runs.trail.places[p.trail] : 0;
      const std::size_t held_place =
          p.held < runs.held.places.size() ? runs.held.places[p.held] : 0;
      told.emplace_back(p.kind == Parting::Kind::missing ? trail_place : held_place,
                        parting_text(p, runs.trail.records, runs.held.records, ledger_file_name,
                                     "entry", trail_place, held_place));
    }
  }
  // Partings were gathered by account; the stable sort keeps that order where a missing entry's
  // trail place equals another's file place.
  std::stable_sort(told.begin(), told.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [place, text] : told) findings.push_back({0, std::move(text)});
  add_torn_end(on_file, LedgerEntry::size, ledger_file_name, "entry", findings);
}

}  // namespace kastero
