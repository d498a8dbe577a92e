// BlNetwork wraps one stream socket: TCP over IPv4 or IPv6, or a local
// (unix-domain) socket named by a path. It moves raw bytes with no framing
// and adds a count of sends still waiting for an answer (a send is refused
// while more than kMaxAckWait are outstanding), a byte-rate limit per
// direction over one-second windows, a recorded error in which the first
// error sticks, and for local sockets a freshness test of the peer's socket
// file on accept.
//
// Methods return 0 for success, -1 for failure and -2 from a receive whose
// peer closed; the accepts return the new descriptor. A descriptor of 0 is
// never taken for a socket.
//
// Thread-safety: one thread may send while another receives on the same
// object; the error, the ack counter and each direction's window have their
// own lock, and no operation holds two of them. The descriptor, the way,
// the time-outs, the limits and the ready flag are not guarded: set them up
// before the object is shared. The static helpers keep no state.
#ifndef TREMLOW_PLATFORM_NET_BL_NETWORK_H_
#define TREMLOW_PLATFORM_NET_BL_NETWORK_H_

#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <string>

#include "platform/bl_time.h"
#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace bl {

// Sends refused while more than this many wait for an answer (a count, not
// a time).
const int BL_NETWORK_MAX_ACK_WAIT_TIMEOUT = 10;

class BlNetwork {
 public:
  enum NetErrorCode {
    NET_ERR_OK = 0,
    NET_ERR_FAIL = 1,
    NET_ERR_PEER_CLOSE = 2,
    NET_ERR_TIMEOUT = 3,
    NET_ERR_AUTH_FAIL = 4,
    NET_ERR_UNKNOWN = 5,
  };

  BlNetwork();
  // Wraps fd as it is (an accepted descriptor, say); the object closes it.
  explicit BlNetwork(int fd);
  // Closes the descriptor still held.
  ~BlNetwork();

  BlNetwork(const BlNetwork&) = delete;
  BlNetwork& operator=(const BlNetwork&) = delete;

  // 1 = TCP (IPv4 or IPv6), 2 = local socket; any other code gives -1.
  int NetSetCommWay(char code);

  // Adopts fd (> 0) as the socket; a descriptor already held is not closed.
  int NetInit(int fd);
  // Way 1 unless it is 2; port -1 binds a local socket at address, an
  // address holding ":" an IPv6 socket, anything else an IPv4 socket.
  int NetInit(const std::string& address, int port);
  // Create and bind a TCP socket (with way 2 only mark the object ready).
  // A text that is not an address of the family is an error and binds
  // nothing. An IPv6 text that begins with "[" and ends with "]" loses both.
  int NetInitV4(const char* ip, int port);
  int NetInitV6(const char* ipv6, int port);
  // Creates and binds a local socket at sock_path (at most kMaxSocketPath
  // bytes), mode 0660; an old socket file there is replaced, any other kind
  // of file is left alone and the bind fails.
  int NetInit2(const std::string& sock_path);

  // listen with backlog _kMAX_CONN_QUEUE_NUM; clears the error.
  int NetListen();
  // The accepted descriptor or -1; the peer's address goes to client_addr
  // when it is not null.
  int NetAccept(struct sockaddr_storage* client_addr);
  // Accepts a local peer only when it is bound to a socket file none of
  // whose times is older than 30 seconds; the new descriptor or -1.
  int NetAccept2();
  // Connects to server_ip (IPv4 or IPv6 by the socket's family), first
  // binding a wildcard socket when none is held and the text is an address;
  // clears the error.
  int NetConnect(const char* server_ip, int server_port);
  // Connects the socket made by NetInit2 to the server's path.
  int NetConnect2(const std::string& sock_path);

  int NetSetNonblocking();
  // Sends all data_len bytes. Refused (-1, nothing sent) while more than
  // BL_NETWORK_MAX_ACK_WAIT_TIMEOUT sends with need_ack wait for a complete
  // receive; a negative length also gives -1. May sleep for the rate limit.
  int NetSend(int data_len, const char* data_buf, bool need_ack);
  // Receives exactly data_len bytes; timeout in seconds, 0 keeps the
  // socket's setting (another value stays set after the call). -2 when the
  // peer closed (bytes received stay in the buffer), -1 on time-out or error.
  int NetRecv(int data_len, char* data_buf, uint32_t timeout);
  // Shuts down and closes the socket, remembering it as the old descriptor.
  int NetShutdown();

  int NetGetFd() const { return _socket_fd; }
  int NetGetOldFd() const { return _old_sockfd; }

  // Time-outs in seconds; negative or 0 gives false (0 leaves the socket's
  // setting as it is).
  bool SetRecvTimeout(int timeout);
  bool SetSendTimeout(int timeout);

  int GetNetError();
  // err outside NET_ERR_OK..NET_ERR_AUTH_FAIL is ignored; otherwise it is
  // stored when nothing is recorded (NET_ERR_OK) or err is NET_ERR_OK.
  void SetNetError(int err);
  bool CheckNet() const { return _is_net_ok; }

  // Bytes per second; 0 turns the limit off.
  void SetSendLimit(uint64_t size) { _send_limit = size; }
  void SetRecvLimit(uint64_t size) { _recv_limit = size; }

  // True when ip holds ":" anywhere; nothing else is checked.
  static bool IsIPv6(const std::string& ip);
  static int NetSetNonblocking(int fd);
  // Sends all bytes on sock_fd; no ack count, rate limit or recorded error.
  static int NetSend(int sock_fd, int data_len, const char* data_buf);
  // Receives exactly data_len bytes on sock_fd; a timeout other than 0 (in
  // seconds) holds for this call only.
  static int NetRecv(int sock_fd, int data_len, char* data_buf,
                     uint32_t timeout);
  static int NetShutdown(int sock_fd);

  // Longest local socket path: the whole path field, no terminating NUL.
  static constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path);

 private:
  static const int _kMAX_CONN_QUEUE_NUM = 20;

  void _ResetAckWaitCounter() EXCLUDES(_ack_wait_counter_lock);
  void _IncrAckWaitCounter() EXCLUDES(_ack_wait_counter_lock);
  bool _CheckAckCounter() EXCLUDES(_ack_wait_counter_lock);
  void _UpdateSendSize(uint64_t size) EXCLUDES(_send_lock);
  void _UpdateRecvSize(uint64_t size) EXCLUDES(_recv_lock);
  // NetInitV4 and NetInitV6: ip without brackets.
  int _BindTcp(bool v6, const char* ip, int port);
  // Closes the descriptor held, if any, and forgets it.
  void _CloseSocket();
  void _MarkReady();

  int _socket_fd;
  int _old_sockfd;
  char _comm_way;
  bool _is_ipv6;
  int _recv_timeout;  // milliseconds
  int _send_timeout;  // milliseconds
  int _error_code GUARDED_BY(_error_code_lock);
  BlMutex _error_code_lock;
  int _ack_wait_counter GUARDED_BY(_ack_wait_counter_lock);
  BlMutex _ack_wait_counter_lock;
  uint64_t _send_limit;
  uint64_t _send_size GUARDED_BY(_send_lock);
  BlTime _send_start_time GUARDED_BY(_send_lock);  // monotonic
  BlMutex _send_lock;
  uint64_t _recv_limit;
  uint64_t _recv_size GUARDED_BY(_recv_lock);
  BlTime _recv_start_time GUARDED_BY(_recv_lock);  // monotonic
  BlMutex _recv_lock;
  bool _is_net_ok;
};

}  // namespace bl

#endif  // TREMLOW_PLATFORM_NET_BL_NETWORK_H_
