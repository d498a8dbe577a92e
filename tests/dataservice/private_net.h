// A fresh network namespace with loopback up, for end-to-end tests that
// bind fixed ports or cut links. Only the threads Run starts enter it, so
// the test's own gRPC threads stay where they are; processes and sockets
// made by those threads live in the namespace. Two of them can be joined by
// a veth pair, whose end can later be set down: the peer then hears nothing
// more, not even a FIN or a reset.
//
// Not thread-safe: one test thread drives it.
#ifndef TREMLOW_TESTS_DATASERVICE_PRIVATE_NET_H_
#define TREMLOW_TESTS_DATASERVICE_PRIVATE_NET_H_

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/grpcpp.h>

namespace fs_test {

class PrivateNet {
 public:
  PrivateNet() {
    Run([this] {
      if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0) return;
      fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    });
  }
  ~PrivateNet() {
    if (fd_ >= 0) close(fd_);
  }
  PrivateNet(const PrivateNet&) = delete;
  PrivateNet& operator=(const PrivateNet&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Runs fn on a thread inside the namespace and waits for it.
  void Run(const std::function<void()>& fn) {
    std::thread t([&] {
      if (fd_ >= 0 && setns(fd_, CLONE_NEWNET) != 0) return;
      fn();
    });
    t.join();
  }

  // A shell command run inside the namespace; true when it exited 0.
  bool Shell(const std::string& command) {
    int rc = -1;
    Run([&] { rc = system(command.c_str()); });
    return rc == 0;
  }

  // A veth pair from this namespace ("tlveth", address mine/24) to other's
  // ("tlveth", theirs/24), both ends up.
  bool Join(PrivateNet* other, const std::string& mine, const std::string& theirs) {
    const std::string peer_ns = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(other->fd_);
    return Shell("ip link add tlveth type veth peer name tlveth netns " + peer_ns) &&
           Shell("ip addr add " + mine + "/24 dev tlveth && ip link set tlveth up") &&
           other->Shell("ip addr add " + theirs + "/24 dev tlveth && ip link set tlveth up");
  }

  // Sets this end of the pair down: whatever either side sends is lost.
  bool Cut() { return Shell("ip link set tlveth down"); }

  // A TCP connection made inside the namespace, or -1.
  int Connect(const std::string& ip, int port) {
    int fd = -1;
    Run([&] {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      if (fd >= 0 && (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
                      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)) {
        close(fd);
        fd = -1;
      }
    });
    return fd;
  }

  // A plaintext channel over a connection made inside the namespace, with
  // args. It never connects again: a lost connection fails its calls.
  std::shared_ptr<grpc::Channel> Channel(int port, const std::string& ip = "127.0.0.1",
                                         const grpc::ChannelArguments& args = grpc::ChannelArguments()) {
    int fd = Connect(ip, port);
    if (fd < 0) return nullptr;
    return grpc::CreateCustomInsecureChannelFromFd(ip + ":" + std::to_string(port), fd, args);
  }

 private:
  int fd_ = -1;
};

}  // namespace fs_test

#endif  // TREMLOW_TESTS_DATASERVICE_PRIVATE_NET_H_
