// The interface configuration files of the address management: appending a
// block for a new address and removing an address with its numbered mask
// and prefix keys. Values are matched as fixed whole text, never handed to
// a pattern language or a shell.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/files/bl_directory.h"
#include "platform/host/bl_network_mgt.h"
#include "platform/log/bl_log.h"

namespace bl {
const char kNetworkScriptsDir[] = "/etc/sysconfig/network-scripts/";
}  // namespace bl

namespace {

// Line, key and path buffers of the configuration block.
const size_t kLineBuffer = 256;

bool WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t w = write(fd, data.data() + off, data.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

bool ReadAll(const std::string& path, std::string* data) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data->clear();
  char buf[4096];
  ssize_t r;
  while ((r = read(fd, buf, sizeof(buf))) != 0) {
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      close(fd);
      return false;
    }
    data->append(buf, static_cast<size_t>(r));
  }
  close(fd);
  return true;
}

// Keeps the lines for which keep() is true; the file is replaced through a
// temporary file renamed over it, and left untouched when no line goes.
bool RewriteLines(const std::string& path,
                  const std::function<bool(const std::string&)>& keep) {
  std::string data;
  if (!ReadAll(path, &data)) {
    BL_TRACE("errno = %d\n", errno);
    return false;
  }
  std::string out;
  bool changed = false;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    const size_t next = end == std::string::npos ? data.size() : end + 1;
    if (end == std::string::npos) end = data.size();
    if (keep(data.substr(pos, end - pos))) {
      out.append(data, pos, next - pos);
    } else {
      changed = true;
    }
    pos = next;
  }
  if (!changed) return true;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  std::string tmpl = path + ".XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    BL_TRACE("errno = %d\n", errno);
    return false;
  }
  bool ok = fchmod(fd, st.st_mode & 07777) == 0 && WriteAll(fd, out) &&
            fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(name.data(), path.c_str()) != 0) {
    BL_TRACE("errno = %d\n", errno);
    unlink(name.data());
    return false;
  }
  return true;
}

std::string Trim(const std::string& s) {
  const char* ws = " \t\r";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Splits "KEY=value" into the key and its value without blanks or one pair
// of surrounding quotes; false for a line without "=".
bool SplitKeyValue(const std::string& line, std::string* key,
                   std::string* value) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  *key = Trim(line.substr(0, eq));
  std::string v = Trim(line.substr(eq + 1));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') &&
      v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  *value = v;
  return true;
}

// The index of a numbered key ("2" of IPADDR2, "" of IPADDR); false when key
// is not base followed by digits only.
bool KeyIndex(const std::string& key, const std::string& base,
              std::string* index) {
  if (key.compare(0, base.size(), base) != 0) return false;
  const std::string rest = key.substr(base.size());
  if (rest.find_first_not_of("0123456789") != std::string::npos) return false;
  *index = rest;
  return true;
}

bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

std::string CutAtLineBreak(const std::string& s) {
  return GetFrontStrByCondition(GetFrontStrByCondition(s, "\n"), "\r");
}

}  // namespace

std::string GetFrontStrByCondition(const std::string& source_str,
                                   const std::string& delete_condition) {
  if (delete_condition.empty()) return source_str;
  return source_str.substr(0, source_str.find(delete_condition));
}

