#pragma once
// What check found, one line each, kept in memory until the data lock is
// let go. A damaged file can hold millions of findings; past a limit they
// are counted, not kept.

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace kastero::back_office {

// The data files, then a folder's side files, in the order findings are listed.
enum class DataFile { master, ledger, fragments, journal };
inline constexpr int data_file_kinds = 4;
const char* file_name_of(DataFile file);

class Findings {
 public:
  static constexpr std::size_t default_limit = 1'000'000;
  explicit Findings(std::size_t limit = default_limit) : limit_(limit) {}

  // number: the record or entry the finding is about, from 1; 0 for the
  // file as a whole.
  void add(DataFile file, long number, std::string text);
  // About the file as a whole, listed after its records.
  void add_at_end(DataFile file, std::string text);
  // Takes over what another found, as if it had been added here.
  void merge(Findings&& other);
  std::size_t count() const;
  std::size_t count(DataFile file) const { return counts_[static_cast<int>(file)]; }

  // The lines in file and record order, then a line for those not kept
  // (or not wanted: at most `listed` lines of findings).
  void write(std::ostream& out, std::size_t listed = static_cast<std::size_t>(-1)) const;

 private:
  struct Finding {
    DataFile file;
    long order;
    long number;  // 0: not shown
    std::string text;
  };
  std::size_t limit_;
  std::size_t counts_[data_file_kinds] = {};
  void keep(Finding f);
  std::vector<Finding> kept_;
};

}  // namespace kastero::back_office
