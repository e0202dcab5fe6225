#pragma once
#include <ostream>

#include "files/file_system.hpp"

namespace kastero::back_office {

// Exit statuses of the program.
inline constexpr int exit_ok = 0;
inline constexpr int exit_problems = 1;  // findings, or a folder or file that could not be used
inline constexpr int exit_usage = 2;

// The whole program: results on out, errors on err, every folder through
// `fs`; the exit status. progress_fd: where err goes, for the line that
// tells how far long work has come (progress.hpp); -1 for none.
int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, FileSystem& fs,
        int progress_fd = -1);

}  // namespace kastero::back_office
