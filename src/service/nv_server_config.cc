#include "service/nv_server_config.h"

#include <cstdio>

#include "platform/bl_util.h"
#include "platform/crypto/bl_aes.h"
#include "platform/files/bl_directory.h"
#include "platform/files/bl_file.h"
#include "platform/log/bl_log.h"
#include "platform/net/bl_network.h"
#include "service/nv_config_rules.h"

const char kNvStoragedDefaultsDir[] = "/etc/default/";

namespace {

const char kAnyAddress[] = "0.0.0.0";
const char kVmSockDir[] = "/var/lib/norvane_vmserver/";

struct VmSock {
  const char* key;   // null: the sub-type has no server
  const char* name;  // the default socket is "<name>_serverd.sock"
};

// Sub-types 1 to 28, in order.
const VmSock kVmSocks[] = {
    {"vm_vmware_sock_path", "vmware"},
    {"vm_xen_sock_path", "xen"},
    {"vm_kvm_sock_path", "kvm"},
    {"vm_hyperv_sock_path", "hyperv"},
    {"vm_citrix_sock_path", "citrix"},
    {"vm_fusionsphere_sock_path", "fusionsphere"},
    {"vm_h3c_sock_path", "h3c"},
    {"vm_openstack_sock_path", "openstack"},  // 8
    {"vm_cnware_sock_path", "cnware"},
    {"vm_fusioncloud_sock_path", "fusioncloud"},
    {"rhev_sock_path", "rhev"},  // 11
    {"vm_tstack_sock_path", "tstack"},
    {"vm_openstack_sock_path", "openstack"},  // 13
    {"vm_openstack_sock_path", "openstack"},  // 14
    {"zstack_sock_path", "zstack"},  // 15
    {"incloudsphere_sock_path", "incloudsphere"},
    {"rhev_sock_path", "rhev"},  // 17
    {"vm_openstack_sock_path", "openstack"},  // 18
    {"smartx_sock_path", "smartx"},
    {"zstack_sock_path", "zstack"},  // 20
    {"zstack_sock_path", "zstack"},  // 21
    {"zstack_sock_path", "zstack"},  // 22
    {nullptr, nullptr},  // 23
    {"vm_yunion_sock_path", "yunion"},
    {"vm_cnware_kvm_sock_path", "cnware_kvm"},
    {"bingocloud_sock_path", "bingocloud"},
    {"vm_openstack_sock_path", "openstack"},  // 27
    // The key lacks the "g" that the file name has; both are in use.
    {"sanfor_scp_sock_path", "sangfor_scp"},  // 28
};
const int kVmSubTypes = static_cast<int>(sizeof(kVmSocks) / sizeof(kVmSocks[0]));
static_assert(sizeof(kVmSocks) / sizeof(kVmSocks[0]) == 28, "sub-types 1 to 28");

// One pair of matching shell quotes around the whole value is dropped.
std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
      value.back() == value[0]) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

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
                               const std::string& config_file,
                               const std::string& defaults_dir)
    : _exe_dir(exe_dir),
      _defaults_dir(bl::BlDirectory::BlAppendBackSlash(defaults_dir)) {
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
  return nv_config::Text(this, "user_group");
}

std::string NvServerConfig::GetServerIP() {
  std::string ip = nv_config::Text(this, "server_ip");
  return ip.empty() ? GetBackupdIP() : ip;
}

std::string NvServerConfig::GetServerIPv6() {
  return nv_config::TextOr(this, "server_ipv6", "::");
}

bool NvServerConfig::IsEnableIPv6() {
  return nv_config::NumIfPresent(this, "enable_ipv6", 0) == 1;
}

std::string NvServerConfig::GetControlServerIP() {
  return nv_config::TextOr(this, "control_server_ip", kAnyAddress);
}

std::string NvServerConfig::GetControlServerUnixSocketPath() {
  return nv_config::TextOr(
      this, "control_server_socket_file",
      "/opt/velmora/norvane_controlserver/controlserverd.sock");
}

