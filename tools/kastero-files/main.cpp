#include <unistd.h>

#include <iostream>

#include "run.hpp"

int main(int argc, char** argv) {
  return kastero::back_office::run(argc, argv, std::cout, std::cerr, STDERR_FILENO);
}
