// Whole-file reads and writes and command output for tests: one copy of the
// small helpers every test folder needs.
#ifndef TREMLOW_TESTS_SUPPORT_TEST_FILES_H_
#define TREMLOW_TESTS_SUPPORT_TEST_FILES_H_

#include <fstream>
#include <iterator>
#include <string>

#include "platform/bl_function.h"

namespace test_files {

// The file's bytes; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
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
