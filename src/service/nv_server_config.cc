#include "service/nv_server_config.h"

#include <cstdio>

#include "platform/bl_directory.h"

std::string NvServerConfig::_local_storage_path;
std::string NvServerConfig::_server_uuid;

std::string NvGetModuleName(int module) {
  switch (module) {
    case 1: return "controlserver";
    case 2: return "storageserver";
    case 3: return "monitorserver";
    case 4: return "webserver";
    case 5: return "fileagent";
    case 7: return "dbagent";
    case 11: return "dataserver";
    // One agent serves all four of these.
    case 6:
    case 8:
    case 9:
    case 10: return "vmagent";
    default: return "Unknown";
  }
}

NvServerConfig::NvServerConfig()
    : NvServerConfig(bl::BlDirectory::BlDirGetCurrent()) {}

NvServerConfig::NvServerConfig(const std::string& exe_dir,
                               const std::string& config_file)
    : _exe_dir(exe_dir) {
  std::string path = config_file.empty() ? GetConfigFilePath() : config_file;
  // A missing or unreadable file leaves every key at its default.
  InitConfig(const_cast<char*>(path.c_str()));
}

NvServerConfig::~NvServerConfig() { UnInitConfig(nullptr); }

std::string NvServerConfig::GetInstallPath(int module) {
  return _GetModulePath(bl::BlDirectory::BlAppendBackSlash(_exe_dir), module);
}

std::string NvServerConfig::GetLogPath(int module) {
  return _GetModulePath("/var/log/" + _GetRelativePath(), module);
}

std::string NvServerConfig::GetConfigPath(int module) {
  return _GetModulePath("/etc/opt/" + _GetRelativePath(), module);
}

std::string NvServerConfig::GetConfigFilePath() {
  return bl::BlDirectory::BlAppendBackSlash(
             bl::BlDirectory::BlGetParentPath(GetConfigPath(0))) +
         "cd_server.conf";
}

bool NvServerConfig::GetProductInfo(std::string* vendor, std::string* product,
                                    std::string* module) {
  std::string install = GetInstallPath(0);
  std::string last = bl::BlDirectory::BlGetCurrentPath(install);
  size_t at = last.find('_');
  if (at == std::string::npos) return false;
  if (product != nullptr) *product = last.substr(0, at);
  if (module != nullptr) *module = last.substr(at + 1);
  if (vendor != nullptr) {
    *vendor = bl::BlDirectory::BlGetCurrentPath(
        bl::BlDirectory::BlGetParentPath(install));
  }
  return true;
}

std::string NvServerConfig::GetModuleLibPath() {
  std::string vendor, product, module;
  GetProductInfo(&vendor, &product, &module);
  return "/opt/" + vendor + "/" + product + "_lib/" + module + "/";
}

std::string NvServerConfig::GetCommonLibPath() {
  std::string vendor, product;
  GetProductInfo(&vendor, &product, nullptr);
  return "/opt/" + vendor + "/" + product + "_lib/common/";
}

std::string NvServerConfig::GetUserGroup() {
  std::string value;
  if (!GetValueAsString("user_group", &value)) return std::string();
  return value;
}

std::string NvServerConfig::_GetRelativePath() {
  std::string install = GetInstallPath(0);
  size_t at = install.find("opt");
  // Past "opt" and the separator after it; "opt" may sit inside a longer
  // name, which is how existing installs are laid out.
  if (at == std::string::npos || at + 4 > install.size()) return std::string();
  return install.substr(at + 4);
}

std::string NvServerConfig::_GetDefaultLogPath() {
  return "/var/log/" + _GetRelativePath();
}

std::string NvServerConfig::_GetModulePath(const std::string& path,
                                           int module) {
  if (module == 0) return path;
  size_t at = path.rfind('_');
  if (at == std::string::npos) return std::string();
  return path.substr(0, at + 1) + NvGetModuleName(module) + "/";
}
