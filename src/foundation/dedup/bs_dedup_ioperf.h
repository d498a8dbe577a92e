// DedupIoPerfInstance is a process-wide table of timing counters, one entry
// per kind of operation, fed by the scope timer DedupIoPerfGuard and printed
// to standard output every `_time_val` seconds.
//
// Thread-safe: Stat may run on any thread without blocking (the counters
// are atomic); at most one thread at a time prints and resets, chosen by a
// try-lock, and a thread that finds the lock taken skips the print check.
#ifndef TREMLOW_FOUNDATION_DEDUP_BS_DEDUP_IOPERF_H_
#define TREMLOW_FOUNDATION_DEDUP_BS_DEDUP_IOPERF_H_

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "foundation/bs_time.h"
#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

enum DedupIoPerfIndex {
  DEDUP_PERF_FUSE_READ = 0,
  DEDUP_PERF_FUSE_WRITE,
  DEDUP_PERF_FUSE_TRUNCATE,
  DEDUP_PERF_FUSE_FLUSH,
  DEDUP_PERF_FUSE_RENAME,
  DEDUP_PERF_FUSE_FSYNC,
  DEDUP_PERF_FUSE_GETATTR,
  DEDUP_PERF_FUSE_READDIR,
  DEDUP_PERF_FUSE_UNLINK,
  DEDUP_PERF_VOLUME_READ,
  DEDUP_PERF_VOLUME_WRITE,
  DEDUP_PERF_VOLUME_FLUSH,
  DEDUP_PERF_VOLUME_RENAME,
  DEDUP_PERF_VOLUME_FSYNC,
  DEDUP_PERF_VOLUME_TRUNCATE,
  DEDUP_PERF_INDEX_PUT,
  DEDUP_PERF_INDEX_GET,
  DEDUP_PERF_INDEX_DEL,
  DEDUP_PERF_DB_ADD,
  DEDUP_PERF_DB_PUT,
  DEDUP_PERF_DB_DEL,
  DEDUP_PERF_DB_GET,
  DEDUP_PERF_DATA_READ,
  DEDUP_PERF_DATA_WRITE,
  DEDUP_PERF_UTIL_HASH,
  DEDUP_PERF_UTIL_TEST,
  DEDUP_PERF_UTIL_HASHONE,
  DEDUP_PERF_BUT
};

namespace bs {

// Printed label of each entry, indexed by DedupIoPerfIndex.
extern const char* const DedupIoPerfIndexDesc[DEDUP_PERF_BUT];

class DedupIoPerfInstance {
 public:
  struct IoPerfEntry {
    std::atomic<int64_t> total_count{0};
    std::atomic<int64_t> total_time{0};
  };

  // Built on first use and never destroyed, so that threads still timing
  // work during process exit find it alive.
  static DedupIoPerfInstance& Instance();

  DedupIoPerfInstance();
  DedupIoPerfInstance(const DedupIoPerfInstance&) = delete;
  DedupIoPerfInstance& operator=(const DedupIoPerfInstance&) = delete;

  // Counts one operation of `index` lasting `diff` nanoseconds, and prints
  // the table when the interval has passed.
  void Stat(uint32_t index, int64_t diff);
  void Open(int32_t show_timeval);
  void Close();
  bool IsOpen() const;
  // Prints every entry with a non-zero count and resets it.
  void showPerf(FILE* out = stdout);

 private:
  IoPerfEntry _entries[DEDUP_PERF_BUT];
  std::atomic<bool> _open;
  std::atomic<int32_t> _time_val;
  bl::BlMutex _lock;
  BsTime _last GUARDED_BY(_lock);
};

// Times its own scope into one entry of the process-wide table.
class DedupIoPerfGuard {
 public:
  explicit DedupIoPerfGuard(uint32_t index) : _index(index) {}
  ~DedupIoPerfGuard();

  DedupIoPerfGuard(const DedupIoPerfGuard&) = delete;
  DedupIoPerfGuard& operator=(const DedupIoPerfGuard&) = delete;

 private:
  uint32_t _index;
  BsTime _last;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_DEDUP_BS_DEDUP_IOPERF_H_
