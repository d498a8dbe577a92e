#include "service/nv_agent_config.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/bl_util.h"
#include "platform/files/bl_data_file.h"
#include "platform/files/bl_directory.h"
#include "platform/files/bl_file.h"
#include "platform/log/bl_log.h"
#include "service/nv_config_rules.h"

const char kNvAgentConfFile[] = "/etc/nv_agent/cd_agent.conf";
const char kNvHostidFile[] = "/etc/opt/velmora/hostid";

namespace {

// Bytes of the host id file that are read.
const int64_t kHostidMax = 32;

}  // namespace

NvSysConfig::NvSysConfig() : NvSysConfig(bl::BlDirectory::BlDirGetCurrent()) {}

NvSysConfig::NvSysConfig(const std::string& exe_dir,
                         const std::string& config_file,
                         const std::string& hostid_file)
    : _exe_dir(exe_dir), _conf_file(config_file), _hostid_file(hostid_file) {
  // A missing file leaves every key at its default.
  InitConfig(const_cast<char*>(_conf_file.c_str()));
}

NvSysConfig::~NvSysConfig() { UnInitConfig(nullptr); }

std::string NvSysConfig::GetServerIP() {
  return nv_config::Text(this, "ServerIP");
}

std::string NvSysConfig::GetUserName() {
  return nv_config::Text(this, "UserName");
}

std::string NvSysConfig::GetClientName() {
  return nv_config::Text(this, "ClientName");
}

std::string NvSysConfig::GetClientUUID() {
  std::string uuid = nv_config::Text(this, "ClientUuid");
  if (!uuid.empty()) return uuid;
  uuid = GetHostid();
  return uuid.substr(0, uuid.find_first_of("\r\n"));
}

std::string NvSysConfig::GetAPIKey() { return nv_config::Text(this, "ApiKey"); }

std::string NvSysConfig::GetControlIP() {
  return nv_config::Text(this, "ControlIP");
}

std::string NvSysConfig::GetDataIP() { return nv_config::Text(this, "DataIP"); }

int NvSysConfig::GetClientType() {
  return nv_config::NumOr(this, "ClientType", 1);
}

bool NvSysConfig::IsSafeEnabled() {
  return nv_config::NumIfPresent(this, "SafeEnable", 0) != 0;
}

bool NvSysConfig::IsCryptoEnabled() {
  return nv_config::NumIfPresent(this, "EnableCrypto", 1) == 1;
}

void NvSysConfig::SetServerIP(const std::string& ip) {
  nv_config::SetOneLine(this, "ServerIP", ip);
}

void NvSysConfig::SetServerPort(int port) {
  SetKeyValue("ServerPort", bl::BlUtil::BlNumToString(port));
}

void NvSysConfig::SetUserName(const std::string& name) {
  nv_config::SetOneLine(this, "UserName", name);
}

void NvSysConfig::SetClientName(const std::string& name) {
  nv_config::SetOneLine(this, "ClientName", name);
}

void NvSysConfig::SetAPIKey(const std::string& key) {
  nv_config::SetOneLine(this, "ApiKey", key);
}

void NvSysConfig::SetControlIP(const std::string& ip) {
  nv_config::SetOneLine(this, "ControlIP", ip);
}

void NvSysConfig::SetDataIP(const std::string& ip) {
  nv_config::SetOneLine(this, "DataIP", ip);
}

void NvSysConfig::SetCryptoEnabled(bool enabled) {
  SetKeyValue("EnableCrypto", nv_config::BoolText(enabled));
}

void NvSysConfig::SetLogPath(const std::string& path) {
  nv_config::SetOneLine(this, "LogPath", path);
}

bool NvSysConfig::SetClientUuid(const std::string& uuid) {
  // Emptied only once the host id holds the uuid, or an old host id would
  // become the client's identity. SetHostid logs its own failure.
  if (!SetHostid(uuid)) return false;
  SetKeyValue("ClientUuid", std::string());
  return true;
}

void NvSysConfig::SaveConfig() {
  if (!UpdateConfig(bl::UM_WRITE)) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "save config file failed");
  }
}

std::string NvSysConfig::GetInstallPath() {
  return bl::BlDirectory::BlAppendBackSlash(_exe_dir);
}

std::string NvSysConfig::GetConfigPath() {
  return "/etc/" + _GetRelativePath();
}

std::string NvSysConfig::GetLogPath() {
  std::string relative = _GetRelativePath();
  // The agent logs beside the vendor's other modules.
  if (relative.find("nv_agent") != std::string::npos) relative = "velmora/";
  return "/var/log/" + relative;
}

std::string NvSysConfig::GetClientVerion() { return "7.2.1103.104"; }

std::string NvSysConfig::GetHostidPath() {
  std::string dir = bl::BlDirectory::BlGetParentPath(_hostid_file);
  if (!dir.empty() && !bl::BlDirectory::BlDirIsExist(dir)) {
    bl::BlDirectory::BlDirCreate(dir);
  }
  return _hostid_file;
}

std::string NvSysConfig::GetHostid() {
  std::string path = GetHostidPath();
  if (!bl::BlFile::BlFileIsExist(path)) return std::string();
  // Read-only, so a reader that may only read the file still gets the id.
  bl::BlDataFile file;
  char buf[kHostidMax + 1];
  memset(buf, 0, sizeof(buf));
  int64_t got = 0;
  if (!file.Open(path, true, false, false) ||
      !file.Read(buf, 0, kHostidMax, &got) || got <= 0) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "get hostid failed");
    return std::string();
  }
  file.Close();
  return std::string(buf);
}

bool NvSysConfig::SetHostid(const std::string& hostid) {
  // A link stays a link: the file it names is replaced, in that file's own
  // directory.
  std::string path = bl::BlFile::BlFileResolveLink(GetHostidPath());
  // Replaced whole through a renamed file beside it: a crash or a full disk
  // leaves the old id, never an empty or mixed one. Mode, owner and group
  // stay whatever they are; a replacement that cannot keep them is not made.
  struct stat st;
  bool ok = !path.empty();
  if (ok && ::lstat(path.c_str(), &st) == 0) {
    ok = bl::BlFile::BlFileReplaceAs(path, hostid, st.st_mode & 07777,
                                     st.st_uid, st.st_gid);
  } else if (ok) {
    ok = bl::BlFile::BlFileReplace(path, hostid, 0640, 0, 0);  // a new file
  }
  if (!ok) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "set hostid failed, hostid=%s",
             hostid.c_str());
    return false;
  }
  return true;
}

bool NvSysConfig::ResetClientInfo() {
  std::string hostid_path = GetHostidPath();
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "hostid_file_path:%s",
           hostid_path.c_str());
  bl::BlFile::BlFileDelete(hostid_path);
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "file_path:%s",
           _conf_file.c_str());
  bl::BlFile::BlFileDelete(_conf_file);
  return true;
}

std::string NvSysConfig::_GetRelativePath() {
  return nv_config::RelativeInstallPath(GetInstallPath());
}

std::string NvSysConfig::_GetCommonRootPath() {
  return bl::BlDirectory::BlGetParentPath(
      bl::BlDirectory::BlGetParentPath(GetInstallPath()));
}
