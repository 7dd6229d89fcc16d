#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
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

bool InputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<std::string> ReadLineUnlessInterrupted() {
  std::string line;
  for (;;) {
    // A read blocked in the system would outlast Ctrl-C (its handler
    // restarts it), so the wait looks at the flag several times a second.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&input, 1, 200);
    if (interrupted) return std::nullopt;
    if (ready < 0 && errno != EINTR) return std::nullopt;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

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
