#pragma once
// Timer slack: how late the kernel may end a thread's timed waits, so that it can wake several
// at once. The default (50 us on Linux) lands on every exchange that runs right behind another,
// whose quiet-line wait is a timed wait of two character times (191 us on the bus), so each
// program that owns a port asks for 1 us on its owner thread before it starts any other thread
// (threads take over the value of the thread that starts them).
namespace tunedeck {

// Sets the calling thread's timer slack to 1 us. False where the system has no such setting or
// refuses it; nothing else changes then.
bool UseFineTimerSlack();

}  // namespace tunedeck
