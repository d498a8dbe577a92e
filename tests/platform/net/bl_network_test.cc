#include "platform/net/bl_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/bl_function.h"
#include "support/test_temp_dir.h"

namespace {

using bl::BlNetwork;

int LocalPort(int fd) {
  struct sockaddr_storage ss;
  socklen_t len = sizeof(ss);
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&ss), &len) != 0) {
    return -1;
  }
  if (ss.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<struct sockaddr_in6*>(&ss)->sin6_port);
  }
  return ntohs(reinterpret_cast<struct sockaddr_in*>(&ss)->sin_port);
}

// A listener on a loopback address, a client connected to it, and the
// server's end of that connection.
class TcpPair {
 public:
  explicit TcpPair(const std::string& ip) {
    if (listener.NetInit(ip, 0) != 0 || listener.NetListen() != 0) return;
    port = LocalPort(listener.NetGetFd());
    client.NetSetCommWay(1);
    if (client.NetConnect(ip.c_str(), port) != 0) return;
    int fd = listener.NetAccept(&peer_addr);
    if (fd <= 0) return;
    server.reset(new BlNetwork(fd));
  }
  bool ok() const { return server != nullptr; }

  BlNetwork listener;
  BlNetwork client;
  std::unique_ptr<BlNetwork> server;
  struct sockaddr_storage peer_addr;
  int port = 0;
};

TEST(BlNetworkTest, IsIPv6OnlyLooksForColon) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"::1", true},      {"[::1]", true}, {"fe80::1", true}, {":", true},
      {"10.0.0.1", false}, {"", false},    {"localhost", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, BlNetwork::IsIPv6(c.text)) << c.text;
  }
}

TEST(BlNetworkTest, NewObjectAndCommWay) {
  BlNetwork net;
  EXPECT_EQ(BlNetwork::NET_ERR_FAIL, net.GetNetError());
  EXPECT_FALSE(net.CheckNet());
  EXPECT_EQ(-1, net.NetGetFd());
  EXPECT_EQ(-1, net.NetGetOldFd());
  EXPECT_EQ(-1, net.NetSetCommWay(0));
  EXPECT_EQ(-1, net.NetSetCommWay(3));
  // Without a way no TCP socket can be made, listened on or connected.
  EXPECT_EQ(-1, net.NetInitV4("127.0.0.1", 0));
  EXPECT_EQ(-1, net.NetListen());
  EXPECT_EQ(-1, net.NetConnect("127.0.0.1", 1));
  EXPECT_EQ(0, net.NetSetCommWay(1));
  EXPECT_EQ(-1, net.NetShutdown());
}

TEST(BlNetworkTest, FirstRecordedErrorSticks) {
  // Each step: the value set, then the value read back.
  struct Step {
    int set;
    int want;
  } steps[] = {
      {2, 1},   // nothing cleared yet: the initial failure stays
      {0, 0},  {2, 2}, {3, 2},  // the first error after a clear stays
      {0, 0},  {5, 0}, {-1, 0}, {4, 4},  // out of range never stored
      {0, 0},  {3, 3},
  };
  BlNetwork net;
  for (const auto& s : steps) {
    net.SetNetError(s.set);
    EXPECT_EQ(s.want, net.GetNetError()) << "after SetNetError(" << s.set << ")";
  }
}

TEST(BlNetworkTest, TcpOverIPv4AndIPv6) {
  for (const char* ip : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(ip);
    TcpPair p(ip);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(BlNetwork::NET_ERR_OK, p.listener.GetNetError());
    EXPECT_EQ(BlNetwork::NET_ERR_OK, p.client.GetNetError());
    EXPECT_TRUE(p.client.CheckNet());
    // A wrapped accepted descriptor reports failure until its owner clears.
    EXPECT_EQ(BlNetwork::NET_ERR_FAIL, p.server->GetNetError());

    std::string data(200000, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    std::thread sender([&] {
      EXPECT_EQ(0, p.client.NetSend(static_cast<int>(data.size()), data.data(),
                                    false));
    });
    std::string got(data.size(), '\0');
    EXPECT_EQ(0, p.server->NetRecv(static_cast<int>(got.size()), &got[0], 5));
    sender.join();
    EXPECT_TRUE(got == data);

    // The peer's whole address reaches the caller, IPv6 included.
    int client_port = LocalPort(p.client.NetGetFd());
    if (p.peer_addr.ss_family == AF_INET6) {
      auto* a = reinterpret_cast<struct sockaddr_in6*>(&p.peer_addr);
      EXPECT_EQ(client_port, ntohs(a->sin6_port));
      EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&a->sin6_addr));
    } else {
      auto* a = reinterpret_cast<struct sockaddr_in*>(&p.peer_addr);
      EXPECT_EQ(AF_INET, a->sin_family);
      EXPECT_EQ(client_port, ntohs(a->sin_port));
    }

    int fd = p.client.NetGetFd();
    EXPECT_EQ(0, p.client.NetShutdown());
    EXPECT_EQ(fd, p.client.NetGetOldFd());
    EXPECT_EQ(-1, p.client.NetGetFd());
    EXPECT_FALSE(p.client.CheckNet());
  }
}

