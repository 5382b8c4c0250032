// tunedeck-cli: every device operation of the window, from the command line.
#include <iostream>

#include "cli/cli_main.h"
#include "core/serial/timer_slack.h"

int main(int argc, char** argv) {
  tunedeck::UseFineTimerSlack();
  return tunedeck::RunCli(argc, argv, std::cout, std::cerr);
}
