#include "foundation/bs_time.h"

namespace bs {

namespace {

template <typename Unit>
int64_t SinceEpoch() {
  return std::chrono::duration_cast<Unit>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

template <typename Unit>
int64_t Since(std::chrono::system_clock::time_point from) {
  return std::chrono::duration_cast<Unit>(std::chrono::system_clock::now() -
                                          from)
      .count();
}

}  // namespace

int64_t BsTime::ToSecond() { return SinceEpoch<std::chrono::seconds>(); }
int64_t BsTime::ToMilliSecond() {
  return SinceEpoch<std::chrono::milliseconds>();
}
int64_t BsTime::ToMicroSecond() {
  return SinceEpoch<std::chrono::microseconds>();
}
int64_t BsTime::ToNanoSecond() {
  return SinceEpoch<std::chrono::nanoseconds>();
}

int64_t BsTime::SecondPeriod() const {
  return Since<std::chrono::seconds>(_n);
}
int64_t BsTime::MilliSecondPeriod() const {
  return Since<std::chrono::milliseconds>(_n);
}
int64_t BsTime::MicroSecondPeriod() const {
  return Since<std::chrono::microseconds>(_n);
}
int64_t BsTime::NanoSecondPeriod() const {
  return Since<std::chrono::nanoseconds>(_n);
}

}  // namespace bs
