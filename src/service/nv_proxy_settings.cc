#include "service/nv_proxy_settings.h"

#include <mutex>

#include "platform/bl_directory.h"

namespace nv_proxy_settings {

namespace {

std::mutex g_mu;
std::string g_config_file;  // guarded by g_mu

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
  return std::unique_ptr<NvServerConfig>(
      new NvServerConfig(bl::BlDirectory::BlDirGetCurrent(), path));
}

}  // namespace nv_proxy_settings
