#include "platform/net/bl_network.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/bl_function.h"
#include "platform/log/bl_log.h"
#include "platform/sync/bl_auto_locker.h"

namespace bl {

namespace {

// Seconds a local peer's socket file may be old at accept.
const int kMaxPeerFileAge = 30;

// Sends everything, sets SO_SNDTIMEO before each send when timeout_ms > 0.
// 0, or -1 with errno of the failing send. A length of 0 makes one empty
// send.
int SendAll(int fd, int len, const char* buf, int timeout_ms) {
  int left = len;
  do {
    if (timeout_ms > 0) {
      struct timeval tv;
      tv.tv_sec = timeout_ms / 1000;
      tv.tv_usec = (timeout_ms % 1000) * 1000;
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    ssize_t n = send(fd, buf, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (n < 0) return -1;
    buf += n;
    left -= static_cast<int>(n);
  } while (left > 0);
  return 0;
}

enum RecvResult { RECV_OK, RECV_CLOSED, RECV_TIMEOUT, RECV_FAIL };

// Receives exactly len bytes; on RECV_FAIL *got is recv's result and errno
// its error.
RecvResult RecvAll(int fd, int len, char* buf, ssize_t* got) {
  int left = len;
  while (left > 0) {
    ssize_t n = recv(fd, buf, static_cast<size_t>(left), 0);
    if (n == 0) return RECV_CLOSED;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return RECV_TIMEOUT;
      *got = n;
      return RECV_FAIL;
    }
    buf += n;
    left -= static_cast<int>(n);
  }
  return RECV_OK;
}

bool SetTimeoutOption(int fd, int option, int seconds) {
  struct timeval tv;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
}

// Fills a local address; false when the path does not fit the field.
bool MakeLocalAddress(const std::string& path, struct sockaddr_un* addr,
                      socklen_t* len) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.size() > sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  *len = static_cast<socklen_t>(path.size() + sizeof(addr->sun_family));
  return true;
}

// An IPv6 or IPv4 socket address of text and port; false when the text is
// no address of that family. inet_aton reads what inet_addr reads but tells
// a bad text from 255.255.255.255; a bad IPv6 text must not leave the
// wildcard address.
bool MakeTcpAddress(bool v6, const char* text, int port,
                    struct sockaddr_storage* storage, socklen_t* len) {
  std::memset(storage, 0, sizeof(*storage));
  if (v6) {
    struct sockaddr_in6* a = reinterpret_cast<struct sockaddr_in6*>(storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof(*a);
    return inet_pton(AF_INET6, text, &a->sin6_addr) == 1;
  }
  struct sockaddr_in* a = reinterpret_cast<struct sockaddr_in*>(storage);
  a->sin_family = AF_INET;
  a->sin_port = htons(static_cast<uint16_t>(port));
  *len = sizeof(*a);
  return inet_aton(text, &a->sin_addr) != 0;
}

// The bracket-free form of an IPv6 text: "[::1]" gives "::1". Only a pair
// around the whole text is dropped; "[::1" stays as it is and so fails to
// parse, rather than losing a digit and binding another address.
std::string StripBrackets(const char* text) {
  std::string s(text);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    s = s.substr(1, s.size() - 2);
  }
  return s;
}

int RateMillis(const BlTime& later, const BlTime& earlier) {
  int64_t ms = (later - earlier).ToMilliSeconds();
  if (ms < 0) return 0;
  if (ms > INT_MAX) return INT_MAX;
  return static_cast<int>(ms);
}

}  // namespace

BlNetwork::BlNetwork() : BlNetwork(-1) {}

BlNetwork::BlNetwork(int fd)
    : _socket_fd(fd),
      _old_sockfd(-1),
      _comm_way(0),
      _is_ipv6(false),
      _recv_timeout(0),
      _send_timeout(0),
      _error_code(NET_ERR_FAIL),
      _ack_wait_counter(0),
      _send_limit(0),
      _send_size(0),
      _send_start_time(BlTime::Now(BlTime::MONOTONIC)),
      _recv_limit(0),
      _recv_size(0),
      _recv_start_time(BlTime::Now(BlTime::MONOTONIC)),
      _is_net_ok(false) {}

BlNetwork::~BlNetwork() {
  if (_socket_fd > 0) close(_socket_fd);
  _socket_fd = -1;
}

int BlNetwork::NetSetCommWay(char code) {
  if (code != 1 && code != 2) return -1;
  _comm_way = code;
  return 0;
}

int BlNetwork::NetInit(int fd) {
  if (fd <= 0) return -1;
  _socket_fd = fd;
  _ResetAckWaitCounter();
  _is_net_ok = true;
  return 0;
}

int BlNetwork::NetInit(const std::string& address, int port) {
  if (_comm_way != 2) _comm_way = 1;
  if (port == -1) return NetInit2(address);
  if (IsIPv6(address)) return NetInitV6(address.c_str(), port);
  return NetInitV4(address.c_str(), port);
}

void BlNetwork::_CloseSocket() {
  if (_socket_fd > 0) close(_socket_fd);
  _socket_fd = -1;
}

void BlNetwork::_MarkReady() {
  _is_net_ok = true;
  _ResetAckWaitCounter();
}

int BlNetwork::_BindTcp(bool v6, const char* ip, int port) {
  if (_comm_way == 2) {
    _is_ipv6 = v6;
    _MarkReady();
    return 0;
  }
  if (_comm_way != 1) return -1;
  struct sockaddr_storage addr;
  socklen_t len = 0;
  if (!MakeTcpAddress(v6, ip, port, &addr, &len)) {
    BL_TRACE("[NetInit] invalid address[%s]", ip);
    return -1;
  }
  // A socket still held from an earlier bind would leak.
  _CloseSocket();
  _socket_fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (_socket_fd < 0) {
    BL_TRACE("[NetInit] create socket failed, err:%d", errno);
    _socket_fd = -1;
    return -1;
  }
  int on = 1;
  if (setsockopt(_socket_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      (v6 && setsockopt(_socket_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on,
                        sizeof(on)) != 0)) {
    BL_TRACE("[NetInit] setsockopt failed, err:%d", errno);
    _CloseSocket();
    return -1;
  }
  if (bind(_socket_fd, reinterpret_cast<struct sockaddr*>(&addr), len) != 0) {
    BL_TRACE("[NetInit] bind failed, err:%d", errno);
    _CloseSocket();
    return -1;
  }
  _is_ipv6 = v6;
  _MarkReady();
  return 0;
}

int BlNetwork::NetInitV4(const char* ip, int port) {
  return _BindTcp(false, ip == nullptr ? "" : ip, port);
}

int BlNetwork::NetInitV6(const char* ipv6, int port) {
  std::string text = StripBrackets(ipv6 == nullptr ? "" : ipv6);
  return _BindTcp(true, text.c_str(), port);
}

int BlNetwork::NetInit2(const std::string& sock_path) {
  if (sock_path.empty()) return -1;
  // Only a stale socket is replaced; a file of another kind stays and the
  // bind below fails on it.
  struct stat st;
  if (lstat(sock_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    unlink(sock_path.c_str());
  }
  _CloseSocket();
  _socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (_socket_fd < 0) {
    BL_TRACE("[NetInit2] create socket failed, err:%d", errno);
    _socket_fd = -1;
    return -1;
  }
  struct sockaddr_un addr;
  socklen_t len = 0;
  if (!MakeLocalAddress(sock_path, &addr, &len)) {
    BL_TRACE("[NetInit2] bind path[%s] failed, err:%d", sock_path.c_str(),
             ENAMETOOLONG);
    _CloseSocket();
    return -1;
  }
  if (bind(_socket_fd, reinterpret_cast<struct sockaddr*>(&addr), len) != 0) {
    BL_TRACE("[NetInit2] bind path[%s] failed, err:%d", sock_path.c_str(),
             errno);
    _CloseSocket();
    return -1;
  }
  chmod(sock_path.c_str(), 0660);
  _is_net_ok = true;
  return 0;
}

int BlNetwork::NetListen() {
  if ((_comm_way == 1 || _comm_way == 2) && _socket_fd > 0 &&
      listen(_socket_fd, _kMAX_CONN_QUEUE_NUM) == 0) {
    SetNetError(NET_ERR_OK);
    return 0;
  }
  _is_net_ok = false;
  return -1;
}

namespace {

// After a failing accept: only a descriptor that is no socket at all makes
// the object unusable.
bool AcceptLeavesSocketUsable(int err) {
  return !(err == EBADF || err == ENOTSOCK || err == EOPNOTSUPP);
}

}  // namespace

int BlNetwork::NetAccept(struct sockaddr_storage* client_addr) {
  socklen_t len = sizeof(struct sockaddr_storage);
  int fd = accept4(_socket_fd, reinterpret_cast<struct sockaddr*>(client_addr),
                   client_addr == nullptr ? nullptr : &len, SOCK_CLOEXEC);
  if (fd > 0) {
    _ResetAckWaitCounter();
    _is_net_ok = true;
    return fd;
  }
  _is_net_ok = AcceptLeavesSocketUsable(errno);
  return -1;
}

int BlNetwork::NetAccept2() {
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof(addr));
  socklen_t len = sizeof(addr);
  int fd = accept4(_socket_fd, reinterpret_cast<struct sockaddr*>(&addr), &len,
                   SOCK_CLOEXEC);
  if (fd <= 0) {
    int err = errno;
    _is_net_ok = AcceptLeavesSocketUsable(err);
    BL_TRACE("[NetAccept2] accept failed, fd:%d, err:%d", _socket_fd, err);
    return -1;
  }
  size_t path_len = 0;
  if (len > sizeof(addr.sun_family)) {
    path_len = len - sizeof(addr.sun_family);
    if (path_len > sizeof(addr.sun_path)) path_len = sizeof(addr.sun_path);
  }
  std::string path(addr.sun_path, path_len);
  path = path.c_str();  // the kernel's count includes the terminating NUL
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    BL_TRACE("[NetAccept2] stat[%s] failed, err:%d", path.c_str(), errno);
    close(fd);
    return -1;
  }
  time_t limit = time(nullptr) - kMaxPeerFileAge;
  if (st.st_atime >= limit && st.st_ctime >= limit && st.st_mtime >= limit) {
    BL_TRACE("[NetAccept2] client socket[%s]", path.c_str());
    _ResetAckWaitCounter();
    _is_net_ok = true;
    return fd;
  }
  BL_TRACE("[NetAccept2] socket[%s] is too old", path.c_str());
  close(fd);
  return -1;
}

int BlNetwork::NetConnect(const char* server_ip, int server_port) {
  if (server_ip == nullptr) return -1;
  if (_socket_fd <= 0) {
    // A text that cannot be connected to must not leave a wildcard socket.
    struct sockaddr_storage storage;
    socklen_t len = 0;
    if (_comm_way == 1 &&
        !MakeTcpAddress(IsIPv6(server_ip), server_ip, server_port, &storage,
                        &len)) {
      BL_TRACE("Connect {%s:%d} failed, err:invalid address", server_ip,
               server_port);
      return -1;
    }
    int rc = IsIPv6(server_ip) ? NetInitV6("::", 0) : NetInitV4("0.0.0.0", 0);
    if (rc < 0) return rc;
  }
  if (_comm_way == 1) {
    // The family follows the socket, not the text.
    struct sockaddr_storage storage;
    socklen_t len = 0;
    if (!MakeTcpAddress(_is_ipv6, server_ip, server_port, &storage, &len)) {
      BL_TRACE("Connect {%s:%d} failed, err:invalid address", server_ip,
               server_port);
      return -1;
    }
    if (connect(_socket_fd, reinterpret_cast<struct sockaddr*>(&storage),
                len) != 0) {
      BL_TRACE("Connect {%s:%d} failed, err:%d", server_ip, server_port, errno);
      return -1;
    }
  } else if (_comm_way != 2) {
    return -1;
  }
  _ResetAckWaitCounter();
  SetNetError(NET_ERR_OK);
  _is_net_ok = true;
  return 0;
}

int BlNetwork::NetConnect2(const std::string& sock_path) {
  if (sock_path.empty()) return -1;
  struct sockaddr_un addr;
  socklen_t len = 0;
  if (!MakeLocalAddress(sock_path, &addr, &len)) {
    BL_TRACE("[NetConnect2] connect[%s] failed, err:%d", sock_path.c_str(),
             ENAMETOOLONG);
    return -1;
  }
  if (connect(_socket_fd, reinterpret_cast<struct sockaddr*>(&addr), len) !=
      0) {
    BL_TRACE("[NetConnect2] connect[%s] failed, err:%d", sock_path.c_str(),
             errno);
    return -1;
  }
  return 0;
}

int BlNetwork::NetSetNonblocking() { return NetSetNonblocking(_socket_fd); }

int BlNetwork::NetSend(int data_len, const char* data_buf, bool need_ack) {
  if (data_len < 0 || (data_len > 0 && data_buf == nullptr)) return -1;
  if (!_CheckAckCounter()) {
    BL_TRACE("check ack counter failed");
    return -1;
  }
  if (need_ack) _IncrAckWaitCounter();
  _UpdateSendSize(static_cast<uint64_t>(data_len));
  if (SendAll(_socket_fd, data_len, data_buf, _send_timeout) != 0) {
    BL_TRACE("send  failed, err:%d", errno);
    SetNetError(NET_ERR_FAIL);
    return -1;
  }
  return 0;
}

int BlNetwork::NetRecv(int data_len, char* data_buf, uint32_t timeout) {
  if (data_len < 0 || (data_len > 0 && data_buf == nullptr)) return -1;
  _UpdateRecvSize(static_cast<uint64_t>(data_len));
  if (timeout != 0) {
    SetRecvTimeout(timeout > INT_MAX ? INT_MAX : static_cast<int>(timeout));
  }
  ssize_t got = 0;
  switch (RecvAll(_socket_fd, data_len, data_buf, &got)) {
    case RECV_CLOSED:
      SetNetError(NET_ERR_PEER_CLOSE);
      return -2;
    case RECV_TIMEOUT:
      SetNetError(NET_ERR_TIMEOUT);
      BL_TRACE("recv data failed, err:timeout");
      return -1;
    case RECV_FAIL:
      BL_TRACE("[BlNetwork::NetRecv] recv len:%d, error:%d",
               static_cast<int>(got), errno);
      SetNetError(NET_ERR_FAIL);
      return -1;
    case RECV_OK:
      break;
  }
  _ResetAckWaitCounter();
  return 0;
}

int BlNetwork::NetShutdown() {
  _is_net_ok = false;
  if (_socket_fd < 1) return -1;
  shutdown(_socket_fd, SHUT_RDWR);
  close(_socket_fd);
  _old_sockfd = _socket_fd;
  _socket_fd = -1;
  return 0;
}

namespace {

// Seconds to the stored milliseconds without overflow.
int ToMillis(int seconds) {
  int64_t ms = static_cast<int64_t>(seconds) * 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

bool BlNetwork::SetRecvTimeout(int timeout) {
  if (timeout < 0) return false;
  _recv_timeout = ToMillis(timeout);
  if (_recv_timeout == 0) return false;
  return SetTimeoutOption(_socket_fd, SO_RCVTIMEO, timeout);
}

bool BlNetwork::SetSendTimeout(int timeout) {
  if (timeout < 0) return false;
  _send_timeout = ToMillis(timeout);
  if (_send_timeout == 0) return false;
  return SetTimeoutOption(_socket_fd, SO_SNDTIMEO, timeout);
}

int BlNetwork::GetNetError() {
  BlAutoLocker lock(&_error_code_lock);
  return _error_code;
}

void BlNetwork::SetNetError(int err) {
  if (err < NET_ERR_OK || err > NET_ERR_AUTH_FAIL) return;
  BlAutoLocker lock(&_error_code_lock);
  if (_error_code == NET_ERR_OK || err == NET_ERR_OK) _error_code = err;
}

void BlNetwork::_ResetAckWaitCounter() {
  BlAutoLocker lock(&_ack_wait_counter_lock);
  _ack_wait_counter = 0;
}

void BlNetwork::_IncrAckWaitCounter() {
  BlAutoLocker lock(&_ack_wait_counter_lock);
  ++_ack_wait_counter;
}

bool BlNetwork::_CheckAckCounter() {
  BlAutoLocker lock(&_ack_wait_counter_lock);
  if (_ack_wait_counter <= BL_NETWORK_MAX_ACK_WAIT_TIMEOUT) return true;
  std::cerr << "Check ACK wait counter failed." << std::endl;
  return false;
}

// The windows run on the monotonic clock: a wall clock set back would make
// a sender sleep for as long, holding its lock.
void BlNetwork::_UpdateSendSize(uint64_t size) {
  if (_send_limit == 0) return;
  BlAutoLocker lock(&_send_lock);
  BlTime now = BlTime::Now(BlTime::MONOTONIC);
  int elapsed = RateMillis(now, _send_start_time);
  if (elapsed >= 1000) {
    _send_start_time = now;
    _send_size = size;
  } else if (_send_size < _send_limit) {
    _send_size += size;
  } else {
    BlFunction::BlMSleep(1000 - elapsed);
    _send_start_time = BlTime::Now(BlTime::MONOTONIC);
    _send_size = size;
  }
}

void BlNetwork::_UpdateRecvSize(uint64_t size) {
  if (_recv_limit == 0) return;
  bool slept = false;
  {
    BlAutoLocker lock(&_recv_lock);
    BlTime now = BlTime::Now(BlTime::MONOTONIC);
    int elapsed = RateMillis(now, _recv_start_time);
    if (elapsed >= 1000) {
      _recv_start_time = now;
      _recv_size = size;
    } else if (_recv_size < _recv_limit) {
      _recv_size += size;
    } else {
      BlFunction::BlMSleep(1000 - elapsed);
      _recv_start_time = BlTime::Now(BlTime::MONOTONIC);
      _recv_size = size;
      slept = true;
    }
  }
  if (slept) {
    // The send window's count, read under its own lock once the receive
    // lock is free.
    uint64_t send_size = 0;
    {
      BlAutoLocker lock(&_send_lock);
      send_size = _send_size;
    }
    std::cout << "sleep and reset:" << send_size << std::endl;
  }
}

bool BlNetwork::IsIPv6(const std::string& ip) {
  return ip.find(':') != std::string::npos;
}

int BlNetwork::NetSetNonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return -1;
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return -1;
  return 0;
}

int BlNetwork::NetSend(int sock_fd, int data_len, const char* data_buf) {
  if (data_len < 0 || (data_len > 0 && data_buf == nullptr)) return -1;
  if (SendAll(sock_fd, data_len, data_buf, 0) != 0) {
    BL_TRACE("send data failed, err:%d", errno);
    return -1;
  }
  return 0;
}

int BlNetwork::NetRecv(int sock_fd, int data_len, char* data_buf,
                       uint32_t timeout) {
  if (data_len < 0 || (data_len > 0 && data_buf == nullptr)) return -1;
  struct timeval saved;
  socklen_t saved_len = sizeof(saved);
  if (timeout != 0) {
    if (getsockopt(sock_fd, SOL_SOCKET, SO_RCVTIMEO, &saved, &saved_len) != 0 ||
        !SetTimeoutOption(sock_fd, SO_RCVTIMEO,
                          timeout > INT_MAX ? INT_MAX
                                            : static_cast<int>(timeout))) {
      return -1;
    }
  }
  ssize_t got = 0;
  int rc = 0;
  switch (RecvAll(sock_fd, data_len, data_buf, &got)) {
    case RECV_CLOSED:
      rc = -2;
      break;
    case RECV_TIMEOUT:
      BL_TRACE("recv data failed, err:timeout");
      rc = -1;
      break;
    case RECV_FAIL:
      BL_TRACE("[BlNetwork::NetRecv] recv len:%d, error:%d",
               static_cast<int>(got), errno);
      rc = -1;
      break;
    case RECV_OK:
      break;
  }
  if (timeout != 0) {
    setsockopt(sock_fd, SOL_SOCKET, SO_RCVTIMEO, &saved, saved_len);
  }
  return rc;
}

int BlNetwork::NetShutdown(int sock_fd) {
  if (sock_fd <= 0) return -1;
  shutdown(sock_fd, SHUT_RDWR);
  close(sock_fd);
  return 0;
}

}  // namespace bl

namespace bl {
namespace BlFunction {

bool CheckPortIsInUse(const std::string& server_ip, int server_port) {
  BlNetwork net;
  net.NetSetCommWay(1);
  int rc = BlNetwork::IsIPv6(server_ip)
               ? net.NetInitV6(server_ip.c_str(), server_port)
               : net.NetInit(server_ip, server_port);
  return rc != 0;
}

}  // namespace BlFunction
}  // namespace bl
