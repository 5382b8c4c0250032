#pragma once
// The message pump and the window's enabled state.
class QWidget;

namespace tunedeck {

// Handles every pending event of the calling thread's Qt loop, then returns.
void ProcessMessages();

// A disabled window takes no mouse, keyboard or wheel input and refuses the close box, while
// its timers and everything the program does go on. Its controls keep the focus and look they
// had, so disabling it moves no focus and runs no exit handling.
void SetWindowEnabled(QWidget* window, bool enabled);
bool WindowEnabled(const QWidget* window);

}  // namespace tunedeck
