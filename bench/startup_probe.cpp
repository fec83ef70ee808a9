// startup_probe RUNS PROGRAM [ARGS...]: starts PROGRAM RUNS times with VESK_EXIT_AFTER_FIRST_FRAME=1 and
// measures, from the fork to the program's "first frame after" line on standard error, the time to its
// first painted frame, and its peak resident set from wait4. Prints each run and then one line
//   median_ms=<ms> peak_rss_kib=<median KiB> runs=<n>
// for bench/startup. A run that prints no such line within 60 s is killed and counts as a failure.
//
// startup_probe --alternate RUNS PROGRAM_A PROGRAM_B: one run of each in turn, RUNS times, so that both
// programs meet the same load on a shared machine; then the median line of A and that of B.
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

struct Series {
  std::vector<double> times;
  std::vector<long> peaks;

  bool add(char** command, const char* label, int index) {
    const std::optional<Run> run = runOnce(command);
    if (!run) return false;
    std::printf("%srun %d: first frame %.1f ms, peak RSS %ld KiB\n", label, index, run->firstFrameMs, run->peakRssKib);
    times.push_back(run->firstFrameMs);
    peaks.push_back(run->peakRssKib);
    return true;
  }
  void printMedians() const {
    std::printf("median_ms=%.1f peak_rss_kib=%ld runs=%zu\n", median(times), median(peaks), times.size());
  }
};

int usage() {
  std::fprintf(stderr, "usage: startup_probe RUNS PROGRAM [ARGS...]\n"
                       "       startup_probe --alternate RUNS PROGRAM_A PROGRAM_B\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--alternate") == 0 && std::atoi(argv[2]) > 0) {
    const int runs = std::atoi(argv[2]);
    char* a[] = {argv[3], nullptr};
    char* b[] = {argv[4], nullptr};
    Series first, second;
    for (int i = 1; i <= runs; ++i) {
      // Which one goes first changes every round: neither always finds the other's pages just touched.
      const bool ok = i % 2 ? first.add(a, "a ", i) && second.add(b, "b ", i)
                            : second.add(b, "b ", i) && first.add(a, "a ", i);
      if (!ok) return 1;
    }
    first.printMedians();
    second.printMedians();
    return 0;
  }
  if (argc < 3 || std::atoi(argv[1]) <= 0) return usage();
  const int runs = std::atoi(argv[1]);
  Series series;
  for (int i = 1; i <= runs; ++i) {
    if (!series.add(argv + 2, "", i)) return 1;
  }
  series.printMedians();
  return 0;
}
