// startup_probe RUNS PROGRAM [ARGS...]: starts PROGRAM RUNS times with VESK_EXIT_AFTER_FIRST_FRAME=1 and
// measures, from the fork to the program's "first frame after" line on standard error, the time to its
// first painted frame, and its peak resident set from wait4. Prints each run and then one line
//   median_ms=<ms> peak_rss_kib=<median KiB> runs=<n>
// for bench/startup. A run that prints no such line within 60 s is killed and counts as a failure.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Run {
  double firstFrameMs = 0;
  long peakRssKib = 0;
};

std::optional<Run> runOnce(char** command) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    dup2(pipeFds[1], STDERR_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    setenv("VESK_EXIT_AFTER_FIRST_FRAME", "1", 1);
    execvp(command[0], command);
    std::perror("startup_probe: exec");
    _exit(127);
  }
  close(pipeFds[1]);

  std::optional<double> firstFrameMs;
  std::string buffer;
  const auto deadline = start + std::chrono::seconds(60);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[4096];
    const ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    if (!firstFrameMs && buffer.find("first frame after") != std::string::npos)
      firstFrameMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  close(pipeFds[0]);
  if (!firstFrameMs) kill(child, SIGKILL);

  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!firstFrameMs || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "startup_probe: %s did not reach its first frame and exit 0:\n%s\n", command[0],
                 buffer.c_str());
    return std::nullopt;
  }
  return Run{*firstFrameMs, usage.ru_maxrss};
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: startup_probe RUNS PROGRAM [ARGS...]\n");
    return 2;
  }
  const int runs = std::atoi(argv[1]);
  std::vector<double> times;
  std::vector<long> peaks;
  for (int i = 0; i < runs; ++i) {
    const std::optional<Run> run = runOnce(argv + 2);
    if (!run) return 1;
    std::printf("run %d: first frame %.1f ms, peak RSS %ld KiB\n", i + 1, run->firstFrameMs, run->peakRssKib);
    times.push_back(run->firstFrameMs);
    peaks.push_back(run->peakRssKib);
  }
  std::printf("median_ms=%.1f peak_rss_kib=%ld runs=%d\n", median(times), median(peaks), runs);
  return 0;
}
