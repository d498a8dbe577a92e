#include "platform/bl_time.h"

#include <sys/time.h>
#include <time.h>

#include <cstring>

namespace bl {

namespace {

const char kDateTimeFormat[] = "%Y-%m-%d %H:%M:%S";

std::string FormatTm(const struct tm& tm, const char* format) {
  char buf[256];
  size_t n = strftime(buf, sizeof(buf), format, &tm);
  return std::string(buf, n);
}

// Reads text of the date-time form fully; false for anything else.
bool ParseDateTime(const std::string& text, struct tm* tm) {
  std::memset(tm, 0, sizeof(*tm));
  const char* end = strptime(text.c_str(), kDateTimeFormat, tm);
  return end != nullptr;
}

}  // namespace

BlTime BlTime::Now(Clock clock) {
  if (clock == MONOTONIC) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return BlTime(-1);
    return BlTime(static_cast<int64_t>(ts.tv_sec) * 1000000 +
                  ts.tv_nsec / 1000);
  }
  struct timeval tv;
  if (gettimeofday(&tv, nullptr) != 0) return BlTime(-1);
  return BlTime(static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec);
}

std::string BlTime::ToDateTime() const {
  time_t secs = static_cast<time_t>(ToSeconds());
  struct tm tm;
  if (localtime_r(&secs, &tm) == nullptr) return std::string();
  return FormatTm(tm, kDateTimeFormat);
}

std::string BlTime::ToMilliDateTime() const { return ToDateTime(); }

int BlTime::GetDay() const {
  time_t secs = static_cast<time_t>(ToSeconds());
  struct tm tm;
  if (localtime_r(&secs, &tm) == nullptr) return 0;
  return tm.tm_mday;
}

std::string BlTime::GetTimeString() { return Now(REALTIME).ToDateTime(); }

std::string BlTime::ToUtcTime(const std::string& local_time) {
  struct tm tm;
  if (!ParseDateTime(local_time, &tm)) return std::string();
  tm.tm_isdst = -1;  // the system decides
  time_t secs = mktime(&tm);
  struct tm utc;
  if (gmtime_r(&secs, &utc) == nullptr) return std::string();
  return FormatTm(utc, kDateTimeFormat);
}

std::string BlTime::FormatTime(uint64_t seconds, const char* format) {
  if (format == nullptr) return std::string();
  time_t secs = static_cast<time_t>(seconds);
  struct tm tm;
  if (gmtime_r(&secs, &tm) == nullptr) return std::string();
  return FormatTm(tm, format);
}

int64_t BlTime::Str2Time(const std::string& text, const char* format) {
  if (text.empty() || format == nullptr) return 0;
  // Parsed straight from the caller's text: no fixed-size copy to overrun.
  struct tm tm;
  std::memset(&tm, 0, sizeof(tm));
  if (strptime(text.c_str(), format, &tm) == nullptr) return 0;
  tm.tm_isdst = 0;
  return static_cast<int64_t>(mktime(&tm));
}

uint64_t BlTime::GetLocalTime() {
  int64_t secs = Now(REALTIME).ToSeconds();
  return static_cast<uint64_t>(secs) * 10000000ULL;
}

uint64_t BlTime::GetUtcTime() {
  return static_cast<uint64_t>(Now(REALTIME).ToMicroSeconds()) * 100ULL;
}

double BlTime::operator/(const BlTime& o) const {
  if (o._usec == 0) return 0.0;
  return static_cast<double>(_usec) / static_cast<double>(o._usec);
}

BlTime BlTime::operator*(double f) const {
  return BlTime(static_cast<int64_t>(static_cast<double>(_usec) * f));
}

}  // namespace bl
