// DataServerConfig is tremlow's own configuration, the settings of its
// "key = value" file, each at its default unless the file gives it.
// ReadDataServerConfig reads one file into it and says what start-up logs
// about the reading; it applies nothing and logs nothing itself.
//
// Thread-safety: plain values; ReadDataServerConfig shares no state.
#ifndef TREMLOW_DATASERVICE_DATA_SERVER_CONFIG_H_
#define TREMLOW_DATASERVICE_DATA_SERVER_CONFIG_H_

#include <string>
#include <vector>

namespace fs {

extern const char* const DEFAULT_CONF_FILE;          // "/etc/tremlow/tremlow.conf"
extern const char* const DEFAULT_CONF_TLS_CA_PATH;   // "/opt/tremlow/server.crt"
extern const char* const DEFAULT_CONF_TLS_KEY_PATH;  // "/opt/tremlow/server.key"

struct DataServerConfig {
  std::string host = "0.0.0.0";                    // ServerIP
  int port = 9015;                                 // ServerPort, checked by Start
  unsigned int process_limit_mib = 0;              // process_limit, MiB/s; 0: off
  std::string cert_path = DEFAULT_CONF_TLS_CA_PATH;  // SslCertPath
  std::string key_path = DEFAULT_CONF_TLS_KEY_PATH;  // SslKeyPath
  int log_reserve_days = 30;                       // log_reserve_days
  unsigned int transfer_memory_mib = 0;            // transfer_memory_mb; 0: the pool's own
};

// The lines start-up logs about the reading, in three runs, because Init
// logs lines of its own between them: the transfer memory limit after
// `settings`, the TLS file errors and the address after `tls_paths`.
struct DataServerConfigLines {
  std::vector<std::string> settings;   // the file, ServerIP, ServerPort, process_limit
  std::vector<std::string> tls_paths;  // SslCertPath, SslKeyPath
  std::vector<std::string> retention;  // log_reserve_days
};

struct DataServerConfigReading {
  DataServerConfig config;
  DataServerConfigLines lines;
};

// Reads `path`; a missing or unreadable file gives `defaults` throughout.
// Numbers read as the configuration file reader converts them (no number
// reads 0), and are not checked here.
DataServerConfigReading ReadDataServerConfig(
    const std::string& path = DEFAULT_CONF_FILE,
    const DataServerConfig& defaults = DataServerConfig());

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_DATA_SERVER_CONFIG_H_
