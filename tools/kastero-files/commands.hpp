#pragma once
// One function per command; each returns the exit status.

#include <ostream>

#include "book_source.hpp"
#include "command_line.hpp"

namespace kastero::back_office {

int check_command(const BookSource& book, std::ostream& out, std::ostream& err);
int accounts_command(const BookSource& book, Format format, std::ostream& out, std::ostream& err);
int statement_command(const BookSource& book, const Invocation& args, std::ostream& out,
                      std::ostream& err);
int day_command(const BookSource& book, const Invocation& args, std::ostream& out,
                std::ostream& err);
int history_command(const BookSource& book, const Invocation& args, std::ostream& out,
                    std::ostream& err);
int audit_command(const BookSource& book, std::ostream& out, std::ostream& err);
int backup_command(const BookSource& book, const Invocation& args, std::ostream& out,
                   std::ostream& err);
int copy_command(const Invocation& args, std::ostream& out, std::ostream& err, FileSystem& fs);
int fragments_command(const BookSource& book, Format format, std::ostream& out, std::ostream& err);

}  // namespace kastero::back_office
