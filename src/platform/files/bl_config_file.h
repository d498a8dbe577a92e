// BlConfigFile holds a "key = value" text file as an ordered in-memory map,
// answers typed look-ups, and rewrites the whole file from the map.
//
// Thread-safety: loading, rewriting, look-ups and SetKeyValue of one object
// serialise on its mutex. InitConfig sets the path and is called before the
// object is shared. Objects over the same file do not coordinate.

#ifndef TREMLOW_PLATFORM_FILES_BL_CONFIG_FILE_H_
#define TREMLOW_PLATFORM_FILES_BL_CONFIG_FILE_H_

#include <map>
#include <string>

#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bl {

using BlKVMap = std::map<std::string, std::string>;

enum UpdateMethod {
  UM_UNKOWN = 0,
  UM_READ = 1,   // reload from the file
  UM_WRITE = 2,  // rewrite the file
};

class BlConfigFile {
 public:
  BlConfigFile();
  virtual ~BlConfigFile();

  BlConfigFile(const BlConfigFile&) = delete;
  BlConfigFile& operator=(const BlConfigFile&) = delete;

  // path: a C string, or null for "./conf/config.xml".
  bool InitConfig(void* path);
  bool UnInitConfig(void* unused);

  bool GetValueAsString(const std::string& key, std::string* value)
      EXCLUDES(_mutex);
  // Instances: int, unsigned int, long, unsigned long long.
  template <typename T>
  bool GetValueAsNum(const std::string& key, T* value) EXCLUDES(_mutex);
  bool SetKeyValue(const std::string& key, const std::string& value)
      EXCLUDES(_mutex);
  // UM_READ reloads; every other value rewrites.
  bool UpdateConfig(int method);

  std::string GetConfigPath() const { return _config_path; }

 private:
  bool InitFromConfig() EXCLUDES(_mutex);
  bool WriteToConfig() EXCLUDES(_mutex);
  std::string GetDefaultPath();
  static std::string LTrim(const std::string& text);
  static std::string RTrim(const std::string& text);
  static std::string Trim(const std::string& text);

  BlMutex _mutex;
  BlKVMap _kv_map GUARDED_BY(_mutex);
  std::string _config_path;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_FILES_BL_CONFIG_FILE_H_
