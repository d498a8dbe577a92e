#include "platform/log/bl_log.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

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

}  // namespace bl

namespace {

// The low 32 bits as a signed number, shown as unsigned 64-bit: the form
// the log lines have always had.
unsigned long LogThreadId() {
  int64_t id = bl::BlThread::GetCurrentID();
  int32_t low = static_cast<int32_t>(static_cast<uint32_t>(id & 0xffffffff));
  return static_cast<unsigned long>(static_cast<int64_t>(low));
}

// The caller's text, cut to a line.
void ExpandMessage(char* message, const char* format, va_list args) {
  if (format == nullptr ||
      vsnprintf(message, bl::MAX_MSG_LEN, format, args) < 0) {
    message[0] = '\0';
  }
}

bool BelowOutputLevel(int level) {
  return level < bl::BlLogManager::Instance().GetOutputLevel();
}

}  // namespace

void TraceLog(const std::string& file, int line, const std::string& function,
              const char* format, ...) {
  char message[bl::MAX_MSG_LEN + 1];
  char text[bl::MAX_MSG_LEN + 1];
  va_list args;
  va_start(args, format);
  ExpandMessage(message, format, args);
  va_end(args);
  if (snprintf(text, bl::MAX_MSG_LEN, "%s|(%lu)%s:%d|%s|%s\r\n",
               bl::GetNowTime().c_str(), LogThreadId(),
               bl::LogSourceName(file).c_str(), line, function.c_str(),
               message) < 0)
    text[0] = '\0';
  bl::BlLogManager::Instance().WriteLog(bl::BL_LOG_DEBUG,
                                        bl::BL_LOG_MODULE_SYSTEM, text);
}

void CommonLog(int level, int module, const std::string& event,
               const std::string& error_desc, const std::string& file, int line,
               const std::string& function, const char* format, ...) {
  if (BelowOutputLevel(level)) return;
  char message[bl::MAX_MSG_LEN + 1];
  char text[bl::MAX_MSG_LEN + 1];
  va_list args;
  va_start(args, format);
  ExpandMessage(message, format, args);
  va_end(args);
  if (snprintf(text, bl::MAX_MSG_LEN, "%s|%s|(%lu)%s:%d|%s:%s|%s|%s",
               bl::GetNowTime().c_str(), bl::GetLogLevelStr(level).c_str(),
               LogThreadId(), bl::LogSourceName(file).c_str(), line,
               function.c_str(), event.c_str(), error_desc.c_str(),
               message) < 0)
    text[0] = '\0';
  bl::BlLogManager::Instance().WriteLog(level, module, text);
}

void AccessLog(int level, const std::string& source, const std::string& user,
               const std::string& event, const std::string& error_desc,
               const char* format, ...) {
  if (BelowOutputLevel(level)) return;
  char message[bl::MAX_MSG_LEN + 1];
  char text[bl::MAX_MSG_LEN + 1];
  va_list args;
  va_start(args, format);
  ExpandMessage(message, format, args);
  va_end(args);
  if (snprintf(text, bl::MAX_MSG_LEN, "%s|%s|%s|%s|%s|%s|%s",
               bl::GetNowTime().c_str(), bl::GetLogLevelStr(level).c_str(),
               source.c_str(), user.c_str(), event.c_str(), error_desc.c_str(),
               message) < 0)
    text[0] = '\0';
  bl::BlLogManager& manager = bl::BlLogManager::Instance();
  manager.WriteLog(level, bl::BL_LOG_MODULE_ACCESS, text);
  manager.WriteLog(level, bl::BL_LOG_MODULE_SYSTEM, text);
}

void LogTrace(int level, int module, const char* file, int line,
              const char* function, const char* format, ...) {
  if (BelowOutputLevel(level)) return;
  char message[bl::MAX_MSG_LEN + 1];
  char text[bl::MAX_MSG_LEN + 1];
  va_list args;
  va_start(args, format);
  ExpandMessage(message, format, args);
  va_end(args);
  if (snprintf(text, bl::MAX_MSG_LEN, "L=%d:%s  %s[%d]  %s:\r\n\t%s", level,
               bl::GetNowTime().c_str(),
               bl::LogSourceName(file != nullptr ? file : "").c_str(), line,
               function != nullptr ? function : "", message) < 0)
    text[0] = '\0';
  bl::BlLogManager::Instance().WriteLog(level, module, text);
}
