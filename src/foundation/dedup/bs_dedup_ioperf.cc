#include "foundation/dedup/bs_dedup_ioperf.h"

namespace bs {

const char* const DedupIoPerfIndexDesc[DEDUP_PERF_BUT] = {
    "fuse.read",     "fuse.write",     "fuse.truncate",   "fuse.flush",
    "fuse.rename",   "fuse.fsync",     "fuse.getattr",    "fuse.readdir",
    "fuse.unlink",   "volume.read",    "volume.write",    "volume.flush",
    "volume.rename", "volume.fsync",   "volume.truncate", "index.put",
    "index.get",     "index.del",      "db.add",          "db.put",
    "db.del",        "db.get",         "data.read",       "data.write",
    "util.hash",     "util.test",      "util.hashone",
};

DedupIoPerfInstance& DedupIoPerfInstance::Instance() {
  // Deliberately leaked: the hash pool's threads keep timing until exit.
  static DedupIoPerfInstance* instance = new DedupIoPerfInstance();
  return *instance;
}

DedupIoPerfInstance::DedupIoPerfInstance() : _open(true), _time_val(10) {}

void DedupIoPerfInstance::Stat(uint32_t index, int64_t diff) {
  if (!_open.load(std::memory_order_relaxed)) return;
  if (index < DEDUP_PERF_BUT) {
    _entries[index].total_count.fetch_add(1, std::memory_order_relaxed);
    _entries[index].total_time.fetch_add(diff, std::memory_order_relaxed);
  }
  if (!_lock.TryLock()) return;
  if (_last.SecondPeriod() > _time_val.load(std::memory_order_relaxed)) {
    showPerf();
    _last = BsTime();
  }
  _lock.Unlock();
}

void DedupIoPerfInstance::Open(int32_t show_timeval) {
  _time_val.store(show_timeval);
  _open.store(true);
}

void DedupIoPerfInstance::Close() { _open.store(false); }

bool DedupIoPerfInstance::IsOpen() const { return _open.load(); }

void DedupIoPerfInstance::showPerf(FILE* out) {
  std::fprintf(out, "============show io perf (%us) ===========\n",
               static_cast<unsigned>(_time_val.load()));
  std::fprintf(out,
               "lable                  total_count           total_time(ns)"
               "         av_time\n");
  for (int i = 0; i < DEDUP_PERF_BUT; ++i) {
    // Take the counters out, so that operations counted meanwhile stay for
    // the next print instead of being wiped.
    int64_t count = _entries[i].total_count.exchange(0);
    if (count == 0) continue;
    int64_t total = _entries[i].total_time.exchange(0);
    std::fprintf(out, "%-20s %-20lu %-20lu %-20lu\n", DedupIoPerfIndexDesc[i],
                 static_cast<unsigned long>(count),
                 static_cast<unsigned long>(total),
                 static_cast<unsigned long>(total / count));
  }
  std::fflush(out);
}

DedupIoPerfGuard::~DedupIoPerfGuard() {
  DedupIoPerfInstance::Instance().Stat(_index, _last.NanoSecondPeriod());
}

}  // namespace bs
