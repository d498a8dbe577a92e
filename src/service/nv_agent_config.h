// NvSysConfig is the configuration of the product's agent on a client
// host: the "key = value" file "/etc/nv_agent/cd_agent.conf" with the
// agent's connection and identity keys, the agent's version, the paths
// derived from its install directory, and the host id file that holds the
// client's uuid.
//
// Text keys read "" when missing. Setters change memory only and refuse a
// value that holds a line break or whose line would be longer than the
// file's line limit (the old value stays, only the key is logged);
// SaveConfig rewrites the file, unless it would not read back the same. The
// host id file is read read-only and replaced whole by a rename (the file a
// link names, keeping its mode, owner and group), so it never holds an empty
// or mixed id.
//
// Thread-safety: an object belongs to one thread. Objects over the same
// files do not coordinate beyond the atomic replacement of each file.
#ifndef TREMLOW_SERVICE_NV_AGENT_CONFIG_H_
#define TREMLOW_SERVICE_NV_AGENT_CONFIG_H_

#include <string>

#include "platform/files/bl_config_file.h"

extern const char kNvAgentConfFile[];
extern const char kNvHostidFile[];

class NvSysConfig : public bl::BlConfigFile {
 public:
  // Paths derive from the directory of "/proc/self/exe"; the fixed files.
  NvSysConfig();
  // Paths derive from exe_dir instead; config_file and hostid_file replace
  // the fixed files.
  explicit NvSysConfig(const std::string& exe_dir,
                       const std::string& config_file = kNvAgentConfFile,
                       const std::string& hostid_file = kNvHostidFile);
  ~NvSysConfig() override;

  NvSysConfig(const NvSysConfig&) = delete;
  NvSysConfig& operator=(const NvSysConfig&) = delete;

  std::string GetCdConfFile() const { return _conf_file; }

  std::string GetServerIP();
  std::string GetUserName();
  std::string GetClientName();
  // "ClientUuid"; when that is empty, the host id up to its first line
  // break.
  std::string GetClientUUID();
  std::string GetAPIKey();
  std::string GetControlIP();
  std::string GetDataIP();
  // 1 when missing or empty.
  int GetClientType();
  bool IsSafeEnabled();
  bool IsCryptoEnabled();

  void SetServerIP(const std::string& ip);
  void SetServerPort(int port);
  void SetUserName(const std::string& name);
  void SetClientName(const std::string& name);
  void SetAPIKey(const std::string& key);
  void SetControlIP(const std::string& ip);
  void SetDataIP(const std::string& ip);
  void SetCryptoEnabled(bool enabled);
  void SetLogPath(const std::string& path);
  // Writes the uuid to the host id file and empties "ClientUuid" in memory,
  // so the uuid then lives there alone. False, with "ClientUuid" and the
  // host id file as they were, when the host id cannot be set.
  bool SetClientUuid(const std::string& uuid);

  // Rewrites the configuration file from memory; a failure is logged and
  // leaves the old file whole.
  void SaveConfig();

  // The executable's directory with a trailing "/".
  std::string GetInstallPath();
  // "/etc/" + the install path below "opt".
  std::string GetConfigPath();
  // "/var/log/" + the install path below "opt"; an install path holding
  // "nv_agent" logs under "/var/log/velmora/".
  std::string GetLogPath();
  std::string GetClientVerion();

  // The host id file; its directory is created when missing.
  std::string GetHostidPath();
  // Up to 32 bytes of the host id file; "" when it is missing or empty.
  std::string GetHostid();
  // Replaces the host id file by one holding exactly hostid, with the old
  // file's mode, owner and group (0640 and the process's own for a new
  // file). When the path is a symbolic link, the file it names is replaced
  // and the link stays. False, with the old file untouched, when that fails
  // (the owner and group that cannot be kept included).
  bool SetHostid(const std::string& hostid);

  // Deletes the host id file and the configuration file; always true. The
  // values in memory stay.
  bool ResetClientInfo();

 private:
  std::string _GetRelativePath();
  std::string _GetCommonRootPath();

  std::string _exe_dir;
  std::string _conf_file;
  std::string _hostid_file;
};

#endif  // TREMLOW_SERVICE_NV_AGENT_CONFIG_H_
