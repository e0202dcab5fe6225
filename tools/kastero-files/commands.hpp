#pragma once
// One function per command; each returns the exit status.

#include <ostream>

#include "command_line.hpp"
#include "data_folder.hpp"

namespace kastero::back_office {

int check_command(const DataFolder& folder, std::ostream& out, std::ostream& err);
int accounts_command(const DataFolder& folder, Format format, std::ostream& out, std::ostream& err);
int statement_command(const DataFolder& folder, const Invocation& args, std::ostream& out,
                      std::ostream& err);
int day_command(const DataFolder& folder, const Date& day, std::ostream& out, std::ostream& err);
int backup_command(const DataFolder& folder, const std::string& dest, std::ostream& out,
                   std::ostream& err);

}  // namespace kastero::back_office
