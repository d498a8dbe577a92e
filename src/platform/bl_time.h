// BlTime is a point in time or a span as signed 64-bit microseconds, with the
// wall and monotonic clocks, unit conversions, local and UTC date texts and
// text-to-time parsing.
//
// Thread-safety: a value; the conversions use the re-entrant C library
// breakdowns, so any thread may call them.
#ifndef TREMLOW_PLATFORM_BL_TIME_H_
#define TREMLOW_PLATFORM_BL_TIME_H_

#include <cstdint>
#include <string>

namespace bl {

class BlTime {
 public:
  enum Clock { REALTIME = 0, MONOTONIC = 1 };

  BlTime() : _usec(0) {}
  explicit BlTime(int64_t usec) : _usec(usec) {}

  // A clock that cannot be read gives -1.
  static BlTime Now(Clock clock = REALTIME);
  static BlTime Seconds(int64_t n) { return BlTime(n * 1000000); }
  static BlTime MilliSeconds(int64_t n) { return BlTime(n * 1000); }
  static BlTime MicroSeconds(int64_t n) { return BlTime(n); }

  // Truncate toward zero.
  int64_t ToSeconds() const { return _usec / 1000000; }
  int64_t ToMilliSeconds() const { return _usec / 1000; }
  int64_t ToMicroSeconds() const { return _usec; }

  // Whole seconds as local time, "%Y-%m-%d %H:%M:%S".
  std::string ToDateTime() const;
  // The same text as ToDateTime(); it carries no milliseconds.
  std::string ToMilliDateTime() const;
  // Day of the month (1..31) in local time.
  int GetDay() const;

  // The present wall-clock time as ToDateTime() gives it.
  static std::string GetTimeString();
  // A local "%Y-%m-%d %H:%M:%S" text (daylight saving decided by the system)
  // as the same instant in UTC, same form. Text of another form gives "".
  static std::string ToUtcTime(const std::string& local_time);
  // Seconds since the epoch as UTC through strftime; "" when they cannot be
  // broken down.
  static std::string FormatTime(uint64_t seconds, const char* format);
  // Seconds since the epoch of a local time read with strptime, taken as
  // standard time. Empty text gives 0.
  static int64_t Str2Time(const std::string& text, const char* format);
  // Wall clock: whole seconds in 100-nanosecond ticks.
  static uint64_t GetLocalTime();
  // Wall clock: microseconds × 100.
  static uint64_t GetUtcTime();

  BlTime operator-() const { return BlTime(-_usec); }
  BlTime operator+(const BlTime& o) const { return BlTime(_usec + o._usec); }
  BlTime operator-(const BlTime& o) const { return BlTime(_usec - o._usec); }
  BlTime& operator+=(const BlTime& o) { _usec += o._usec; return *this; }
  BlTime& operator-=(const BlTime& o) { _usec -= o._usec; return *this; }
  bool operator==(const BlTime& o) const { return _usec == o._usec; }
  bool operator!=(const BlTime& o) const { return _usec != o._usec; }
  bool operator<(const BlTime& o) const { return _usec < o._usec; }
  bool operator<=(const BlTime& o) const { return _usec <= o._usec; }
  bool operator>(const BlTime& o) const { return _usec > o._usec; }
  bool operator>=(const BlTime& o) const { return _usec >= o._usec; }
  // Ratio of two spans; a zero divisor gives 0.
  double operator/(const BlTime& o) const;
  BlTime operator*(int n) const { return BlTime(_usec * n); }
  BlTime operator*(int64_t n) const { return BlTime(_usec * n); }
  BlTime operator*(double f) const;

 private:
  int64_t _usec;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_BL_TIME_H_