TEST(BlNetworkTest, NetInitV6DropsBracketsAndRefusesBadText) {
  BlNetwork net;
  net.NetSetCommWay(1);
  ASSERT_EQ(0, net.NetInitV6("[::1]", 0));
  struct sockaddr_in6 a;
  socklen_t len = sizeof(a);
  ASSERT_EQ(0, getsockname(net.NetGetFd(), reinterpret_cast<struct sockaddr*>(&a), &len));
  EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&a.sin6_addr));

  // Texts that do not parse are errors: no wildcard bind, no
  // 255.255.255.255, no socket left behind.
  for (const char* bad : {"::1::2", "fe80::zz", "[]", "nonsense:"}) {
    BlNetwork n6;
    n6.NetSetCommWay(1);
    EXPECT_EQ(-1, n6.NetInitV6(bad, 0)) << bad;
    EXPECT_EQ(-1, n6.NetGetFd()) << bad;
  }
  for (const char* bad : {"999.1.1.1", "1.2.3.4x", "", "host"}) {
    BlNetwork n4;
    n4.NetSetCommWay(1);
    EXPECT_EQ(-1, n4.NetInitV4(bad, 0)) << bad;
    EXPECT_EQ(-1, n4.NetGetFd()) << bad;
    BlNetwork c;
    c.NetSetCommWay(1);
    EXPECT_EQ(-1, c.NetConnect(bad, 80)) << bad;
    EXPECT_EQ(-1, c.NetGetFd()) << bad;
  }
}

// A port that was free on the IPv6 wildcard a moment ago.
int FreeIPv6Port() {
  BlNetwork probe;
  probe.NetSetCommWay(1);
  if (probe.NetInitV6("::", 0) != 0) return -1;
  return LocalPort(probe.NetGetFd());
}

// True when a plain socket (no SO_REUSEADDR) can bind the IPv6 wildcard on
// port, i.e. nothing holds the port on any IPv6 address.
bool WildcardV6Binds(int port) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int on = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
  struct sockaddr_in6 a;
  std::memset(&a, 0, sizeof(a));
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(static_cast<uint16_t>(port));
  a.sin6_addr = in6addr_any;
  bool ok = bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

TEST(BlNetworkTest, IPv6TextsBindExactlyOrNothing) {
  // Brackets go only as a pair around the whole text; what is left must be
  // an IPv6 address, else nothing is bound, not even the wildcard.
  for (const char* bad : {"[::1", "::1]", "[::12", "[]", "[zz]", ""}) {
    SCOPED_TRACE(bad);
    int port = FreeIPv6Port();
    ASSERT_GT(port, 0);
    {
      BlNetwork net;
      net.NetSetCommWay(1);
      EXPECT_EQ(-1, net.NetInitV6(bad, port));
      EXPECT_EQ(-1, net.NetGetFd());
      EXPECT_TRUE(WildcardV6Binds(port));
    }
    {
      BlNetwork net;
      net.NetInit(bad, port);
      EXPECT_EQ(-1, net.NetGetFd());
      EXPECT_TRUE(WildcardV6Binds(port));
    }
    EXPECT_TRUE(bl::BlFunction::CheckPortIsInUse(bad, port));
    BlNetwork client;
    client.NetSetCommWay(1);
    EXPECT_EQ(-1, client.NetConnect(bad, port));
    EXPECT_EQ(-1, client.NetGetFd());
  }

  for (const char* good : {"::1", "[::1]"}) {
    SCOPED_TRACE(good);
    int port = FreeIPv6Port();
    ASSERT_GT(port, 0);
    BlNetwork net;
    net.NetSetCommWay(1);
    ASSERT_EQ(0, net.NetInitV6(good, port));
    struct sockaddr_in6 a;
    socklen_t len = sizeof(a);
    ASSERT_EQ(0, getsockname(net.NetGetFd(),
                             reinterpret_cast<struct sockaddr*>(&a), &len));
    EXPECT_EQ(AF_INET6, a.sin6_family);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&a.sin6_addr));
    EXPECT_EQ(port, ntohs(a.sin6_port));
  }
}

