// BlLogManager is the process-wide log manager: it keeps the registered log
// modules (number and name) and one BlLog per module that has written, and
// applies the level and filter rules to every line.
//
// Thread-safe for logging: WriteLog may be called from any thread. The
// module list is filled by Init before logging starts and read unlocked;
// the map of file objects is guarded by _mutex.

#ifndef TREMLOW_PLATFORM_LOG_BL_LOG_MANAGER_H_
#define TREMLOW_PLATFORM_LOG_BL_LOG_MANAGER_H_

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/log/bl_log.h"
#include "platform/log/bl_log_file.h"
#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_singleton.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bl {

struct LogInfo {
  LogInfo() : _module_id(0) {}
  LogInfo(int module_id, const std::string& module_name)
      : _module_id(module_id), _module_name(module_name) {}

  int _module_id;
  std::string _module_name;
};

using LogInfoSet = std::vector<LogInfo>;
using LogObjectMap = std::map<int, BlLog*>;

// Words that keep a line out of every log; matched lower-cased, anywhere.
constexpr int FILTER_WORDS_COUNT = 4;
extern const char* const FILTER_WORDS[FILTER_WORDS_COUNT];

class BlLogManager : public BlSingleton<BlLogManager> {
 public:
  BlLogManager();
  ~BlLogManager();

  BlLogManager(const BlLogManager&) = delete;
  BlLogManager& operator=(const BlLogManager&) = delete;

  // Given a LogInfoSet* (or null): registers the built-in modules, then the
  // given ones. Always true.
  bool Init(void* modules) override;
  // Closes every file and drops the file objects, so a later line opens
  // its file again; the module list stays. The objects themselves live on
  // until the manager goes, since another thread may still be writing
  // through one it looked up just before. Always true.
  bool UnInit(void* unused) override EXCLUDES(_mutex);

  void SetLogDir(const std::string& log_dir);
  std::string GetLogDir() const { return _log_dir; }
  void SetOutputLevel(int level);
  int GetOutputLevel() const { return _log_level; }
  void SetUserGroup(const std::string& user_group);
  // Clock used for the date of day files; the real clock by default.
  void SetClock(const BlLogClock& clock) EXCLUDES(_mutex);

  bool WriteLog(int level, int module, const std::string& text)
      EXCLUDES(_mutex);
  bool FilterLog(const std::string& text);
  BlLog* GetLogObject(int module) EXCLUDES(_mutex);
  bool AddLogObject(int module) EXCLUDES(_mutex);
  std::string GetModuleName(int module);

 private:
  // The module's file object, created when missing; null for a module
  // that is not registered.
  BlLog* ObtainLogObject(int module) EXCLUDES(_mutex);

  // Set up before logging starts, then only read: no lock.
  LogInfoSet _log_modules;
  std::string _log_dir;
  std::string _user_group;
  std::atomic<int> _log_level;

  BlMutex _mutex;
  LogObjectMap _log_objects GUARDED_BY(_mutex);
  // Dropped by UnInit, freed with the manager.
  std::vector<BlLog*> _retired GUARDED_BY(_mutex);
  BlLogClock _clock GUARDED_BY(_mutex);
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_LOG_BL_LOG_MANAGER_H_
