#include "dataservice/data_server.h"

#include <sys/resource.h>
#include <time.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "dataservice/call_acceptor.h"
#include "dataservice/connection_listener.h"
#include "dataservice/data_server_config.h"
#include "dataservice/data_service_impl.h"
#include "dataservice/tls_certificate_faults.h"
#include "dataservice/tls_pair.h"
#include "dataservice/tls_probe.h"
#include "dataservice/tls_trial_server.h"
#include "dataservice/transfer_memory.h"
#include "foundation/bs_file_system.h"
#include "foundation/bs_status.h"
#include "platform/files/bl_directory.h"
#include "platform/log/bl_log.h"
#include "platform/log/bl_log_manager.h"
#include "service/se_log_reserve.h"

namespace fs {

const char* const DEFAULT_LOG_DIR_PATH = "/var/log/tremlow/";
bs::BsSpeedLimit global_speed_limit(nullptr);

namespace {

// Clients' own keep-alive pings are taken this far apart, and closer ones
// only kMaxPingStrikes times before the connection is refused: half of
// 10 s, the shortest keep-alive clients use, so that a ping that comes a
// little early is no strike, while a flood still is.
constexpr int kMinClientPingIntervalMs = 5 * 1000;
constexpr int kMaxPingStrikes = 2;

// The arguments of every connection's channel, the trial's too.
void AddChannelArguments(grpc::ServerBuilder* builder) {
  // No pings of its own: a live client that reads an idle connection only
  // now and then would leave them unanswered past any time-out and lose the
  // connection. The kernel's keep-alive on every connection finds a client
  // that vanished (ConnectionListener).
  builder->AddChannelArgument(GRPC_ARG_KEEPALIVE_TIME_MS, INT_MAX);
  // Clients may ping connections without calls too: otherwise gRPC takes
  // one ping there every two hours and refuses the connection at the third
  // that comes sooner.
  builder->AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder->AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, kMinClientPingIntervalMs);
  builder->AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, kMaxPingStrikes);
}

// Made anew for each server from the one pair.
std::shared_ptr<grpc::ServerCredentials> TlsCredentials(const std::string& cert_pem, const std::string& key_pem) {
  grpc::SslServerCredentialsOptions options;
  options.pem_root_certs = "";
  grpc::SslServerCredentialsOptions::PemKeyCertPair pair;
  pair.private_key = key_pem;
  pair.cert_chain = cert_pem;
  options.pem_key_cert_pairs.push_back(pair);
  return grpc::SslServerCredentials(options);
}

// Every connection holds descriptors; the soft limit is often far below
// what the host allows.
void RaiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) {
    BL_TRACE("Info: open file limit unlimited\n");
  } else {
    BL_TRACE("Info: open file limit %llu\n", static_cast<unsigned long long>(limit.rlim_cur));
  }
}

// A line that ends start-up must reach the log, which drops every line that
// holds one of its filter words: a configured or system text that holds one
// is left out, and said by where it comes from instead.
std::string Loggable(const std::string& text, const std::string& instead) {
  return bl::BlLogManager::Instance().FilterLog(text) ? instead : text;
}

constexpr char kUnloggableFailure[] = "a failure whose text the log drops";

// The certificate file as start-up's lines name it.
std::string CertFileShown(const std::string& cert_path) { return Loggable(cert_path, "named by SslCertPath"); }

// Named by the certificate: the other file's name and its faults are spelt
// with one of the filter words.
void LogUnusableTlsPair(const std::string& cert_path, const std::string& why) {
  BL_TRACE("ERROR: TLS file(%s) can not be used: %s\n", CertFileShown(cert_path).c_str(), why.c_str());
}

