#include "platform/log/bl_log_manager.h"

#include <cstdio>
#include <string>

#include "platform/files/bl_directory.h"
#include "platform/sync/bl_auto_locker.h"

namespace bl {

const char* const FILTER_WORDS[FILTER_WORDS_COUNT] = {"pass", "key", "token",
                                                      "pwd"};

BlLogManager::BlLogManager() : _log_level(0), _clock(BlLogRealClock) {}

BlLogManager::~BlLogManager() {
  UnInit(nullptr);
  BlAutoLocker lock(&_mutex);
  for (BlLog* log : _retired) delete log;
}

bool BlLogManager::Init(void* modules) {
  _log_modules.push_back(LogInfo(BL_LOG_MODULE_ACCESS, "access"));
  _log_modules.push_back(LogInfo(BL_LOG_MODULE_SYSTEM, "system"));
  _log_modules.push_back(LogInfo(BL_LOG_MODULE_DEBUG, "debug"));
  if (modules != nullptr) {
    const LogInfoSet* given = static_cast<const LogInfoSet*>(modules);
    for (const LogInfo& info : *given) _log_modules.push_back(info);
  }
  if (_log_dir.empty()) {
    SetLogDir(BlDirectory::BlDirGetCurrent() + "/log/");
  }
  return true;
}

bool BlLogManager::UnInit(void*) {
  BlAutoLocker lock(&_mutex);
  for (auto& entry : _log_objects) {
    entry.second->Retire();
    _retired.push_back(entry.second);
  }
  _log_objects.clear();
  return true;
}

void BlLogManager::SetLogDir(const std::string& log_dir) {
  _log_dir = log_dir;
  BlDirectory::BlDirCreate(_log_dir);
}

void BlLogManager::SetOutputLevel(int level) { _log_level = level; }

void BlLogManager::SetUserGroup(const std::string& user_group) {
  _user_group = user_group;
}

void BlLogManager::SetClock(const BlLogClock& clock) {
  BlAutoLocker lock(&_mutex);
  _clock = clock ? clock : BlLogClock(BlLogRealClock);
  for (auto& entry : _log_objects) entry.second->SetClock(_clock);
}

bool BlLogManager::WriteLog(int level, int module, const std::string& text) {
  if (level < _log_level) return true;
  // Filtered before the fallback below, so a line for an unregistered
  // module cannot carry a secret to standard error either.
  if (FilterLog(text)) return true;

  BlLog* log = ObtainLogObject(module);
  if (log == nullptr) {
    std::string out = "using std out: module_id = " + std::to_string(module) +
                      "\n" + text + "\n";
    fwrite(out.data(), 1, out.size(), stderr);
    fflush(stderr);
    return false;
  }
  return log->Write(text);
}

bool BlLogManager::FilterLog(const std::string& text) {
  if (_log_level == BL_LOG_SEC) return false;
  std::string lower = text;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const char* word : FILTER_WORDS) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

BlLog* BlLogManager::GetLogObject(int module) {
  BlAutoLocker lock(&_mutex);
  LogObjectMap::iterator it = _log_objects.find(module);
  return it == _log_objects.end() ? nullptr : it->second;
}

bool BlLogManager::AddLogObject(int module) {
  return ObtainLogObject(module) != nullptr;
}

// Look-up and creation under one hold of the lock: an UnInit between the two
// could otherwise empty the map and lose the line.
BlLog* BlLogManager::ObtainLogObject(int module) {
  BlAutoLocker lock(&_mutex);
  LogObjectMap::iterator it = _log_objects.find(module);
  if (it != _log_objects.end()) return it->second;
  std::string name = GetModuleName(module);
  if (name.empty()) return nullptr;
  BlLog* log = new BlLog();
  log->SetFileInfo(_log_dir + "/" + name, false);
  if (!_user_group.empty()) log->SetUserGroup(_user_group);
  log->SetClock(_clock);
  _log_objects.emplace(module, log);
  return log;
}

std::string BlLogManager::GetModuleName(int module) {
  for (const LogInfo& info : _log_modules) {
    if (info._module_id == module) return info._module_name;
  }
  return std::string();
}

}  // namespace bl
