#include "foundation/bs_time_helper.h"

#include <time.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/bs_string_helper.h"

namespace bs {
namespace time_helper {

const char* const days[7] = {"Sun", "Mon", "Tue", "Wed",
                             "Thu", "Fri", "Sat"};
const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void MSleep(int num) {
  if (num <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(num));
}

std::string HttpTime(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm_utc;
  // gmtime fails for a year that would not fit tm_year.
  if (gmtime_r(&tt, &tm_utc) == nullptr) return std::string();
  // tm_year near INT_MAX: the year itself may not fit an int.
  long long year = static_cast<long long>(tm_utc.tm_year) + 1900;
  return string_helper::sprintf(
      "%s, %2.2d %s %4.4lld %2.2d:%2.2d:%2.2d GMT", days[tm_utc.tm_wday % 7],
      tm_utc.tm_mday, months[tm_utc.tm_mon % 12], year, tm_utc.tm_hour,
      tm_utc.tm_min, tm_utc.tm_sec);
}

std::string FormatTime(int64_t t, const char* fmt) {
  if (fmt == nullptr) return std::string();
  time_t tt = static_cast<time_t>(t);
  struct tm tm_utc;
  if (gmtime_r(&tt, &tm_utc) == nullptr) return std::string();
  char buf[256];
  size_t n = strftime(buf, sizeof(buf), fmt, &tm_utc);
  return std::string(buf, n);
}

int64_t Str2Time(const std::string&, const char*) { return 0; }
int64_t ParseHttpTime(const char*) { return 0; }

int64_t CurTimeStamp() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string CurTimeStr() { return std::to_string(CurTimeStamp()); }

}  // namespace time_helper
}  // namespace bs
