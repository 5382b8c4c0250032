// tunedeck-cli: every device operation of the window, from the command line.
#include <iostream>

#include "cli/cli_main.h"

int main(int argc, char** argv) {
  return tunedeck::RunCli(argc, argv, std::cout, std::cerr);
}
