#include "controlplane/nv_proxy_settings.h"

#include "platform/files/bl_directory.h"
#include "platform/sync/bl_auto_locker.h"
#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace nv_proxy_settings {

namespace {

struct Settings {
  bl::BlMutex mu;
  std::string config_file GUARDED_BY(mu);
};

// Never destroyed: a client thread may still read it while the process
// exits.
Settings& TheSettings() {
  static Settings* settings = new Settings();
  return *settings;
}

}  // namespace

void SetConfigFile(const std::string& path) {
  Settings& s = TheSettings();
  bl::BlAutoLocker l(&s.mu);
  s.config_file = path;
}

std::unique_ptr<NvServerConfig> OpenServerConfig() {
  std::string path;
  {
    Settings& s = TheSettings();
    bl::BlAutoLocker l(&s.mu);
    path = s.config_file;
  }
  if (path.empty()) return std::unique_ptr<NvServerConfig>(new NvServerConfig());
  return std::unique_ptr<NvServerConfig>(
      new NvServerConfig(bl::BlDirectory::BlDirGetCurrent(), path));
}

}  // namespace nv_proxy_settings
