// One log line through BlLog::Write, beside the same line appended with a
// bare write() to an O_APPEND file in the same directory: the anchor, so the
// log's cost reads as a ratio. Once with the line written to the file only,
// once echoed to standard error as well (sent to /dev/null for the run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/log/bl_log_file.h"

namespace {

// A typical line, as the trace format lays it out.
const std::string kText =
    "12:00:00|(1234567890)data_server:412|DoUpload|upload of "
    "/backup/vol01/chunk_000042 done, 131072 bytes in 3 ms";

// The files are cut back now and then so the runs do not fill the disk;
// every variant pays the same.
const int64_t kTruncateEvery = 1 << 16;

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/bench_log.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) _path = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!_path.empty()) std::filesystem::remove_all(_path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return _path; }

 private:
  std::string _path;
};

// Standard error sent to /dev/null while the object lives.
class QuietStderr {
 public:
  QuietStderr() : _saved(::dup(STDERR_FILENO)) {
    fflush(stderr);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }
  ~QuietStderr() {
    fflush(stderr);
    if (_saved >= 0) {
      ::dup2(_saved, STDERR_FILENO);
      ::close(_saved);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int _saved;
};

void Anchor(benchmark::State& state, bool echo) {
  ScratchDir dir;
  std::string path = dir.path() + "/anchor.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                  0640);
  if (dir.path().empty() || fd < 0) {
    state.SkipWithError("no scratch file");
    return;
  }
  QuietStderr quiet;
  int64_t n = 0;
  for (auto _ : state) {
    std::string line = kText;
    line.push_back('\n');
    benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
    if (echo) {
      fwrite(line.data(), 1, line.size(), stderr);
      fflush(stderr);
    }
    if (++n % kTruncateEvery == 0) benchmark::DoNotOptimize(::ftruncate(fd, 0));
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

void Log(benchmark::State& state, bool echo) {
  ScratchDir dir;
  if (dir.path().empty()) {
    state.SkipWithError("no scratch directory");
    return;
  }
  QuietStderr quiet;
  {
    bl::BlLog log;
    log.SetFileInfo(dir.path() + "/bench", !echo);
    if (!log.Write(kText)) {
      state.SkipWithError("log not writable");
      return;
    }
    std::string path = log.GetFilePath();
    int64_t n = 0;
    for (auto _ : state) {
      benchmark::DoNotOptimize(log.Write(kText));
      if (++n % kTruncateEvery == 0) {
        benchmark::DoNotOptimize(::truncate(path.c_str(), 0));
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AnchorFile(benchmark::State& state) { Anchor(state, false); }
void BM_LogFile(benchmark::State& state) { Log(state, false); }
void BM_AnchorFileAndEcho(benchmark::State& state) { Anchor(state, true); }
void BM_LogFileAndEcho(benchmark::State& state) { Log(state, true); }

BENCHMARK(BM_AnchorFile);
BENCHMARK(BM_LogFile);
BENCHMARK(BM_AnchorFileAndEcho);
BENCHMARK(BM_LogFileAndEcho);

}  // namespace

BENCHMARK_MAIN();
