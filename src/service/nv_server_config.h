// NvServerConfig is the product's server-side configuration file
// ("cd_server.conf") together with the install, log and configuration
// directories that every module derives from the directory of its own
// executable, and the keys of that file with their defaults: addresses
// and ports of the product's daemons, the database credentials (kept as
// salted AES envelopes under the passphrase setting), the local sockets of
// the virtualisation servers, and the backup daemon's address from the
// storage daemon's defaults file.
//
// Getters never fail: a missing file, key or value gives the key's default.
// Setters change memory only; SaveConfig rewrites the whole file. A setter
// refuses a value that holds a line break, so no value adds keys to the
// file, and a value whose line would be longer than the file's line limit
// (bl::kBlConfigMaxLine), so no value is lost on the next read; a refused
// value leaves the old one and logs only the key's name.
//
// Build one on the stack where a value is needed: each object reads the file
// afresh and holds nothing open. An object belongs to one thread; distinct
// objects share only the two class-wide caches, which are not locked.
#ifndef TREMLOW_SERVICE_NV_SERVER_CONFIG_H_
#define TREMLOW_SERVICE_NV_SERVER_CONFIG_H_

#include <cstdint>
#include <functional>
#include <string>

#include "platform/crypto/bl_secure_string.h"
#include "platform/files/bl_config_file.h"

// Where the storage daemon's defaults file "<product>-storaged" lies.
extern const char kNvStoragedDefaultsDir[];

// The storage root when the storage daemon is not asked.
extern const char kNvDefaultStoragePath[];
// Where the vendors' host id files lie.
extern const char kNvHostIdDir[];

// Directory name of a product module; 0 and unknown numbers give "Unknown".
std::string NvGetModuleName(int module);

class NvServerConfig : public bl::BlConfigFile {
 public:
  // Paths derive from the directory of "/proc/self/exe".
  NvServerConfig();
  // Paths derive from exe_dir instead (no trailing "/" needed). A non-empty
  // config_file is read in place of the derived configuration file;
  // defaults_dir replaces the directory of the storage daemon's defaults
  // file.
  explicit NvServerConfig(const std::string& exe_dir,
                          const std::string& config_file = std::string(),
                          const std::string& defaults_dir =
                              kNvStoragedDefaultsDir);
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

  // Addresses. GetServerIP defaults to GetBackupdIP(); the storage daemon
  // is reached at the same address.
  std::string GetServerIP();
  std::string GetServerIPv6();
  std::string GetStorageServerIP() { return GetServerIP(); }
  std::string GetStoragedIP() { return GetServerIP(); }
  bool IsEnableIPv6();
  std::string GetControlServerIP();
  std::string GetDbServerName() { return GetControlServerIP(); }
  std::string GetControlServerUnixSocketPath();

  // Ports.
  int GetControlServerPort();
  int GetPlatServerPort();
  int GetVmServerPort();
  int GetOsControlServerPort();
  int GetOsDataServerPort();
  int GetHaServerPort();
  int GetCdpControlServerPort();
  int GetCdpDataServerPort();
  int GetBackupdPort();
  int GetStoragedPort();

  // Seconds; 0 is kept as 0.
  int GetHttpTimtout();
  int GetDedupUpdateTime();
  int GetLogReserveDays();
  int GetLogLevel();
  std::string GetStoragePathOld();
  std::string GetDedupPath();
  std::string GetSocketGid();

  bool CheckStoraged();
  bool CheckVmEnableUnixSocket();
  bool IsCryptoEnabled();
  bool IsStrategyEnabled();
  bool IsHttpsEnable();

  // Database. The credentials are decrypted under the passphrase setting;
  // empty when missing or when they cannot be decrypted.
  bl::secure_string GetDbUserName();
  bl::secure_string GetDbPassword();
  std::string GetDbName();
  int GetDbPort();

  // A text holding ":" goes to "server_ipv6", any other to "server_ip".
  void SetServerIP(const std::string& ip);
  void SetServerIPV6(const std::string& ip);
  void SetStorageServerIP(const std::string& ip);
  void SetControlServerIP(const std::string& ip);
  void SetLogReserveDays(int days);
  void SetDedupPath(const std::string& path);
  void SetStoragePath(const std::string& path);
  void SetLogPath(const std::string& path);
  void SetCheckStoraged(bool check);
  void SetCryptoEnabled(bool enabled);
  void SetHttpsEnable(bool enabled);
  // Encrypted under the passphrase setting and stored as one line; false,
  // with the key left as it was, when encryption fails or the envelope's
  // line would be longer than the line limit (plaintexts of 352 bytes or
  // more: their envelope has 512 base64 characters).
  bool SetDbUserName(const bl::secure_string& user);
  bool SetDbPassword(const bl::secure_string& password);

  // Rewrites the whole file from memory, every key sorted, those only read
  // included; the old file stays whole when that fails (false), and when
  // the file would not read back the same (a line over the limit, a line
  // feed in a value).
  bool SaveConfig();

  // Local socket of the VM server of a sub-type (1 to 28); "" for 23 and
  // for any number outside 1 to 28.
  std::string GetVmSockPath(int sub_type);
  // The socket's file name up to its first ".".
  std::string GetVmServiceName(int sub_type);

  // BACKUPD_HOST of "<defaults dir><product>-storaged" ("norvane" reads as
  // "norvane3"), shell quotes around it dropped; "0.0.0.0" when the file,
  // the key or the value is missing.
  std::string GetBackupdIP();

  // Storage paths: storage root (ending in "/"), storage uuid, "/", the
  // path inside the storage. The root is asked of the storage daemon, up to
  // 11 times 3 seconds apart, unless check_storaged is off; once known it
  // is cached for the life of the process. Empty when the daemon gives none.
  std::string GetStoragePath();
  // old_storage_path moved under storage_uuid; empty unless the root is a
  // prefix of it and a path follows the storage uuid.
  std::string GetNewStoragePath(const std::string& old_storage_path,
                                const std::string& storage_uuid);
  // The part below the storage uuid, from its "/" on; empty as above.
  static std::string GetPoolRelativePath(const std::string& path);
  // The storage uuid component; empty unless a "/" follows it.
  static std::string GetStorageUuidByPath(const std::string& path);
  // Disk usage of the tree in bytes; 0 when it cannot be measured.
  static int64_t DirectoryGetSize(const std::string& path);
  // The host id: "<host id dir><vendor>/hostid" up to its first line
  // break, made empty when missing; cached once not empty.
  std::string GetServerUuid();
  // "127.0.0.1", "0.0.0.0" and every address of the host's cards.
  static bool IsLocalIp(const std::string& ip);
  bool IsOnControlServer();
  // Replaces the sleep between storage daemon attempts (tests).
  void SetStorageRetrySleep(std::function<void(int ms)> sleep);
  // Replaces "/etc/opt/" as the directory of the vendors' host id files.
  void SetHostIdDir(const std::string& dir);

  // Caches filled by the storage-path and host-id look-ups.
  static std::string _local_storage_path;
  static std::string _server_uuid;

 private:
  std::string _GetRelativePath();
  std::string _GetDefaultLogPath();
  std::string _GetModulePath(const std::string& path, int module);
  bool _SetCredential(const std::string& key, const bl::secure_string& value);
  bl::secure_string _GetCredential(const std::string& key);

  std::string _exe_dir;
  std::string _defaults_dir;
  std::function<void(int ms)> _retry_sleep;
  std::string _host_id_dir = kNvHostIdDir;
};

#endif  // TREMLOW_SERVICE_NV_SERVER_CONFIG_H_
