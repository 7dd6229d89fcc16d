#include "platform/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>

namespace frambit::platform {
namespace {

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) {
  interrupted = 1;
  std::signal(SIGINT, SIG_DFL);
}

// Set by the handler when the terminal changed its size, and before the
// first question, so the size is asked then.
volatile std::sig_atomic_t resized = 1;

extern "C" void OnResize(int) { resized = 1; }

void WatchResizes() {
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  // Reads and writes under way go on: a resize is no reason to fail them.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &action, nullptr);
}

}  // namespace

void CatchInterrupt() { std::signal(SIGINT, OnInterrupt); }

bool InterruptRequested() { return interrupted != 0; }

bool ErrorStreamIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int ErrorStreamColumns() {
  static bool watching = false;
  static int columns = 0;
  if (!watching) {
    WatchResizes();
    watching = true;
  }
  if (resized != 0) {
    resized = 0;
    winsize size{};
    columns = ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
  }
  return columns;
}

}  // namespace frambit::platform
