// Whole-file reads and writes and command output for tests: one copy of the
// small helpers every test folder needs.
#ifndef TREMLOW_TESTS_SUPPORT_TEST_FILES_H_
#define TREMLOW_TESTS_SUPPORT_TEST_FILES_H_

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/bl_function.h"

namespace test_files {

// The file's bytes; "" when it cannot be opened, what was read before an
// error otherwise. Plain read(2): a /proc file of a process that exits
// mid-read fails the read, where a stream iterator would throw.
inline std::string ReadFile(const std::string& path) {
  std::string data;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// Replaces the file's contents; true when every byte was written.
inline bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// What a shell command line prints on standard output.
inline std::string Out(const std::string& cmd) {
  std::string out;
  bl::BlFunction::ExeSystem(cmd, &out);
  return out;
}

}  // namespace test_files

#endif  // TREMLOW_TESTS_SUPPORT_TEST_FILES_H_
