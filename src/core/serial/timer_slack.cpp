#include "core/serial/timer_slack.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace tunedeck {

bool UseFineTimerSlack() {
#if defined(__linux__)
  // In nanoseconds (0 would mean the default again).
  return ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL) == 0;
#else
  return false;
#endif
}

}  // namespace tunedeck
