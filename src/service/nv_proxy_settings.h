// Where the daemon clients find the server configuration, and the keys they
// read from it.
//
// The clients build an NvServerConfig from the running program's directory;
// SetConfigFile points every later client of the process at another file
// instead (tests use fixture files). The readers below follow the keys'
// reading rules and defaults of the server configuration.
//
// Thread-safety: SetConfigFile and OpenServerConfig may be called from any
// thread; an opened configuration belongs to its caller.
#ifndef TREMLOW_SERVICE_NV_PROXY_SETTINGS_H_
#define TREMLOW_SERVICE_NV_PROXY_SETTINGS_H_

#include <memory>
#include <string>

#include "service/nv_server_config.h"

namespace nv_proxy_settings {

// An empty path goes back to the program's own configuration file.
void SetConfigFile(const std::string& path);
std::unique_ptr<NvServerConfig> OpenServerConfig();

// Control daemon: "control_server_ip" (default "0.0.0.0"), "https" (false),
// "backupd_port" (50305), "http_timeout" (120 seconds).
std::string ControlServerIP(NvServerConfig& config);
bool HttpsEnable(NvServerConfig& config);
int BackupdPort(NvServerConfig& config);
int HttpTimeout(NvServerConfig& config);
// Storage daemon: "server_ip" ("0.0.0.0"), "server_ipv6" ("::"),
// "enable_ipv6" (true only for 1), "check_storaged" (true),
// "storaged_port" (50306).
std::string ServerIP(NvServerConfig& config);
std::string ServerIPv6(NvServerConfig& config);
bool EnableIPv6(NvServerConfig& config);
bool CheckStoraged(NvServerConfig& config);
int StoragedPort(NvServerConfig& config);

}  // namespace nv_proxy_settings

#endif  // TREMLOW_SERVICE_NV_PROXY_SETTINGS_H_