// A pair that serves only some clients still serves: the start goes on,
// and the log says which clients it fails.
void LogTlsPairLimits(const std::string& cert_path, const std::string& cert_pem, TlsTrial trial) {
  if (trial == TlsTrial::kTls12Only) {
    const std::string curve = Tls12AddedCurve(cert_pem);
    const std::string offering =
        curve.empty() ? "" : " that add the curve " + Loggable(curve, "of its certificate") + " to the groups they offer";
    BL_TRACE("WARNING: TLS file(%s) serves only clients limited to TLS 1.2%s: clients with default settings fail\n",
             CertFileShown(cert_path).c_str(), offering.c_str());
  }
  const TlsCertificateFaults faults = FindTlsCertificateFaults(cert_pem, time(nullptr));
  if (faults.errors.empty()) return;
  std::string all;
  for (const std::string& error : faults.errors) all += (all.empty() ? "" : "; ") + error;
  // Found below a root that was not at hand: true of the clients whose
  // root that is, and perhaps of no other.
  const std::string whose = faults.root.empty() ? "" : " and whose root is " + faults.root;
  BL_TRACE("WARNING: TLS file(%s) is refused by clients that verify it with OpenSSL%s: %s\n",
           CertFileShown(cert_path).c_str(), whose.c_str(), all.c_str());
}

}  // namespace

DataServer::DataServer()
    : _port(0),
      _log_dir(DEFAULT_LOG_DIR_PATH),
      _conf_file(DEFAULT_CONF_FILE),
      _default_cert(DEFAULT_CONF_TLS_CA_PATH),
      _default_key(DEFAULT_CONF_TLS_KEY_PATH) {}

void DataServer::SetPaths(const std::string& log_dir,
                          const std::string& conf_file,
                          const std::string& default_cert,
                          const std::string& default_key) {
  _log_dir = log_dir;
  _conf_file = conf_file;
  _default_cert = default_cert;
  _default_key = default_key;
}

bool DataServer::initLog(const std::string& log_path) {
  static const char* const g_module_names[] = {"System"};
  bl::LogInfoSet modules;
  int id = 0;
  for (const char* name : g_module_names) modules.emplace_back(id++, name);
  bl::BlDirectory::BlDirCreate(log_path);
  bl::BlLogManager& manager = bl::BlLogManager::Instance();
  manager.SetLogDir(log_path);
  return manager.Init(&modules);
}

bool DataServer::Init(void*) {
  if (!initLog(_log_dir)) {
    fputs("failed to init log.", stdout);
    fflush(stdout);
    return false;
  }

  DataServerConfig defaults;
  defaults.cert_path = _default_cert;
  defaults.key_path = _default_key;
  const DataServerConfigReading reading = ReadDataServerConfig(_conf_file, defaults);
  const DataServerConfig& config = reading.config;

  for (const std::string& line : reading.lines.settings) BL_TRACE("%s", line.c_str());
  _host = config.host;
  _port = config.port;
  // 0 leaves it off, as it was.
  global_speed_limit.SetSpeed(
      static_cast<int64_t>(static_cast<uint64_t>(config.process_limit_mib) << 20));
  if (config.transfer_memory_mib > 0) {
    TransferMemory::Instance().SetLimit(
        static_cast<int64_t>(static_cast<uint64_t>(config.transfer_memory_mib) << 20));
  }
  BL_TRACE("Info: transfer memory limit %lldMB",
           static_cast<long long>(TransferMemory::Instance().limit() >> 20));
  for (const std::string& line : reading.lines.tls_paths) BL_TRACE("%s", line.c_str());
  const std::string& cert_path = config.cert_path;
  const std::string& key_path = config.key_path;
  _cert_path = cert_path;

  bs::BsFileSystem file_system;
  std::string tls_unusable;  // why the pair cannot serve; empty while it may
  if (file_system.FileExist(cert_path) && file_system.FileExist(key_path)) {
    bs::BsStatus s = file_system.ReadAll(cert_path, _tls_ca);
    if (s.Failure()) {
      // The status text names the path too.
      BL_TRACE("ERROR: file(%s) read failed: %s\n", CertFileShown(cert_path).c_str(),
               Loggable(s.ErrorDesc(), strerror(-bs::ToErrNo(s.ErrorCode()))).c_str());
      return false;
    }
    s = file_system.ReadAll(key_path, _tls_key);
    if (s.Failure()) tls_unusable = "the private file of its pair can not be read";
  }
  if (tls_unusable.empty() && UsesTls()) CheckTlsPair(_tls_ca, _tls_key, &tls_unusable);
  if (!tls_unusable.empty()) {
    _tls_key.clear();
    LogUnusableTlsPair(cert_path, tls_unusable);
    return false;
  }
  BL_TRACE("host(%s) port(%u)\n", _host.c_str(), static_cast<unsigned>(_port));

  for (const std::string& line : reading.lines.retention) BL_TRACE("%s", line.c_str());
  BL_TRACE("log_reserve_days: %d", config.log_reserve_days);
  BL_TRACE("log reserve path: %s", _log_dir.c_str());

  SeLogReserver& reserver = bl::BlSingleton<SeLogReserver>::Instance();
  reserver.AddFileDirectory(_log_dir);
  reserver.SetReserveDay(config.log_reserve_days);
  reserver.Init(nullptr);
  return true;
}

