#pragma once
// One function per command; each returns the exit status.

#include <ostream>

#include "book_source.hpp"
#include "command_line.hpp"
#include "progress.hpp"

namespace kastero::back_office {

// progress: for the four commands of long work, where they tell how far
// they are (progress.hpp); shown or not as the command line says.
int check_command(const BookSource& book, std::ostream& out, std::ostream& err, Progress& progress);
int accounts_command(const BookSource& book, Format format, std::ostream& out, std::ostream& err);
int statement_command(const BookSource& book, const Invocation& args, std::ostream& out,
                      std::ostream& err);
int day_command(const BookSource& book, const Invocation& args, std::ostream& out,
                std::ostream& err);
int history_command(const BookSource& book, const Invocation& args, std::ostream& out,
                    std::ostream& err);
int audit_command(const BookSource& book, const Invocation& args, std::ostream& out,
                  std::ostream& err, Progress& progress);
int digest_command(const BookSource& book, std::ostream& out, std::ostream& err);
int backup_command(const BookSource& book, const Invocation& args, std::ostream& out,
                   std::ostream& err, Progress& progress);
int copy_command(const Invocation& args, std::ostream& out, std::ostream& err, FileSystem& fs,
                 Progress& progress);
int init_command(const BookSource& book, std::ostream& out, std::ostream& err);
int fragments_command(const BookSource& book, Format format, std::ostream& out, std::ostream& err);

}  // namespace kastero::back_office
