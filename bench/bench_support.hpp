#pragma once
// What the benchmarks share: a data folder under /tmp that goes away at the
// end, the plain block reads and flushes they are measured against, a file
// system double that counts flushes, and counters in forked processes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/forwarding_file_system.hpp"

namespace kastero::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A folder of its own under /tmp, removed with everything in it when the
// object goes, or at exit: the benchmark library ends the program with
// std::exit when it cannot write its results, and the data of a run must
// not outlive the run.
class TempFolder {
 public:
  explicit TempFolder(const char* tag = "kastero-bench") {
    std::string pattern = std::string("/tmp/") + tag + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    static const bool registered = std::atexit(remove_left) == 0;
    (void)registered;
    left().push_back(path_);
  }
  ~TempFolder() { remove(); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path sub(const std::string& name) const {
    std::filesystem::create_directories(path_ / name);
    return path_ / name;
  }
  void remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    std::erase(left(), path_);
    path_.clear();
  }

 private:
  static std::vector<std::filesystem::path>& left() {
    static auto* folders = new std::vector<std::filesystem::path>;  // outlives every object
    return *folders;
  }
  static void remove_left() {
    for (const auto& folder : left()) {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  }

  std::filesystem::path path_;
};

inline constexpr std::size_t baseline_block = std::size_t{1} << 20;

// The baseline of a scan: the first `bytes` of the file read in 1 MiB
// blocks, and nothing done with them.
inline std::uint64_t read_prefix(const std::filesystem::path& file, std::uint64_t bytes) {
  static char* block = static_cast<char*>(std::aligned_alloc(4096, baseline_block));
  const int fd = ::open(file.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  std::uint64_t done = 0;
  while (done < bytes) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(baseline_block, bytes - done));
    const ssize_t n = ::read(fd, block, want);
    if (n <= 0) break;
    done += static_cast<std::uint64_t>(n);
  }
  benchmark::DoNotOptimize(block);
  ::close(fd);
  return done;
}

// The disk's flush latency: one small write in place and its fdatasync,
// `count` times over; the mean seconds of one. With `append` each write
// lengthens the file instead, as a ledger entry does, so that each flush
// also commits the new length.
inline double flush_latency(const std::filesystem::path& folder, int count, bool append = false) {
  const auto file = folder / "flush-probe";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | (append ? O_APPEND : 0), 0644);
  if (fd < 0) std::abort();
  char bytes[44] = {};
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    bytes[0] = static_cast<char>(i);
    const ssize_t written =
        append ? ::write(fd, bytes, sizeof bytes) : ::pwrite(fd, bytes, sizeof bytes, 0);
    if (written != static_cast<ssize_t>(sizeof bytes) || ::fdatasync(fd) != 0) std::abort();
  }
  const double elapsed = seconds_since(start);
  ::close(fd);
  std::filesystem::remove(file);
  return elapsed / count;
}

// Counts the flushes a save asks for: each sync, and each sync_all with
// the files it flushed side by side, which costs one flush latency; and the
// bytes read, to tell how many times over a screen scans its files.
class CountingFileSystem final : public ForwardingFileSystem {
 public:
  std::ptrdiff_t read(int file, void* buffer, std::size_t size) override {
    const std::ptrdiff_t n = inner().read(file, buffer, size);
    if (n > 0) bytes_read += n;
    return n;
  }
  bool sync(int file) override {
    ++syncs;
    return inner().sync(file);
  }
  bool sync_all(std::span<const int> files) override {
    ++sync_alls;
    files_in_sync_alls += static_cast<long>(files.size());
    return inner().sync_all(files);
  }
  void reset() { syncs = sync_alls = files_in_sync_alls = bytes_read = 0; }

  long syncs = 0;
  long sync_alls = 0;
  long files_in_sync_alls = 0;
  long bytes_read = 0;
};

// Runs `work(index, deadline)` in `count` forked processes at once, all let
// go together; each returns a count (its saves, say), and the sum comes
// back with the seconds from the start to the last one's end. A process
// that fails its work returns a negative count, which fails the whole.
struct Forked {
  long total = 0;
  double seconds = 0;
  bool failed = false;
};

inline Forked run_forked(int count, double run_seconds,
                         const std::function<long(int, Clock::time_point)>& work) {
  int go[2];
  int results[2];
  if (pipe(go) != 0 || pipe(results) != 0) std::abort();
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child < 0) std::abort();
    if (child == 0) {
      ::close(go[1]);
      ::close(results[0]);
      char byte;
      // The start is given once every process is there.
      if (::read(go[0], &byte, 1) != 0) _exit(2);
      const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(run_seconds));
      const long done = work(i, deadline);
      const bool written = ::write(results[1], &done, sizeof done) == sizeof done;
      _exit(written ? 0 : 3);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(results[1]);
  const auto start = Clock::now();
  ::close(go[1]);  // every child's read ends now
  Forked out;
  for (int i = 0; i < count; ++i) {
    long done = 0;
    if (::read(results[0], &done, sizeof done) != sizeof done || done < 0) {
      out.failed = true;
      continue;
    }
    out.total += done;
  }
  out.seconds = seconds_since(start);
  ::close(results[0]);
  for (const pid_t child : children) {
    int status = 0;
    (void)waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out.failed = true;
  }
  return out;
}

}  // namespace kastero::bench