int NvServerConfig::GetControlServerPort() {
  return nv_config::Positive(this, "control_server_port", 9003);
}

int NvServerConfig::GetPlatServerPort() {
  return nv_config::Positive(this, "plat_server_port", 9527);
}

int NvServerConfig::GetVmServerPort() {
  return nv_config::Positive(this, "vm_server_port", 52222);
}

int NvServerConfig::GetOsControlServerPort() {
  return nv_config::Positive(this, "os_control_server_port", 53888);
}

int NvServerConfig::GetOsDataServerPort() {
  return nv_config::Positive(this, "os_data_server_port", 53666);
}

int NvServerConfig::GetHaServerPort() {
  return nv_config::Positive(this, "ha_server_port", 8890);
}

int NvServerConfig::GetCdpControlServerPort() {
  return nv_config::Positive(this, "cdp_control_server_port", 9001);
}

int NvServerConfig::GetCdpDataServerPort() {
  return nv_config::Positive(this, "cdp_data_server_port", 9002);
}

int NvServerConfig::GetBackupdPort() {
  return nv_config::NumOr(this, "backupd_port", 50305);
}

int NvServerConfig::GetStoragedPort() {
  return nv_config::NumOr(this, "storaged_port", 50306);
}

int NvServerConfig::GetHttpTimtout() {
  return nv_config::NumOr(this, "http_timeout", 120);
}

int NvServerConfig::GetDedupUpdateTime() {
  return nv_config::NumOr(this, "dedup_update_time", 43200);
}

int NvServerConfig::GetLogReserveDays() {
  return nv_config::NumIfPresent(this, "log_reserve_days", 10);
}

int NvServerConfig::GetLogLevel() {
  return nv_config::NumOr(this, "log_level", 1);
}

std::string NvServerConfig::GetStoragePathOld() {
  return nv_config::Text(this, "storage_path_old");
}

std::string NvServerConfig::GetDedupPath() {
  return nv_config::Text(this, "dedup_path");
}

std::string NvServerConfig::GetSocketGid() {
  return nv_config::Text(this, "socket_gid");
}

bool NvServerConfig::CheckStoraged() {
  return nv_config::Bool(this, "check_storaged", true);
}

bool NvServerConfig::CheckVmEnableUnixSocket() {
  return nv_config::NumIfPresent(this, "vm_enable_unix_socket", 1) > 0;
}

bool NvServerConfig::IsCryptoEnabled() {
  return nv_config::NumIfPresent(this, "enable_crypto", 1) == 1;
}

bool NvServerConfig::IsStrategyEnabled() {
  return nv_config::NumIfPresent(this, "enable_strategy", 0) == 1;
}

bool NvServerConfig::IsHttpsEnable() {
  return nv_config::Bool(this, "https", false);
}

bl::secure_string NvServerConfig::GetDbUserName() {
  return _GetCredential("db_username");
}

bl::secure_string NvServerConfig::GetDbPassword() {
  return _GetCredential("db_password");
}

std::string NvServerConfig::GetDbName() {
  return nv_config::TextOr(this, "db_name", "nv_db");
}

int NvServerConfig::GetDbPort() {
  return nv_config::Positive(this, "db_port", 3306);
}

void NvServerConfig::SetServerIP(const std::string& ip) {
  nv_config::SetOneLine(
      this, bl::BlNetwork::IsIPv6(ip) ? "server_ipv6" : "server_ip", ip);
}

void NvServerConfig::SetServerIPV6(const std::string& ip) {
  nv_config::SetOneLine(this, "server_ipv6", ip);
}

void NvServerConfig::SetStorageServerIP(const std::string& ip) {
  nv_config::SetOneLine(this, "storage_server_ip", ip);
}

void NvServerConfig::SetControlServerIP(const std::string& ip) {
  nv_config::SetOneLine(this, "control_server_ip", ip);
}

