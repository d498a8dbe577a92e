// NvServerConfig is the product's server-side configuration file
// ("cd_server.conf") together with the install, log and configuration
// directories that every module derives from the directory of its own
// executable.
//
// Build one on the stack where a value is needed: each object reads the file
// afresh and holds nothing open. An object belongs to one thread; distinct
// objects share only the two class-wide caches, which are not locked.
#ifndef TREMLOW_SERVICE_NV_SERVER_CONFIG_H_
#define TREMLOW_SERVICE_NV_SERVER_CONFIG_H_

#include <string>

#include "platform/bl_config_file.h"

// Directory name of a product module; 0 and unknown numbers give "Unknown".
std::string NvGetModuleName(int module);

class NvServerConfig : public bl::BlConfigFile {
 public:
  // Paths derive from the directory of "/proc/self/exe".
  NvServerConfig();
  // Paths derive from exe_dir instead (no trailing "/" needed). A non-empty
  // config_file is read in place of the derived configuration file.
  explicit NvServerConfig(const std::string& exe_dir,
                          const std::string& config_file = std::string());
  ~NvServerConfig() override;

  NvServerConfig(const NvServerConfig&) = delete;
  NvServerConfig& operator=(const NvServerConfig&) = delete;

  // Directories of a module, each with a trailing "/"; module 0 is the
  // running one. Empty for a module number when the install directory
  // holds no "_".
  std::string GetInstallPath(int module);
  std::string GetLogPath(int module);
  std::string GetConfigPath(int module);
  // The derived "cd_server.conf", one level above GetConfigPath(0).
  std::string GetConfigFilePath();
  // Split of the install directory "<vendor>/<product>_<module>"; false,
  // with nothing written, when its last component has no "_".
  bool GetProductInfo(std::string* vendor, std::string* product,
                      std::string* module);
  std::string GetModuleLibPath();
  std::string GetCommonLibPath();

  // Key "user_group"; empty when absent.
  std::string GetUserGroup();

  // Caches filled by the storage-path and host-id look-ups.
  static std::string _local_storage_path;
  static std::string _server_uuid;

 private:
  std::string _GetRelativePath();
  std::string _GetDefaultLogPath();
  std::string _GetModulePath(const std::string& path, int module);

  std::string _exe_dir;
};

#endif  // TREMLOW_SERVICE_NV_SERVER_CONFIG_H_
