#include "core/serial/kernel_termios.h"

#if defined(__linux__)
// The kernel's own termios (its layout differs from the C library's); this file must not see
// <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <cerrno>

namespace tunedeck::detail {

int SetTermiosUnchecked(int fd, const TermiosFields& fields) {
  struct termios k {};
  k.c_iflag = fields.iflag;
  k.c_oflag = fields.oflag;
  k.c_cflag = fields.cflag;
  k.c_lflag = fields.lflag;
  k.c_line = fields.line;
  // The control-character numbers are the kernel's on Linux; the kernel keeps fewer of them.
  for (int i = 0; i < fields.cc_count && i < NCCS; ++i)
    k.c_cc[i] = fields.cc[i];
  int r;
  do {
    r = ::ioctl(fd, TCSETS, &k);
  } while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace tunedeck::detail
#endif