void NvServerConfig::SetLogReserveDays(int days) {
  SetKeyValue("log_reserve_days", bl::BlUtil::BlNumToString(days));
}

void NvServerConfig::SetDedupPath(const std::string& path) {
  nv_config::SetOneLine(this, "dedup_path", path);
}

void NvServerConfig::SetStoragePath(const std::string& path) {
  nv_config::SetOneLine(this, "storage_path", path);
}

void NvServerConfig::SetLogPath(const std::string& path) {
  nv_config::SetOneLine(this, "log_path", path);
}

void NvServerConfig::SetCheckStoraged(bool check) {
  SetKeyValue("check_storaged", nv_config::BoolText(check));
}

void NvServerConfig::SetCryptoEnabled(bool enabled) {
  SetKeyValue("enable_crypto", nv_config::BoolText(enabled));
}

void NvServerConfig::SetHttpsEnable(bool enabled) {
  SetKeyValue("https", nv_config::BoolText(enabled));
}

bool NvServerConfig::SetDbUserName(const bl::secure_string& user) {
  return _SetCredential("db_username", user);
}

bool NvServerConfig::SetDbPassword(const bl::secure_string& password) {
  return _SetCredential("db_password", password);
}

bool NvServerConfig::SaveConfig() {
  if (!UpdateConfig(bl::UM_WRITE)) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "save config file failed");
    return false;
  }
  return true;
}

std::string NvServerConfig::GetVmSockPath(int sub_type) {
  if (sub_type < 1 || sub_type > kVmSubTypes) return std::string();
  const VmSock& sock = kVmSocks[sub_type - 1];
  if (sock.key == nullptr) return std::string();
  return nv_config::TextOr(
      this, sock.key,
      std::string(kVmSockDir) + sock.name + "_serverd.sock");
}

std::string NvServerConfig::GetVmServiceName(int sub_type) {
  std::string name = bl::BlDirectory::BlGetCurrentPath(GetVmSockPath(sub_type));
  return name.substr(0, name.find('.'));
}

std::string NvServerConfig::GetBackupdIP() {
  std::string product;
  GetProductInfo(nullptr, &product, nullptr);
  if (product == "norvane") product = "norvane3";
  std::string file = _defaults_dir + product + "-storaged";
  if (!bl::BlFile::BlFileIsExist(file)) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "BlFileIsExist failed:%s",
             file.c_str());
    return kAnyAddress;
  }
  bl::BlConfigFile defaults;
  if (!defaults.InitConfig(const_cast<char*>(file.c_str()))) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "InitConfig failed:%s",
             file.c_str());
    return kAnyAddress;
  }
  // Shell files quote their values; the quotes are no part of the address.
  std::string ip = Unquote(nv_config::Text(&defaults, "BACKUPD_HOST"));
  return ip.empty() ? kAnyAddress : ip;
}

bool NvServerConfig::_SetCredential(const std::string& key,
                                    const bl::secure_string& value) {
  std::string envelope = bl::BlAES().Encrypt(value);
  if (envelope.empty()) return false;
  // Long envelopes come in 64-column lines; a "key = value" file keeps only
  // the first of them, so the value is stored on one line.
  std::string one_line;
  one_line.reserve(envelope.size());
  for (char c : envelope) {
    if (c != '\n' && c != '\r') one_line.push_back(c);
  }
  // Refused, the key keeping its value and only its name logged, when the
  // line would be longer than a line of the file may be (plaintexts of 352
  // bytes or more).
  return SetKeyValue(key, one_line);
}

bl::secure_string NvServerConfig::_GetCredential(const std::string& key) {
  // The envelope is read on one line or in 64-column lines alike.
  std::string envelope = nv_config::Text(this, key);
  if (envelope.empty()) return bl::secure_string();
  return bl::BlAES().Decrypt(envelope);
}

std::string NvServerConfig::_GetRelativePath() {
  return nv_config::RelativeInstallPath(GetInstallPath(0));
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
