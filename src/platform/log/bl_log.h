// Program-wide logging calls. Each call formats one line on the caller's
// stack and hands it to the log manager (bl_log_manager.h), which appends it
// to the module's file of the day and echoes it to standard error.
//
// Thread-safe: any thread may log once the manager's Init has run.

#ifndef TREMLOW_PLATFORM_LOG_BL_LOG_H_
#define TREMLOW_PLATFORM_LOG_BL_LOG_H_

#include <cstdint>
#include <string>

namespace bl {

// Levels of a line; a line below the manager's output level is dropped.
enum BlLogLevel {
  BL_LOG_TRACE = 0,
  BL_LOG_DEBUG = 1,
  BL_LOG_INFO = 2,
  BL_LOG_WARN = 3,
  BL_LOG_ERROR = 4,
  BL_LOG_SEC = -1987528,
};

// Built-in modules registered by BlLogManager::Init.
enum BlLogModule {
  BL_LOG_MODULE_ACCESS = -1,
  BL_LOG_MODULE_SYSTEM = -2,
  BL_LOG_MODULE_DEBUG = -3,
};

// Longest line, terminating NUL included.
constexpr int MAX_MSG_LEN = 10240;

// Local time of day as HH:MM:SS.
std::string GetNowTime();

// "trace", "debug", "info", "warn", "error", "sec", or "none".
std::string GetLogLevelStr(int level);

// The name shown for a source path: its last component without extension.
std::string LogSourceName(const std::string& file_path);

// The thread number a line shows for a thread id: its low 32 bits as an
// unsigned number (0 to 4294967295).
unsigned long LogThreadNumber(int64_t thread_id);

}  // namespace bl

// Diagnostic line (level debug) to the "system" module.
void TraceLog(const std::string& file, int line, const std::string& function,
              const char* format, ...) __attribute__((format(printf, 4, 5)));

// Leveled line with an event and an error description to a chosen module.
void CommonLog(int level, int module, const std::string& event,
               const std::string& error_desc, const std::string& file, int line,
               const std::string& function, const char* format, ...)
    __attribute__((format(printf, 8, 9)));

// Access-audit line to the "access" module and again to "system".
void AccessLog(int level, const std::string& source, const std::string& user,
               const std::string& event, const std::string& error_desc,
               const char* format, ...) __attribute__((format(printf, 6, 7)));

// Two-line format carrying the level number.
void LogTrace(int level, int module, const char* file, int line,
              const char* function, const char* format, ...)
    __attribute__((format(printf, 6, 7)));

// Call-site shorthand for TraceLog.
#define BL_TRACE(...) TraceLog(__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)

#endif  // TREMLOW_PLATFORM_LOG_BL_LOG_H_
