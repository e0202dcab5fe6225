/*
 * Counts findings per data file and prints them in file and record order. Both ways of adding go
 * through keep, which counts each finding but stores its text only below the limit, so the counts
 * can exceed what is held. write sorts pointers and leaves the stored findings as they were.
 */
#include "findings.hpp"

#include <algorithm>
#include <limits>

#include "book/save_journal.hpp"
#include "files/fragments.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"

namespace kastero::back_office {

const char* file_name_of(DataFile file) {
  switch (file) {
    case DataFile::master:
      return master_file_name;
    case DataFile::ledger:
      return ledger_file_name;
    case DataFile::fragments:
      return fragments_file_name;
    case DataFile::journal:
      return journal_file_name;
  }
  return "";
}

std::size_t Findings::count() const {
  std::size_t n = 0;
  for (const std::size_t c : counts_) n += c;
  return n;
}

void Findings::add(DataFile file, long number, std::string text) {
  keep({file, number, number, std::move(text)});
}

void Findings::add_at_end(DataFile file, std::string text) {
  // The largest order sorts behind the numbered findings of the same file, and number 0 keeps it
  // from being printed.
  keep({file, std::numeric_limits<long>::max(), 0, std::move(text)});
}

void Findings::keep(Finding f) {
  ++counts_[static_cast<int>(f.file)];
  if (kept_.size() < limit_) kept_.push_back(std::move(f));
}

void Findings::merge(Findings&& other) {
  for (int i = 0; i < data_file_kinds; ++i) counts_[i] += other.counts_[i];
  for (Finding& f : other.kept_) kept_.push_back(std::move(f));
  // The other starts afresh with its own limit, so merging it again cannot count its findings
  // twice.
  other = Findings(other.limit_);
}

void Findings::write(std::ostream& out, std::size_t listed) const {
  std::vector<const Finding*> order;
  order.reserve(kept_.size());
  for (const Finding& f : kept_) order.push_back(&f);
  // Stable, so two findings on the same record stay in the order they were added.
  std::stable_sort(order.begin(), order.end(), [](const Finding* a, const Finding* b) {
    if (a->file != b->file) return a->file < b->file;
    return a->order < b->order;
  });
  // Merged findings can be more than the limit; the first ones stay.
  if (order.size() > std::min(limit_, listed)) order.resize(std::min(limit_, listed));
  for (const Finding* f : order) {
    out << file_name_of(f->file);
    if (f->number > 0) out << (f->file == DataFile::master ? " record " : " entry ") << f->number;
    out << ": " << f->text << '\n';
  }
  // With a limit of 2 and 5 added, 2 are printed and this tells of 3 further.
  if (order.size() < count())
    out << "(" << count() - order.size() << " further findings not listed)\n";
}

}  // namespace kastero::back_office
