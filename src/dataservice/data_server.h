// DataServer is the tremlow process object: Init sets up logging, reads the
// configuration file, the download speed limit and the TLS material, and
// starts log retention; Start builds the gRPC server for data.DataService
// and blocks in it for the life of the process.
//
// Thread-safety: Init and Start run once, on the main thread, in that order.
#ifndef TREMLOW_DATASERVICE_DATA_SERVER_H_
#define TREMLOW_DATASERVICE_DATA_SERVER_H_

#include <string>

#include "dataservice/data_server_config.h"
#include "foundation/bs_speed_limit.h"
#include "platform/sync/bl_singleton.h"

namespace fs {

extern const char* const DEFAULT_LOG_DIR_PATH;       // "/var/log/tremlow/"
// DEFAULT_CONF_FILE and the TLS files' defaults: data_server_config.h.

// Process-wide download rate limiter, off until Init reads process_limit.
// Every DownLoad call charges it once per chunk.
extern bs::BsSpeedLimit global_speed_limit;

class DataServer : public bl::BlSingleton<DataServer> {
 public:
  DataServer();

  DataServer(const DataServer&) = delete;
  DataServer& operator=(const DataServer&) = delete;

  bool Init(void* context) override;
  // Does nothing; there is no orderly shutdown.
  bool UnInit(void* context) override;

  // Serves until the server's Wait returns (true). False, without waiting,
  // when the server cannot listen on the configured address.
  bool Start();

  bool initLog(const std::string& log_path);

  // The fixed paths, replaceable before Init (tests).
  void SetPaths(const std::string& log_dir, const std::string& conf_file,
                const std::string& default_cert, const std::string& default_key);

  const std::string& host() const { return _host; }
  int port() const { return _port; }
  bool UsesTls() const { return !_tls_ca.empty() && !_tls_key.empty(); }

 private:
  std::string _host;
  int _port;
  std::string _tls_ca;
  std::string _tls_key;  // never logged

  std::string _cert_path;  // the file _tls_ca came from

  std::string _log_dir;
  std::string _conf_file;
  std::string _default_cert;
  std::string _default_key;
};

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_DATA_SERVER_H_
