// A scratch directory under /tmp for one test, removed with all it holds
// when the object goes away. Links inside it are removed, never followed.
// Not thread-safe: one owner, usually a test fixture.
#ifndef TREMLOW_TESTS_SUPPORT_TEST_TEMP_DIR_H_
#define TREMLOW_TESTS_SUPPORT_TEST_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class TestTempDir {
 public:
  // The directory is "/tmp/<prefix>XXXXXX"; path() is empty when it could
  // not be made.
  explicit TestTempDir(const std::string& prefix) : path_(Make(prefix)) {}
  ~TestTempDir() { Remove(); }

  TestTempDir(const TestTempDir&) = delete;
  TestTempDir& operator=(const TestTempDir&) = delete;

  const std::string& path() const { return path_; }

  // Removes the tree now; true when nothing of it is left.
  bool Remove() {
    bool ok = RemoveAll(path_);
    if (ok) path_.clear();
    return ok;
  }

  // A fresh directory "/tmp/<prefix>XXXXXX" that the caller removes; empty
  // on failure.
  static std::string Make(const std::string& prefix) {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) return std::string();
    return std::string(buf.data());
  }

  // Removes `path` and everything below it. Only a path under /tmp is
  // touched, so an empty or stray path cannot reach anything else.
  static bool RemoveAll(const std::string& path) {
    if (path.size() < 6 || path.compare(0, 5, "/tmp/") != 0) return path.empty();
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    return !ec;
  }

 private:
  std::string path_;
};

#endif  // TREMLOW_TESTS_SUPPORT_TEST_TEMP_DIR_H_
