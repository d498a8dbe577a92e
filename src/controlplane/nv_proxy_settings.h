// Where the daemon clients find the server configuration.
//
// The clients build an NvServerConfig from the running program's directory;
// SetConfigFile points every later client of the process at another file
// instead (tests use fixture files).
//
// Thread-safety: SetConfigFile and OpenServerConfig may be called from any
// thread; an opened configuration belongs to its caller.
#ifndef TREMLOW_CONTROLPLANE_NV_PROXY_SETTINGS_H_
#define TREMLOW_CONTROLPLANE_NV_PROXY_SETTINGS_H_

#include <memory>
#include <string>

#include "service/nv_server_config.h"

namespace nv_proxy_settings {

// An empty path goes back to the program's own configuration file.
void SetConfigFile(const std::string& path);
std::unique_ptr<NvServerConfig> OpenServerConfig();

}  // namespace nv_proxy_settings

#endif  // TREMLOW_CONTROLPLANE_NV_PROXY_SETTINGS_H_
