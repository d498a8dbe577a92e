#include "support/short_read_mount.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

#include "support/test_bounded.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

bool ShortReadMount::Available() { return access("/dev/fuse", R_OK | W_OK) == 0; }

ShortReadMount::ShortReadMount(const std::string& backing, size_t max_read) {
  if (!Available()) {
    error_ = "no usable /dev/fuse";
    return;
  }
  root_ = TestTempDir::Make("short_read_");
  mnt_ = root_ + "/mnt";
  if (root_.empty() || mkdir(mnt_.c_str(), 0755) != 0) {
    error_ = "no directory for the mount point";
    return;
  }
  const std::string log = root_ + "/log";
  const std::string binary = SHORT_READ_FS_BINARY;
  const std::string max = std::to_string(max_read);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  if (pid_ == 0) {
    // A test that dies takes its file system with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Private, so that the mount reaches no other namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      perror("private mount namespace");
      _exit(127);
    }
    execl(binary.c_str(), binary.c_str(), backing.c_str(), mnt_.c_str(), max.c_str(), static_cast<char*>(nullptr));
    perror("exec");
    _exit(127);
  }
  path_ = "/proc/" + std::to_string(pid_) + "/root" + mnt_;
  bool exited = false;
  PollUntil(
      [&] {
        int status = 0;
        exited = waitpid(pid_, &status, WNOHANG) == pid_;
        return exited || Mounted();
      });
  if (exited) pid_ = -1;
  if (exited || !Mounted()) {
    error_ = "short_read_fs did not mount " + mnt_ + ": " + test_files::ReadFile(log);
    Reap();
  }
}

ShortReadMount::~ShortReadMount() {
  Reap();
  TestTempDir::RemoveAll(root_);
}

bool ShortReadMount::Mounted() const {
  if (pid_ <= 0) return false;
  std::istringstream lines(test_files::ReadFile("/proc/" + std::to_string(pid_) + "/mountinfo"));
  for (std::string line; std::getline(lines, line);) {
    // Fields: id, parent id, major:minor, root, mount point, ...
    std::istringstream fields(line);
    std::string skip, point;
    fields >> skip >> skip >> skip >> skip >> point;
    if (point == mnt_) return true;
  }
  return false;
}

void ShortReadMount::Reap() {
  if (pid_ <= 0) return;
  auto reaped = [this] {
    int status = 0;
    return waitpid(pid_, &status, WNOHANG) == pid_;
  };
  // It unmounts on SIGTERM; its namespace, and the mount, go with it anyway.
  kill(pid_, SIGTERM);
  if (!PollUntil(reaped, std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}
