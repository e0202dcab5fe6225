#pragma once
// One of the built programs run to its end, as from a shell: no terminal,
// input at its end, what it wrote to each stream kept.

#include <map>
#include <string>
#include <vector>

namespace kastero::testing {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not exit by itself
  std::string out, err;
};

// The counter and the back office, as this build made them.
inline const char* const counter_program = KASTERO_COUNTER_PROGRAM;
inline const char* const files_program = KASTERO_FILES_PROGRAM;

// `program` with `args`, in the current folder, its environment this one's
// without KASTERO_BOOK and with `environment` added.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& environment = {});

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace kastero::testing
