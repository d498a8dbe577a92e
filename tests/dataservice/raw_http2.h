// HTTP/2 frames written and read by hand on a plain socket, for tests that
// send what no gRPC client would.
//
// Thread-safety: plain functions.
#ifndef TREMLOW_TESTS_DATASERVICE_RAW_HTTP2_H_
#define TREMLOW_TESTS_DATASERVICE_RAW_HTTP2_H_

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace fs_test {

constexpr char kHttp2Preface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr uint8_t kHttp2Settings = 0x4;
constexpr uint8_t kHttp2Ping = 0x6;
constexpr uint8_t kHttp2Goaway = 0x7;
constexpr uint8_t kHttp2Ack = 0x1;

struct Http2Frame {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint32_t stream = 0;
  std::string payload;
};

inline std::string Http2FrameBytes(uint8_t type, uint8_t flags, uint32_t stream, const std::string& payload) {
  std::string f;
  const uint32_t len = static_cast<uint32_t>(payload.size());
  f.push_back(static_cast<char>(len >> 16));
  f.push_back(static_cast<char>(len >> 8));
  f.push_back(static_cast<char>(len));
  f.push_back(static_cast<char>(type));
  f.push_back(static_cast<char>(flags));
  for (int shift = 24; shift >= 0; shift -= 8) f.push_back(static_cast<char>(stream >> shift));
  return f + payload;
}

inline uint32_t Http2Word(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

inline bool SendAll(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    off += static_cast<size_t>(w);
  }
  return true;
}

// Exactly n bytes before deadline; false on the end of the stream, an error
// or the time running out.
inline bool ReceiveExactly(int fd, size_t n, std::chrono::steady_clock::time_point deadline, std::string* out) {
  out->clear();
  while (out->size() < n) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buf[4096];
    const size_t want = n - out->size() < sizeof(buf) ? n - out->size() : sizeof(buf);
    ssize_t got = recv(fd, buf, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out->append(buf, static_cast<size_t>(got));
  }
  return true;
}

// The next frame within limit.
inline bool ReceiveHttp2Frame(int fd, std::chrono::milliseconds limit, Http2Frame* frame) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string head;
  if (!ReceiveExactly(fd, 9, deadline, &head)) return false;
  const size_t len = Http2Word(head, 0) >> 8;
  frame->type = static_cast<uint8_t>(head[3]);
  frame->flags = static_cast<uint8_t>(head[4]);
  frame->stream = Http2Word(head, 5) & 0x7fffffffu;
  return ReceiveExactly(fd, len, deadline, &frame->payload);
}

}  // namespace fs_test

#endif  // TREMLOW_TESTS_DATASERVICE_RAW_HTTP2_H_
