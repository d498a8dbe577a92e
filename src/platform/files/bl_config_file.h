// BlConfigFile holds a "key = value" text file as an ordered in-memory map,
// answers typed look-ups, and rewrites the whole file from the map.
//
// A line of the file holds at most kBlConfigMaxLine characters (the reader's
// limit, which other readers of these files may share). The writing side
// keeps to it: a pair is written as "key = value", or as "key=value" when
// only that fits; SetKeyValue refuses a value whose line would be longer
// even so, and the rewrite refuses to write a file that would not read back
// as the map holds it.
//
// Thread-safety: loading, rewriting, look-ups and SetKeyValue of one object
// serialise on its mutex. InitConfig sets the path and is called before the
// object is shared. Objects over the same file do not coordinate.

#ifndef TREMLOW_PLATFORM_FILES_BL_CONFIG_FILE_H_
#define TREMLOW_PLATFORM_FILES_BL_CONFIG_FILE_H_

#include <cstddef>
#include <map>
#include <string>

#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bl {

using BlKVMap = std::map<std::string, std::string>;

// Longest line the reader keeps, the line feed not counted; a longer line is
// not read.
constexpr size_t kBlConfigMaxLine = 511;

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
  // Sets key to value in memory. False, with the key keeping what it had and
  // only the key's name logged (never the value), when the line
  // key + "=" + value would be longer than kBlConfigMaxLine.
  bool SetKeyValue(const std::string& key, const std::string& value)
      EXCLUDES(_mutex);
  // UM_READ reloads; every other value rewrites. The rewrite gives false and
  // leaves the file as it was when a pair would not read back the same: its
  // line too long even as "key=value", a line feed in the key or the value,
  // an "=" in the key, or a key that begins or ends with a blank, tab,
  // carriage return or line feed.
  bool UpdateConfig(int method);

  // Whether key + "=" + value, the shortest line the rewrite writes, keeps
  // within kBlConfigMaxLine.
  static bool LineFits(const std::string& key, const std::string& value);
  // Whether the pair, written as a line, reads back as the same key with a
  // value that reads the same.
  static bool ReadsBack(const std::string& key, const std::string& value);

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
