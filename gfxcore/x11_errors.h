#pragma once

#include <string>

namespace renderer::detail {

// X protocol errors on GLFW's display are recorded instead of reaching Xlib's
// default handler, which ends the process. GLFW puts the default handler back
// after the calls that install their own, so each check installs ours again.

// Installs the recording handler for the display GLFW has open.
void TrapXErrors();

// Waits until the X server has handled every request sent so far and returns
// the first X error recorded since the last call, described; empty when none.
std::string TakeXError();

// For glfwTerminate, which closes the display: returns what was recorded
// without asking the server, and forgets the display.
std::string ForgetXDisplay();

}  // namespace renderer::detail
