#pragma once

#include <optional>
#include <string>

namespace frambit::platform {

// From now on, Ctrl-C only raises a flag that InterruptRequested() reports;
// a second Ctrl-C ends the program at once, as usual.
void CatchInterrupt();
bool InterruptRequested();

// True when standard error is a terminal, so a progress line can be drawn.
bool ErrorStreamIsTerminal();

// True when standard input is a terminal, so the user can be asked.
bool InputIsTerminal();

// One line typed on standard input, without its line end; nullopt at the
// input's end or once Ctrl-C was pressed (also while waiting for it).
std::optional<std::string> ReadLineUnlessInterrupted();

// The width in columns of the terminal standard error shows on; 0 when it
// is no terminal or does not tell. Asked once, and again after each resize
// of the terminal (SIGWINCH), which the first call starts watching for.
int ErrorStreamColumns();

}  // namespace frambit::platform
