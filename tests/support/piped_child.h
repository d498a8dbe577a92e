// A program run as a child of the test, talked to line by line through its
// standard input and output (one socket: a child that died takes no SIGPIPE
// to the test with it); its standard error goes to a file for failure
// messages. Started from a thread that entered a namespace, the child lives
// in that namespace. Killed and reaped when the object goes.
//
// Not thread-safe: one test thread drives it.
#ifndef TREMLOW_TESTS_SUPPORT_PIPED_CHILD_H_
#define TREMLOW_TESTS_SUPPORT_PIPED_CHILD_H_

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class PipedChild {
 public:
  PipedChild() = default;
  ~PipedChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // Runs the program at path argv[0] with argv; false when it could not be
  // started.
  bool Start(const std::vector<std::string>& argv, const std::string& stderr_path) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    const int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    fd_ = ends[0];
    stderr_path_ = stderr_path;
    pid_ = err < 0 ? -1 : fork();
    if (pid_ == 0) {
      // Only what is safe after fork in a threaded process.
      dup2(ends[1], 0);
      dup2(ends[1], 1);
      dup2(err, 2);
      execv(args[0], args.data());
      _exit(127);
    }
    close(ends[1]);
    if (err >= 0) close(err);
    return pid_ > 0;
  }

  // The next line it writes, without its end, within limit; false when
  // none came whole.
  bool ReadLine(std::chrono::milliseconds limit, std::string* line) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        *line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p = {fd_, POLLIN, 0};
      int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      char buf[4096];
      ssize_t got = read(fd_, buf, sizeof(buf));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buffered_.append(buf, static_cast<size_t>(got));
    }
  }

  bool WriteLine(const std::string& line) {
    const std::string text = line + "\n";
    size_t off = 0;
    while (off < text.size()) {
      ssize_t w = send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }

  // What it wrote to standard error so far.
  std::string Stderr() const {
    std::string text;
    int fd = open(stderr_path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[4096];
    ssize_t got;
    while ((got = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(got));
    close(fd);
    return text;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;  // the child's standard input and output
  std::string buffered_;
  std::string stderr_path_;
};

#endif  // TREMLOW_TESTS_SUPPORT_PIPED_CHILD_H_
