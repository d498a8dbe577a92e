// Helpers of the codec and cipher tests: files in a scratch directory and
// the independent reference tools (python3, openssl, md5sum, sha256sum) run
// through the shell with quoted arguments.
#ifndef TREMLOW_TESTS_PLATFORM_CRYPTO_CRYPTO_TEST_UTIL_H_
#define TREMLOW_TESTS_PLATFORM_CRYPTO_CRYPTO_TEST_UTIL_H_

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/bl_function.h"
#include "support/test_files.h"

namespace crypto_test {

inline std::string Quote(const std::string& s) {
  return bl::BlFunction::ShellQuote(s);
}

using test_files::ReadFile;
using test_files::WriteFile;

// Runs a shell command line; true when it exits with status 0.
inline bool RunOk(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// Standard output of a command that must succeed, less one trailing line
// feed; "" when it fails.
inline std::string Output(const std::string& command, const std::string& scratch) {
  std::string out_path = scratch + "/cmd_output";
  if (!RunOk(command + " > " + Quote(out_path))) return std::string();
  std::string out = ReadFile(out_path);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace crypto_test

#endif  // TREMLOW_TESTS_PLATFORM_CRYPTO_CRYPTO_TEST_UTIL_H_
