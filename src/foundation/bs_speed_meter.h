// Byte-rate meters. BsSpeedCalactor counts bytes (also into an optional
// parent meter, not owned) and reports the rate since its last query;
// BsSpeed does the same for processed and transferred bytes against an
// expected total.
//
// Thread-safe for counting: AddSize, AddTransSize and AddProcSize may run
// on any number of threads. Query and SetTotalSize belong to one thread at
// a time (the owner).
#ifndef TREMLOW_FOUNDATION_BS_SPEED_METER_H_
#define TREMLOW_FOUNDATION_BS_SPEED_METER_H_

#include <atomic>
#include <cstdint>

#include "foundation/bs_speed_limit.h"

namespace bs {

class BsSpeedCalactor {
 public:
  explicit BsSpeedCalactor(BsSpeedCalactor* parent,
                           BsSpeedClock clock = BsSpeedMonotonicMs);

  BsSpeedCalactor(const BsSpeedCalactor&) = delete;
  BsSpeedCalactor& operator=(const BsSpeedCalactor&) = delete;

  // Counts `size` bytes here and up the parent chain.
  void AddSize(int64_t size);
  // Bytes counted so far, and bytes per second since the last query (0
  // when less than a millisecond has passed).
  void Query(int64_t& size, int64_t& speed);

 private:
  std::atomic<int64_t> _size;
  std::atomic<int64_t> _last_size;
  int64_t _last_stat_time;
  BsSpeedCalactor* _parent;
  BsSpeedClock _clock;
};

struct BsSpeedInfo {
  int64_t total_size = 0;
  int64_t proc_size = 0;
  int64_t trans_size = 0;
  int64_t proc_speed = 0;   // bytes per second
  int64_t trans_speed = 0;  // bytes per second
};

class BsSpeed {
 public:
  explicit BsSpeed(BsSpeedClock clock = BsSpeedMonotonicMs);

  BsSpeed(const BsSpeed&) = delete;
  BsSpeed& operator=(const BsSpeed&) = delete;

  void SetTotalSize(int64_t total_size) { _total_size = total_size; }
  void AddTransSize(int64_t size) { _trans_size.fetch_add(size); }
  void AddProcSize(int64_t size) { _proc_size.fetch_add(size); }
  // Sizes so far and the rates since the last query.
  void Query(BsSpeedInfo& info);

 private:
  std::atomic<int64_t> _proc_size;
  std::atomic<int64_t> _trans_size;
  int64_t _total_size;
  int64_t _last_proc_size;
  int64_t _last_trans_size;
  int64_t _last_stat_time;
  BsSpeedClock _clock;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_SPEED_METER_H_