bool DataServer::UnInit(void*) { return true; }

bool DataServer::Start() {
  // Port 0 would make gRPC pick any free port: a client could never find it.
  if (_port < 1 || _port > 65535) {
    BL_TRACE("ERROR: ServerPort(%d) is not a port from 1 to 65535\n", _port);
    return false;
  }
  // gRPC would take it as every interface.
  if (_host.empty()) {
    BL_TRACE("ERROR: ServerIP is empty: set the address to listen on\n");
    return false;
  }
  std::string address = _host + ":" + std::to_string(_port);
  const std::string address_shown = Loggable(address, "the address of ServerIP, port " + std::to_string(_port));
  DataServiceImpl service;
  grpc::ServerBuilder builder;
  printf("address is %s\n", address.c_str());
  fflush(stdout);

  std::shared_ptr<grpc::ServerCredentials> creds;
  if (UsesTls()) {
    creds = TlsCredentials(_tls_ca, _tls_key);
    BL_TRACE("info: tremlow will use tls.");
  } else {
    creds = grpc::InsecureServerCredentials();
    BL_TRACE("info: tremlow will insecure.");
  }

  RaiseOpenFileLimit();
  ConnectionListener listener;
  std::string error;
  if (!listener.Listen(_host, _port, &error)) {
    BL_TRACE("ERROR: can not listen on %s: %s\n", address_shown.c_str(),
             Loggable(error, kUnloggableFailure).c_str());
    return false;
  }
  // A client's handshake keeps gRPC's own bound: a connection that stalls
  // in it is closed then, and only the trial's server waits longer.
  AddChannelArguments(&builder);
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> connections =
      builder.experimental().AddExternalConnectionAcceptor(
          grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, creds);
  builder.RegisterService(&service);
  CallAcceptor acceptor(service.StreamMethods());
  acceptor.AddTo(&builder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr) {
    BL_TRACE("ERROR: can not listen on %s: the server did not start\n", address_shown.c_str());
    return false;
  }
  acceptor.Start();
  // No connection is handed on once the server stops taking them. The calls
  // end with the server; the acceptor joins their threads before the server
  // and the service they run on go, on every way out from here.
  auto stop = [&] {
    listener.Shutdown();
    server->Shutdown();
    acceptor.Shutdown();
  };
  // Proven the way clients will use them, before any client is handed on:
  // gRPC and OpenSSL refuse more pairs than a reading of the files shows.
  // A server of the trial's own, built as this one, gives its handshake
  // longer than a client's, and is gone before any client comes.
  if (UsesTls()) {
    TlsTrial trial = TlsTrial::kRefused;
    {
      TlsTrialServer trial_server(AddChannelArguments, TlsCredentials(_tls_ca, _tls_key), TlsTrialBounds().answer_ms);
      if (trial_server.connections() == nullptr) {
        error = "the server of its trial did not start";
      } else {
        trial = ProveTlsServes(trial_server.connections(), listener.listening_fd(), _tls_ca, TlsTrialBounds(), &error);
      }
    }
    if (trial == TlsTrial::kRefused) {
      LogUnusableTlsPair(_cert_path, error);
      stop();
      return false;
    }
    LogTlsPairLimits(_cert_path, _tls_ca, trial);
  }
  if (!listener.Start(connections.get(), &error)) {
    BL_TRACE("ERROR: can not listen on %s: %s\n", address_shown.c_str(),
             Loggable(error, kUnloggableFailure).c_str());
    stop();
    return false;
  }
  BL_TRACE("Server listening on...\n");
  server->Wait();
  stop();
  return true;
}

}  // namespace fs
