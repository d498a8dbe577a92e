// Runs a piece of a test in a forked child inside fresh network and mount
// namespaces, so it may bring up cards, bind fixed ports and resolve names
// without touching the host: the loopback card is up, mounts are private,
// sysfs is mounted afresh (it then shows the namespace's own cards), and
// /etc/hosts and /etc/resolv.conf can be replaced by fixture texts.
//
// The body returns "" on success or a text describing the first fault; the
// child hands it back through a pipe. Only async-signal-unsafe work of the
// child's own is done after fork, which is fine for a single-threaded test
// body that starts its own threads.
//
// Not thread-safe: call from the test's main thread.
#ifndef TREMLOW_TESTS_SUPPORT_PRIVATE_NETNS_H_
#define TREMLOW_TESTS_SUPPORT_PRIVATE_NETNS_H_

#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/test_temp_dir.h"

struct PrivateNetnsOptions {
  bool mount_sysfs = true;
  // When set, bind-mounted over /etc/hosts and /etc/resolv.conf.
  std::string hosts;
  std::string resolv_conf;
};

// Result of a run: skipped (namespaces unavailable), or the body's text.
struct PrivateNetnsResult {
  bool skipped = false;
  std::string error;  // "" when the body passed
};

namespace private_netns_detail {

inline bool WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

inline std::string SetUp(const PrivateNetnsOptions& opts,
                         const std::string& scratch) {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return "skip:unshare";
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "skip:private mounts";
  if (opts.mount_sysfs &&
      mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
    return "skip:mount sysfs";
  if (system("ip link set lo up") != 0) return "skip:ip link set lo up";
  const struct {
    const std::string& text;
    const char* target;
  } files[] = {{opts.hosts, "/etc/hosts"},
               {opts.resolv_conf, "/etc/resolv.conf"}};
  int n = 0;
  for (const auto& f : files) {
    if (f.text.empty()) continue;
    const std::string src = scratch + "/f" + std::to_string(n++);
    if (!WriteText(src, f.text)) return "skip:write fixture";
    if (mount(src.c_str(), f.target, nullptr, MS_BIND, nullptr) != 0)
      return std::string("skip:bind ") + f.target;
  }
  return std::string();
}

}  // namespace private_netns_detail

inline PrivateNetnsResult RunInPrivateNetns(
    const std::function<std::string()>& body,
    const PrivateNetnsOptions& opts = PrivateNetnsOptions()) {
  PrivateNetnsResult result;
  TestTempDir scratch("private_netns");
  int fds[2];
  if (scratch.path().empty() || pipe(fds) != 0) {
    result.error = "cannot set up the child";
    return result;
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    result.error = "fork failed";
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    std::string text = private_netns_detail::SetUp(opts, scratch.path());
    if (text.empty()) text = "ok:" + body();
    size_t off = 0;
    while (off < text.size()) {
      ssize_t w = write(fds[1], text.data() + off, text.size() - off);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  ssize_t r;
  while ((r = read(fds[0], buf, sizeof(buf))) > 0) text.append(buf, r);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (text.compare(0, 5, "skip:") == 0) {
    result.skipped = true;
    result.error = text.substr(5);
  } else if (text.compare(0, 3, "ok:") == 0) {
    result.error = text.substr(3);
  } else {
    result.error = "child ended without a result (status " +
                   std::to_string(status) + ")";
  }
  return result;
}

// In a test: runs body in the namespace, skipping with the reason when the
// namespace cannot be made and failing with the body's text.
#define RUN_IN_PRIVATE_NETNS(body, ...)                                  \
  do {                                                                   \
    PrivateNetnsResult r_ = RunInPrivateNetns(body, ##__VA_ARGS__);      \
    if (r_.skipped) GTEST_SKIP() << "no private namespace: " << r_.error; \
    EXPECT_EQ(r_.error, "");                                             \
  } while (0)

#endif  // TREMLOW_TESTS_SUPPORT_PRIVATE_NETNS_H_
