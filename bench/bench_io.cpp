// frambit-bench-io: runs a command and tells what it read and how long it took.
//
//   frambit-bench-io REPORT COMMAND [ARGS...]
//
// Writes "rchar=N seconds=S" into REPORT once COMMAND has ended: N is the
// bytes the command's read calls delivered (/proc/PID/io, read after the
// command ended and before it is reaped, so nothing is missed), S its wall
// time. Exits with the command's status (128 + signal when one ended it).

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: frambit-bench-io REPORT COMMAND [ARGS...]\n", stderr);
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("frambit-bench-io: fork");
    return 1;
  }
  if (child == 0) {
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "frambit-bench-io: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  siginfo_t info{};
  // WNOWAIT leaves the ended command unreaped, so its /proc entry stays.
  while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      std::perror("frambit-bench-io: waitid");
      return 1;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream io("/proc/" + std::to_string(child) + "/io");
  std::string key;
  long long value = -1;
  long long rchar = -1;
  while (io >> key >> value)
    if (key == "rchar:") rchar = value;
  int status = 0;
  ::waitpid(child, &status, 0);
  std::ofstream report(argv[1]);
  report << "rchar=" << rchar << " seconds=" << seconds << "\n";
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
