// A TLS client of OpenSSL with the protocol versions and groups a test
// picks, that gRPC calls can go through: its thread completes the
// handshake with a server on loopback (offering "h2", checking no
// certificate) and relays a local socket pair over that connection, whose
// other end a plaintext gRPC channel is made on. So a test can call as a
// client limited in ways gRPC's own client cannot be.
//
// Thread-safety: Open and Channel from one thread; the relay runs on a
// thread of its own until the object goes.
#ifndef TREMLOW_TESTS_DATASERVICE_TLS_CLIENT_RELAY_H_
#define TREMLOW_TESTS_DATASERVICE_TLS_CLIENT_RELAY_H_

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/grpcpp.h>

typedef struct ssl_st SSL;

namespace fs_test {

struct TlsClientSettings {
  int min_version = 0;  // TLS1_2_VERSION...; 0: OpenSSL's defaults
  int max_version = 0;
  std::string groups;   // "brainpoolP256r1:P-256"; empty: OpenSSL's defaults
};

class TlsClientRelay {
 public:
  TlsClientRelay() = default;
  ~TlsClientRelay();
  TlsClientRelay(const TlsClientRelay&) = delete;
  TlsClientRelay& operator=(const TlsClientRelay&) = delete;

  // Connects to 127.0.0.1:port and completes the handshake within the
  // tests' hang bound; false with *error otherwise. Once per object.
  bool Open(int port, const TlsClientSettings& settings, std::string* error);
  // The version the handshake agreed on ("TLSv1.2"), and whether "h2" was.
  const std::string& version() const { return _version; }
  bool h2() const { return _h2; }
  // A channel whose calls go over the connection; once, after Open.
  std::shared_ptr<grpc::Channel> Channel();

 private:
  // On the relay's thread: the handshake, then the relay.
  bool Connect(int port, const TlsClientSettings& settings, std::string* error);
  void Relay(SSL* ssl, int tls_fd);

  std::atomic<bool> _stop{false};
  std::thread _thread;
  int _plain_fd = -1;  // the channel's end until Channel takes it
  int _relay_fd = -1;  // the relay's end
  std::string _version;
  bool _h2 = false;
};

}  // namespace fs_test

#endif  // TREMLOW_TESTS_DATASERVICE_TLS_CLIENT_RELAY_H_
