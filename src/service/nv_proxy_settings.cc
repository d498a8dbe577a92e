#include "service/nv_proxy_settings.h"

#include <mutex>

#include "platform/bl_directory.h"
#include "platform/bl_util.h"

namespace nv_proxy_settings {

namespace {

std::mutex g_mu;
std::string g_config_file;  // guarded by g_mu

// Missing or empty: the default.
std::string Text(NvServerConfig& c, const char* key, const char* def) {
  std::string v;
  if (!c.GetValueAsString(key, &v) || v.empty()) return def;
  return v;
}

int Number(NvServerConfig& c, const char* key, int def) {
  std::string v;
  if (!c.GetValueAsString(key, &v) || v.empty()) return def;
  return bl::BlUtil::BlStringToNum<int>(v);
}

// A boolean written as a number; a text without one is false.
bool Flag(NvServerConfig& c, const char* key, bool def) {
  std::string v;
  if (!c.GetValueAsString(key, &v) || v.empty()) return def;
  return bl::BlUtil::BlStringToNum<int>(v) != 0;
}

}  // namespace

void SetConfigFile(const std::string& path) {
  std::lock_guard<std::mutex> l(g_mu);
  g_config_file = path;
}

std::unique_ptr<NvServerConfig> OpenServerConfig() {
  std::string path;
  {
    std::lock_guard<std::mutex> l(g_mu);
    path = g_config_file;
  }
  if (path.empty()) return std::unique_ptr<NvServerConfig>(new NvServerConfig());
  return std::unique_ptr<NvServerConfig>(new NvServerConfig(bl::BlDirectory::BlDirGetCurrent(), path));
}

std::string ControlServerIP(NvServerConfig& c) {
  return Text(c, "control_server_ip", "0.0.0.0");
}
bool HttpsEnable(NvServerConfig& c) { return Flag(c, "https", false); }
int BackupdPort(NvServerConfig& c) { return Number(c, "backupd_port", 50305); }
int HttpTimeout(NvServerConfig& c) { return Number(c, "http_timeout", 120); }
std::string ServerIP(NvServerConfig& c) { return Text(c, "server_ip", "0.0.0.0"); }
std::string ServerIPv6(NvServerConfig& c) { return Text(c, "server_ipv6", "::"); }
bool EnableIPv6(NvServerConfig& c) {
  std::string v;
  if (!c.GetValueAsString("enable_ipv6", &v)) return false;
  return bl::BlUtil::BlStringToNum<int>(v) == 1;
}
bool CheckStoraged(NvServerConfig& c) { return Flag(c, "check_storaged", true); }
int StoragedPort(NvServerConfig& c) { return Number(c, "storaged_port", 50306); }

}  // namespace nv_proxy_settings
