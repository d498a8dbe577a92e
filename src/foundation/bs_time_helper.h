// Stateless time helpers: sleeping, UTC formatting and the current time.
// Safe to call from any thread.
#ifndef TREMLOW_FOUNDATION_BS_TIME_HELPER_H_
#define TREMLOW_FOUNDATION_BS_TIME_HELPER_H_

#include <cstdint>
#include <string>

namespace bs {
namespace time_helper {

// Weekday abbreviations from Sunday, month abbreviations from January.
extern const char* const days[7];
extern const char* const months[12];

// Suspends the calling thread for `num` milliseconds.
void MSleep(int num);

// "Thu, 01 Jan 1970 00:00:00 GMT" form, in UTC; a year past 9999 is
// written in full. Empty when gmtime cannot convert t.
std::string HttpTime(int64_t t);
// strftime of `t` in UTC; empty when the text is empty or over 255 chars.
std::string FormatTime(int64_t t, const char* fmt);

// Declared parsers; they return 0.
int64_t Str2Time(const std::string& time, const char* formart);
int64_t ParseHttpTime(const char* buf);

// Unix time in seconds, as a number and as decimal text.
int64_t CurTimeStamp();
std::string CurTimeStr();

}  // namespace time_helper
}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_TIME_HELPER_H_
