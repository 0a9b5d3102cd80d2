#pragma once

class QWidget;

// What the program asks of the desktop's window manager beyond what Qt says
// for every platform.
namespace platform::WindowSystem {

// Keeps a top-level window out of the task bar, the pager and the task
// switcher: the program's one entry there is its main window. Call it before
// the window is first shown.
void KeepOffTaskList(QWidget *window);

// Shows nothing by itself: waits, at most timeoutMs, until the window manager
// has mapped the shown window and the server has exposed it, so that what is
// painted next reaches the screen. Handles no user input meanwhile; what the
// user does is handled afterwards. Returns whether the window is exposed.
bool WaitUntilExposed(QWidget *window, int timeoutMs);

} // namespace platform::WindowSystem
