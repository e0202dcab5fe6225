/*
 * Hands the arguments, the standard streams, the real file system and stderr's descriptor to run,
 * whose result is the exit status.
 */
#include <unistd.h>

#include <iostream>

#include "files/posix_file_system.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  return kastero::back_office::run(argc, argv, std::cout, std::cerr, kastero::posix_file_system(),
                                   STDERR_FILENO);
}
