#include "platform/log/bl_log.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "platform/bl_time.h"
#include "platform/log/bl_log_manager.h"
#include "platform/sync/bl_thread.h"

namespace bl {

std::string GetNowTime() {
  std::string now = BlTime::GetTimeString();
  std::string::size_type blank = now.find(' ');
  if (blank == std::string::npos) return now;
  return now.substr(blank + 1);
}

std::string GetLogLevelStr(int level) {
  switch (level) {
    case BL_LOG_TRACE:
      return "trace";
    case BL_LOG_DEBUG:
      return "debug";
    case BL_LOG_INFO:
      return "info";
    case BL_LOG_WARN:
      return "warn";
    case BL_LOG_ERROR:
      return "error";
    case BL_LOG_SEC:
      return "sec";
    default:
      return "none";
  }
}

// Text work only, so the log calls need none of the directory helpers
// (which log themselves). Same rule as theirs: one trailing separator
// dropped, then the part after the last "/", or after the last "\" when
// there is no "/".
std::string LogSourceName(const std::string& file_path) {
  std::string name = file_path;
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) {
    name.pop_back();
  }
  std::string::size_type sep = name.rfind('/');
  if (sep == std::string::npos) sep = name.rfind('\\');
  if (sep != std::string::npos) name.erase(0, sep + 1);
  std::string::size_type dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

unsigned long LogThreadNumber(int64_t thread_id) {
  return static_cast<uint32_t>(static_cast<uint64_t>(thread_id));
}

}  // namespace bl

namespace {

unsigned long CurrentThreadNumber() {
  return bl::LogThreadNumber(bl::BlThread::GetCurrentID());
}

bool BelowOutputLevel(int level) {
  return level < bl::BlLogManager::Instance().GetOutputLevel();
}

// The body the four calls share: the caller's message, expanded from format
// and args, goes after the prefix that prefix_format gives and before
// suffix; the whole is cut to a line and written to each of modules.
void FormatThenWrite(int level, std::initializer_list<int> modules,
                     const char* format, va_list args, const char* suffix,
                     const char* prefix_format, ...)
    __attribute__((format(printf, 6, 7)));

void FormatThenWrite(int level, std::initializer_list<int> modules,
                     const char* format, va_list args, const char* suffix,
                     const char* prefix_format, ...) {
  char message[bl::MAX_MSG_LEN + 1];
  char text[bl::MAX_MSG_LEN + 1];
  if (format == nullptr ||
      vsnprintf(message, bl::MAX_MSG_LEN, format, args) < 0) {
    message[0] = '\0';
  }
  va_list prefix_args;
  va_start(prefix_args, prefix_format);
  const int prefix_len =
      vsnprintf(text, bl::MAX_MSG_LEN, prefix_format, prefix_args);
  va_end(prefix_args);
  // A prefix that fills the line leaves no room for the rest.
  if (prefix_len < 0 ||
      (prefix_len < bl::MAX_MSG_LEN &&
       snprintf(text + prefix_len, bl::MAX_MSG_LEN - prefix_len, "%s%s",
                message, suffix) < 0)) {
    text[0] = '\0';
  }
  bl::BlLogManager& manager = bl::BlLogManager::Instance();
  for (int module : modules) manager.WriteLog(level, module, text);
}

}  // namespace

void TraceLog(const std::string& file, int line, const std::string& function,
              const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatThenWrite(bl::BL_LOG_DEBUG, {bl::BL_LOG_MODULE_SYSTEM}, format, args,
                  "\r\n", "%s|(%lu)%s:%d|%s|", bl::GetNowTime().c_str(),
                  CurrentThreadNumber(), bl::LogSourceName(file).c_str(), line,
                  function.c_str());
  va_end(args);
}

void CommonLog(int level, int module, const std::string& event,
               const std::string& error_desc, const std::string& file, int line,
               const std::string& function, const char* format, ...) {
  if (BelowOutputLevel(level)) return;
  va_list args;
  va_start(args, format);
  FormatThenWrite(level, {module}, format, args, "",
                  "%s|%s|(%lu)%s:%d|%s:%s|%s|", bl::GetNowTime().c_str(),
                  bl::GetLogLevelStr(level).c_str(), CurrentThreadNumber(),
                  bl::LogSourceName(file).c_str(), line, function.c_str(),
                  event.c_str(), error_desc.c_str());
  va_end(args);
}

void AccessLog(int level, const std::string& source, const std::string& user,
               const std::string& event, const std::string& error_desc,
               const char* format, ...) {
  if (BelowOutputLevel(level)) return;
  va_list args;
  va_start(args, format);
  FormatThenWrite(level, {bl::BL_LOG_MODULE_ACCESS, bl::BL_LOG_MODULE_SYSTEM},
                  format, args, "", "%s|%s|%s|%s|%s|%s|",
                  bl::GetNowTime().c_str(), bl::GetLogLevelStr(level).c_str(),
                  source.c_str(), user.c_str(), event.c_str(),
                  error_desc.c_str());
  va_end(args);
}

void LogTrace(int level, int module, const char* file, int line,
              const char* function, const char* format, ...) {
  if (BelowOutputLevel(level)) return;
  va_list args;
  va_start(args, format);
  FormatThenWrite(level, {module}, format, args, "", "L=%d:%s  %s[%d]  %s:\r\n\t",
                  level, bl::GetNowTime().c_str(),
                  bl::LogSourceName(file != nullptr ? file : "").c_str(), line,
                  function != nullptr ? function : "");
  va_end(args);
}
