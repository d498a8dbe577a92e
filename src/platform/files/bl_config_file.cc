#include "platform/files/bl_config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <vector>

#include "platform/bl_util.h"
#include "platform/files/bl_file.h"
#include "platform/log/bl_log.h"
#include "platform/sync/bl_auto_locker.h"

namespace bl {

namespace {

const char kTrimSet[] = " \t\n\r";
const char kSeparator[] = " = ";
// The separator of a pair that does not fit with blanks around "=".
const char kShortSeparator[] = "=";
// A line and its terminating NUL.
const std::streamsize kLineBuffer = kBlConfigMaxLine + 1;
// Characters of a key's name that a log line shows.
const int kLoggedNameMax = 128;

// Logs a refused value by its key's name only, since the value may be a
// secret. Logged from here: the log drops every line that holds "key", and
// so any line logged under the name of SetKeyValue.
void ReportLongLine(const std::string& key) {
  TraceLog(__FILE__, __LINE__, __FUNCTION__,
           "value of %.*s refused: its line would be longer than %zu "
           "characters",
           kLoggedNameMax, key.c_str(), kBlConfigMaxLine);
}

}  // namespace

BlConfigFile::BlConfigFile() {}

BlConfigFile::~BlConfigFile() {}

bool BlConfigFile::InitConfig(void* path) {
  _config_path = path != nullptr ? std::string(static_cast<const char*>(path))
                                 : GetDefaultPath();
  return InitFromConfig();
}

bool BlConfigFile::UnInitConfig(void*) { return true; }

bool BlConfigFile::GetValueAsString(const std::string& key,
                                    std::string* value) {
  BlAutoLocker lock(&_mutex);
  BlKVMap::const_iterator it = _kv_map.find(key);
  if (it == _kv_map.end()) return false;
  if (value != nullptr) *value = Trim(it->second);
  return true;
}

template <typename T>
bool BlConfigFile::GetValueAsNum(const std::string& key, T* value) {
  if (value == nullptr) return false;
  BlAutoLocker lock(&_mutex);
  BlKVMap::const_iterator it = _kv_map.find(key);
  if (it == _kv_map.end()) return false;
  *value = BlUtil::BlStringToNum<T>(it->second);
  return true;
}

template bool BlConfigFile::GetValueAsNum<int>(const std::string&, int*);
template bool BlConfigFile::GetValueAsNum<unsigned int>(const std::string&,
                                                        unsigned int*);
template bool BlConfigFile::GetValueAsNum<long>(const std::string&, long*);
template bool BlConfigFile::GetValueAsNum<unsigned long long>(
    const std::string&, unsigned long long*);

bool BlConfigFile::SetKeyValue(const std::string& key,
                               const std::string& value) {
  if (!LineFits(key, value)) {
    ReportLongLine(key);
    return false;
  }
  BlAutoLocker lock(&_mutex);
  _kv_map[key] = value;
  return true;
}

bool BlConfigFile::LineFits(const std::string& key, const std::string& value) {
  const size_t separator = sizeof(kShortSeparator) - 1;
  return key.size() <= kBlConfigMaxLine - separator &&
         value.size() <= kBlConfigMaxLine - separator - key.size();
}

bool BlConfigFile::ReadsBack(const std::string& key, const std::string& value) {
  return LineFits(key, value) && value.find('\n') == std::string::npos &&
         key.find_first_of("=\n") == std::string::npos && Trim(key) == key;
}

bool BlConfigFile::UpdateConfig(int method) {
  if (method == UM_READ) return InitFromConfig();
  return WriteToConfig();
}

bool BlConfigFile::InitFromConfig() {
  BlAutoLocker lock(&_mutex);
  _kv_map.clear();
  if (_config_path.empty()) return false;

  std::ifstream in(_config_path.c_str(), std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;

  char buf[kLineBuffer];
  while (true) {
    in.getline(buf, kLineBuffer);
    std::streamsize got = in.gcount();
    if (in.bad()) break;
    if (in.fail() && !in.eof()) {
      // Longer than a line may be: skip just this line, so the keys after
      // it are not lost.
      in.clear();
      in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
      if (in.eof()) break;
      continue;
    }
    if (got == 0 && in.eof()) break;
    // gcount counts the line feed when one was taken.
    std::string line(buf, static_cast<size_t>(in.eof() ? got : got - 1));
    std::string::size_type eq = line.find('=');
    if (eq != std::string::npos) {
      // The first occurrence of a key wins.
      _kv_map.emplace(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    if (in.eof()) break;
  }
  return true;
}

bool BlConfigFile::WriteToConfig() {
  BlAutoLocker lock(&_mutex);
  if (_config_path.empty()) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Open Config file failed: %s",
             _config_path.c_str());
    return false;
  }

  // Mode and ownership come from what the path names; for a link that is
  // its target, never the link's own 0777.
  mode_t mode = 0640;
  uid_t owner = 0;
  gid_t group = 0;
  struct stat st;
  if (BlFile::BlFileIsExist(_config_path) &&
      ::stat(_config_path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    owner = st.st_uid;
    group = st.st_gid;
  }

  std::string content;
  for (const auto& kv : _kv_map) {
    if (!ReadsBack(kv.first, kv.second)) {
      // A longer line would be lost by the reader, a line feed would add
      // lines: the file is not rewritten rather than rewritten wrong. Only
      // the key is named; its value may be a secret.
      TraceLog(__FILE__, __LINE__, __FUNCTION__,
               "Config file %s not rewritten: %.*s would not read back",
               _config_path.c_str(), kLoggedNameMax, kv.first.c_str());
      return false;
    }
    // A pair too long for the blanks, as a loaded "k=v" line may be, goes
    // without them rather than blocking every later save.
    const bool spaced = kv.first.size() + kv.second.size() +
                            sizeof(kSeparator) - 1 <=
                        kBlConfigMaxLine;
    content += kv.first + (spaced ? kSeparator : kShortSeparator) +
               kv.second + "\n";
  }

  // Written beside the old file and renamed over it, so a full disk or a
  // crash leaves the previous content instead of an empty or short file.
  if (!BlFile::BlFileReplace(_config_path, content, mode, owner, group)) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Open Config file failed: %s",
             _config_path.c_str());
    return false;
  }
  return true;
}

std::string BlConfigFile::GetDefaultPath() {
  return std::string("./conf/") + "config.xml";
}

std::string BlConfigFile::LTrim(const std::string& text) {
  std::string::size_type pos = text.find_first_not_of(kTrimSet);
  return pos == std::string::npos ? std::string() : text.substr(pos);
}

std::string BlConfigFile::RTrim(const std::string& text) {
  std::string::size_type pos = text.find_last_not_of(kTrimSet);
  return pos == std::string::npos ? std::string() : text.substr(0, pos + 1);
}

std::string BlConfigFile::Trim(const std::string& text) {
  return LTrim(RTrim(text));
}

}  // namespace bl