TEST(BlNetworkTest, ElevenAnsweredSendsThenRefusal) {
  TcpPair p("127.0.0.1");
  ASSERT_TRUE(p.ok());
  char byte = 'a';
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(0, p.client.NetSend(1, &byte, true)) << "send " << i + 1;
  }
  EXPECT_EQ(-1, p.client.NetSend(1, &byte, true));
  EXPECT_EQ(-1, p.client.NetSend(1, &byte, false));
  // Nothing of the refused sends reached the peer.
  char got[16];
  ASSERT_EQ(0, p.server->NetRecv(11, got, 5));
  EXPECT_EQ(-1, recv(p.server->NetGetFd(), got, sizeof(got), MSG_DONTWAIT));

  // One complete receive is the answer.
  ASSERT_EQ(0, p.server->NetSend(1, &byte, false));
  ASSERT_EQ(0, p.client.NetRecv(1, got, 5));
  EXPECT_EQ(0, p.client.NetSend(1, &byte, true));
}

TEST(BlNetworkTest, PeerCloseThenTimeout) {
  TcpPair p("127.0.0.1");
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(0, p.server->NetSend(3, "abc", false));
  p.server.reset();  // closes the server's end
  char buf[8] = {0};
  EXPECT_EQ(-2, p.client.NetRecv(8, buf, 5));
  EXPECT_EQ(std::string("abc"), std::string(buf, 3));  // bytes kept
  EXPECT_EQ(BlNetwork::NET_ERR_PEER_CLOSE, p.client.GetNetError());

  // A later time-out on another connection of the same object leaves the
  // first error recorded.
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  p.client.NetShutdown();
  ASSERT_EQ(0, p.client.NetInit(sv[0]));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(-1, p.client.NetRecv(1, buf, 1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(BlNetwork::NET_ERR_PEER_CLOSE, p.client.GetNetError());
  close(sv[1]);
}

TEST(BlNetworkTest, ReceiveTimeoutIsRecorded) {
  TcpPair p("::1");
  ASSERT_TRUE(p.ok());
  char buf[4];
  EXPECT_EQ(-1, p.client.NetRecv(4, buf, 1));
  EXPECT_EQ(BlNetwork::NET_ERR_TIMEOUT, p.client.GetNetError());
  // The time-out stays on the socket.
  struct timeval tv;
  socklen_t len = sizeof(tv);
  ASSERT_EQ(0, getsockopt(p.client.NetGetFd(), SOL_SOCKET, SO_RCVTIMEO, &tv, &len));
  EXPECT_EQ(1, tv.tv_sec);
}

TEST(BlNetworkTest, NegativeLengthsFail) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  BlNetwork a(sv[0]);
  char buf[4] = {0};
  EXPECT_EQ(-1, a.NetSend(-1, buf, false));
  EXPECT_EQ(-1, a.NetRecv(-1, buf, 1));
  EXPECT_EQ(-1, BlNetwork::NetSend(sv[1], -5, buf));
  EXPECT_EQ(-1, BlNetwork::NetRecv(sv[1], -5, buf, 1));
  EXPECT_EQ(-1, BlNetwork::NetSend(sv[1], INT32_MIN, buf));
  // Nothing was sent either way.
  EXPECT_EQ(-1, recv(sv[1], buf, sizeof(buf), MSG_DONTWAIT));
  EXPECT_EQ(-1, recv(sv[0], buf, sizeof(buf), MSG_DONTWAIT));
  close(sv[1]);
}

TEST(BlNetworkTest, StaticFormsKeepTheSocketsTimeout) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  struct timeval tv = {7, 0};
  ASSERT_EQ(0, setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)));
  ASSERT_EQ(0, BlNetwork::NetSend(sv[1], 5, "hello"));
  char buf[8] = {0};
  EXPECT_EQ(0, BlNetwork::NetRecv(sv[0], 5, buf, 1));
  EXPECT_EQ(std::string("hello"), std::string(buf, 5));
  EXPECT_EQ(-1, BlNetwork::NetRecv(sv[0], 1, buf, 1));  // times out after 1 s
  socklen_t len = sizeof(tv);
  ASSERT_EQ(0, getsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &tv, &len));
  EXPECT_EQ(7, tv.tv_sec);
  EXPECT_EQ(0, BlNetwork::NetShutdown(sv[1]));
  EXPECT_EQ(-2, BlNetwork::NetRecv(sv[0], 1, buf, 0));
  EXPECT_EQ(-1, BlNetwork::NetShutdown(0));
  EXPECT_EQ(0, BlNetwork::NetShutdown(sv[0]));
}