bool AddIPInfoToFileForRH7(const std::string& ifname,
                           const std::string& IPaddr,
                           const std::string& IPmask,
                           const std::string& Gateway,
                           const std::string& config_dir) {
  if (ifname.empty() || ifname.find('/') != std::string::npos ||
      ifname == "." || ifname == "..") {
    BL_TRACE("bad interface name [%s]", ifname.c_str());
    return false;
  }
  if (HasLineBreak(ifname) || HasLineBreak(IPaddr) || HasLineBreak(IPmask) ||
      HasLineBreak(Gateway)) {
    BL_TRACE("a value holds a line break");
    return false;
  }
  if (!ParseIPv4(IPaddr, nullptr) || !ParseIPv4(IPmask, nullptr) ||
      (!Gateway.empty() && !ParseIPv4(Gateway, nullptr))) {
    BL_TRACE("inet_aton error! errno = %d\n", EINVAL);
    return false;
  }
  const std::string path =
      bl::BlDirectory::BlAppendBackSlash(config_dir) + "ifcfg-" + ifname;
  const std::string lines[] = {"DEVICE=" + ifname,  "NM_CONTROLLED=yes",
                               "ONBOOT=yes",        "IPV6INIT=yes",
                               "IPADDR=" + IPaddr,  "BOOTPROTO=static",
                               "NETMASK=" + IPmask, "GATEWAY=" + Gateway};
  std::string block;
  for (const std::string& l : lines) {
    // Line, newline and terminator must fit the line buffer.
    if (l.size() + 2 > kLineBuffer) {
      BL_TRACE("line too long for the configuration file");
      return false;
    }
    block += l + "\n";
  }
  if (path.size() + 1 > kLineBuffer) {
    BL_TRACE("path too long: %s", path.c_str());
    return false;
  }
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    BL_TRACE("errno = %d\n", errno);
    return false;
  }
  const bool written = WriteAll(fd, block);
  const int err = errno;
  if (close(fd) != 0 || !written) {
    BL_TRACE("errno = %d\n", written ? errno : err);
    return false;
  }
  return true;
}

bool DelIPInfoFromFileForRH7(const std::string& /*ifname*/,
                             const std::string& ip_addr,
                             const std::string& config_dir) {
  if (!bl::BlDirectory::BlDirIsExist(config_dir)) {
    BL_TRACE("the dir %s is not exist , so return ", config_dir.c_str());
    return true;
  }
  return DeleteNicIpaddrRecord(config_dir, ip_addr);
}

bool DeleteNicIpaddrRecord(const std::string& config_dir,
                           const std::string& ip_addr) {
  std::vector<std::string> files;
  if (!bl::BlDirectory::BlGetFileNameList(config_dir, files)) {
    BL_TRACE("get file nam list failed");
    return false;
  }
  for (const std::string& path : files) {
    const size_t slash = path.rfind('/');
    const std::string name =
        slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.find("ifcfg-") == std::string::npos) continue;
    if (!DelFileLineByCondition(path, ip_addr)) {
      BL_TRACE("delete record ip (%s) failed", ip_addr.c_str());
      return false;
    }
  }
  return true;
}

bool DelFileLineByCondition(const std::string& file_path,
                            const std::string& condition) {
  const std::string address = CutAtLineBreak(condition);
  if (address.empty()) return true;
  std::string data;
  if (!ReadAll(file_path, &data)) {
    BL_TRACE("errno = %d\n", errno);
    return false;
  }
  // First the indices under which the file holds the address.
  std::set<std::string> indices;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string key, value, index;
    if (SplitKeyValue(data.substr(pos, end - pos), &key, &value) &&
        KeyIndex(key, "IPADDR", &index) && value == address)
      indices.insert(index);
    pos = end + 1;
  }
  if (indices.empty()) return true;
  const bool ok = RewriteLines(file_path, [&](const std::string& line) {
    std::string key, value, index;
    if (!SplitKeyValue(line, &key, &value)) return true;
    if (KeyIndex(key, "IPADDR", &index))
      return !(value == address && indices.count(index) > 0);
    if (KeyIndex(key, "NETMASK", &index) || KeyIndex(key, "PREFIX", &index))
      return indices.count(index) == 0;
    return true;
  });
  if (!ok) BL_TRACE("delete [%s] line failed", address.c_str());
  return ok;
}

bool DeleteFileLineByCondition(const std::string& file_path,
                               const std::string& condition) {
  const std::string text = CutAtLineBreak(condition);
  // An empty condition would match every line.
  if (text.empty()) return false;
  const bool ok = RewriteLines(file_path, [&](const std::string& line) {
    return line.find(text) == std::string::npos;
  });
  if (!ok) BL_TRACE("delete [%s] line failed", text.c_str());
  return ok;
}
