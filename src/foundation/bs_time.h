// BsTime is a wall-clock time point with static readings of the present time
// and readings of the time elapsed since the point, each truncated to its
// unit. A BsTime belongs to one thread at a time; the static readings may be
// called from any thread.
#ifndef TREMLOW_FOUNDATION_BS_TIME_H_
#define TREMLOW_FOUNDATION_BS_TIME_H_

#include <chrono>
#include <cstdint>

namespace bs {

class BsTime {
 public:
  BsTime() : _n(std::chrono::system_clock::now()) {}
  BsTime(const BsTime&) = default;
  BsTime& operator=(const BsTime&) = default;
  ~BsTime() {}

  // Now, since the Unix epoch.
  static int64_t ToSecond();
  static int64_t ToMilliSecond();
  static int64_t ToMicroSecond();
  static int64_t ToNanoSecond();

  // Elapsed since this point; the point does not move.
  int64_t SecondPeriod() const;
  int64_t MilliSecondPeriod() const;
  int64_t MicroSecondPeriod() const;
  int64_t NanoSecondPeriod() const;

 private:
  std::chrono::system_clock::time_point _n;
};

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_TIME_H_