TEST(BlNetworkTest, SendLimitWaitsForTheWindowEnd) {
  TcpPair p("127.0.0.1");
  ASSERT_TRUE(p.ok());
  BlNetwork limited(dup(p.client.NetGetFd()));  // its window opens now
  auto opened = std::chrono::steady_clock::now();
  limited.SetSendLimit(100);
  char data[60] = {0};
  ASSERT_EQ(0, limited.NetSend(60, data, false));
  ASSERT_EQ(0, limited.NetSend(60, data, false));
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(500));
  ASSERT_EQ(0, limited.NetSend(60, data, false));  // count 120: next window
  auto third = std::chrono::steady_clock::now();
  EXPECT_GE(third - opened, std::chrono::milliseconds(990));
  // The new window holds 60: one more send passes at once, the next waits.
  ASSERT_EQ(0, limited.NetSend(60, data, false));
  EXPECT_LT(std::chrono::steady_clock::now() - third, std::chrono::milliseconds(500));
  ASSERT_EQ(0, limited.NetSend(60, data, false));
  EXPECT_GE(std::chrono::steady_clock::now() - third, std::chrono::milliseconds(990));
  char got[300];
  EXPECT_EQ(0, p.server->NetRecv(300, got, 5));
}

TEST(BlNetworkTest, RecvLimitWaitsAndReportsTheSendCount) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  BlNetwork limited(sv[0]);  // its windows open now
  auto opened = std::chrono::steady_clock::now();
  limited.SetRecvLimit(100);
  limited.SetSendLimit(1000);
  char data[60] = {0};
  ASSERT_EQ(0, limited.NetSend(60, data, false));  // send window holds 60
  ASSERT_EQ(0, BlNetwork::NetSend(sv[1], 180, std::string(180, 'r').data()));
  char got[60];
  testing::internal::CaptureStdout();
  ASSERT_EQ(0, limited.NetRecv(60, got, 5));
  ASSERT_EQ(0, limited.NetRecv(60, got, 5));
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(500));
  ASSERT_EQ(0, limited.NetRecv(60, got, 5));
  EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(990));
  EXPECT_EQ("sleep and reset:60\n", testing::internal::GetCapturedStdout());
  close(sv[1]);
}

TEST(BlNetworkTest, NonblockingFlag) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  BlNetwork a(sv[0]);
  EXPECT_EQ(0, a.NetSetNonblocking());
  EXPECT_NE(0, fcntl(sv[0], F_GETFL) & O_NONBLOCK);
  EXPECT_EQ(0, BlNetwork::NetSetNonblocking(sv[1]));
  EXPECT_NE(0, fcntl(sv[1], F_GETFL) & O_NONBLOCK);
  close(sv[1]);
  EXPECT_EQ(-1, BlNetwork::NetSetNonblocking(sv[1]));
  BlNetwork none;
  EXPECT_EQ(-1, none.NetSetNonblocking());
}

class LocalSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    server_path_ = dir_.path() + "/server.sock";
    ASSERT_EQ(0, server_.NetInit(server_path_, -1));
    ASSERT_EQ(0, server_.NetListen());
  }

  // A client bound to its own socket file at path (none when empty),
  // connected to the server.
  std::unique_ptr<BlNetwork> Connect(const std::string& path) {
    std::unique_ptr<BlNetwork> c(new BlNetwork);
    if (path.empty()) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      EXPECT_EQ(0, c->NetInit(fd));
    } else {
      EXPECT_EQ(0, c->NetInit(path, -1));
    }
    EXPECT_EQ(0, c->NetConnect2(server_path_));
    return c;
  }

  TestTempDir dir_{"bl_network_"};
  std::string server_path_;
  BlNetwork server_;
};

TEST_F(LocalSocketTest, FreshPeerFileIsAccepted) {
  struct stat st;
  ASSERT_EQ(0, stat(server_path_.c_str(), &st));
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(0660u, st.st_mode & 0777);
  auto client = Connect(dir_.path() + "/client.sock");
  int fd = server_.NetAccept2();
  ASSERT_GT(fd, 0);
  BlNetwork conn(fd);
  ASSERT_EQ(0, client->NetSend(4, "ping", false));
  char buf[4];
  ASSERT_EQ(0, conn.NetRecv(4, buf, 5));
  EXPECT_EQ(std::string("ping"), std::string(buf, 4));
}

TEST_F(LocalSocketTest, UnboundOrOldPeerIsRefused) {
  auto unbound = Connect("");
  EXPECT_EQ(-1, server_.NetAccept2());
  char buf[1];
  EXPECT_EQ(-2, unbound->NetRecv(1, buf, 5));  // closed at once

  std::string old_path = dir_.path() + "/old.sock";
  auto old = Connect(old_path);
  // Access and modification times a minute back; the change time is now.
  struct timeval times[2];
  gettimeofday(&times[0], nullptr);
  times[0].tv_sec -= 60;
  times[1] = times[0];
  ASSERT_EQ(0, utimes(old_path.c_str(), times));
  EXPECT_EQ(-1, server_.NetAccept2());
  EXPECT_EQ(-2, old->NetRecv(1, buf, 5));
  EXPECT_TRUE(server_.CheckNet());
}

TEST_F(LocalSocketTest, OnlyAStaleSocketIsReplaced) {
  // Binding the same path again replaces the old socket file.
  BlNetwork again;
  EXPECT_EQ(0, again.NetInit2(server_path_));

  std::string plain = dir_.path() + "/plain.txt";
  { std::ofstream(plain) << "keep me"; }
  BlNetwork net;
  EXPECT_EQ(-1, net.NetInit2(plain));
  EXPECT_EQ(-1, net.NetGetFd());
  std::ifstream in(plain);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ("keep me", text);
}

TEST_F(LocalSocketTest, PathMustFitTheAddressField) {
  std::string base = dir_.path() + "/";
  std::string fits = base + std::string(BlNetwork::kMaxSocketPath - base.size(), 'p');
  ASSERT_EQ(108u, fits.size());
  BlNetwork full;
  EXPECT_EQ(0, full.NetInit2(fits));
  BlNetwork too_long;
  EXPECT_EQ(-1, too_long.NetInit2(fits + "q"));
  EXPECT_EQ(-1, too_long.NetConnect2(fits + "q"));
  EXPECT_EQ(-1, too_long.NetConnect2(""));
  EXPECT_EQ(-1, too_long.NetInit2(""));
}

TEST(CheckPortIsInUseTest, BeforeAndAfterAListener) {
  for (const char* ip : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(ip);
    int port = 0;
    {
      BlNetwork listener;
      ASSERT_EQ(0, listener.NetInit(ip, 0));
      ASSERT_EQ(0, listener.NetListen());
      port = LocalPort(listener.NetGetFd());
      EXPECT_TRUE(bl::BlFunction::CheckPortIsInUse(ip, port));
    }
    EXPECT_FALSE(bl::BlFunction::CheckPortIsInUse(ip, port));
    EXPECT_FALSE(bl::BlFunction::CheckPortIsInUse(ip, port));  // freed again
    BlNetwork listener;
    EXPECT_EQ(0, listener.NetInit(ip, port));
  }
  EXPECT_TRUE(bl::BlFunction::CheckPortIsInUse("bad address", 1));
}

}  // namespace
