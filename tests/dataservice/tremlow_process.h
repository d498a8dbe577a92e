// Runs the real tremlow binary for end-to-end tests.
//
// The program uses fixed paths ("/etc/tremlow/", "/var/log/tremlow/",
// "/opt/tremlow/", "/dev/disk/by-id"). Each TremlowProcess starts it in a
// private mount namespace where those directories are bind mounts of fresh
// temporary directories, so tests can write the configuration, TLS files and
// the rescan stub, and read the day's logs, from outside. Needs root.
//
// Sanitizer builds: every process it starts writes its sanitizer reports
// (AddressSanitizer, UndefinedBehaviorSanitizer, ThreadSanitizer) to files
// of its own, also after a supervisor's daemon() has closed the standard
// streams. A report not yet taken by NewSanitizerReports fails the running
// test when the object goes.
//
// Not thread-safe: one test thread drives one TremlowProcess.
#ifndef TREMLOW_TESTS_DATASERVICE_TREMLOW_PROCESS_H_
#define TREMLOW_TESTS_DATASERVICE_TREMLOW_PROCESS_H_

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "support/test_bounded.h"

namespace fs_test {

// Path of the built tremlow program.
std::string TremlowBinary();
// Path of a helper program built beside the tests (tests/NAME).
std::string TestHelperBinary(const std::string& name);

// A fresh directory under /tmp; removed by RemoveTree.
std::string MakeTempDir(const std::string& tag);
void RemoveTree(const std::string& path);

void WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644);
std::string ReadFile(const std::string& path);

// A TCP port on 127.0.0.1 that was free a moment ago.
int PickFreePort();

// How long a start-up may take, from the launch until the server listens,
// before a test calls it hung: the harness's hang bound. A start-up that
// works ends the wait at once.
constexpr int kStartupMs = static_cast<int>(std::chrono::milliseconds(kHangBound).count());

// Local date as YYYY-MM-DD, the suffix of the day's log files.
std::string TodayText(time_t now = time(nullptr));

// A test that names today's day file calls this first: within its last
// seconds, the day is waited out, so that the test does not cross midnight
// into a file of the next day.
void WaitOutDayEnd(int seconds = 150);

struct TremlowOptions {
  // Contents of /etc/tremlow/tremlow.conf; with write_conf false no file.
  // "{PORT}" is replaced by the picked port.
  std::string conf = "ServerIP = 127.0.0.1\nServerPort = {PORT}\n";
  bool write_conf = true;
  // Files placed in /opt/tremlow before the start: name -> contents; a
  // name with folders in it has them made.
  std::map<std::string, std::string> opt_files;
  // Give the namespace a private, empty "/dev/disk" (its by-id is DiskDir()).
  bool private_disk_dir = false;
  // Run in a private network namespace too (loopback up): for tests of the
  // default 0.0.0.0:9015, which must not touch the host's port.
  bool private_net = false;
  // Limit of open files, "SOFT:HARD", to start it with (prlimit).
  std::string nofile;
  // Start it through this supervisor binary instead of directly.
  std::string supervisor;
  // Run it as this uid and gid, with no groups, rather than root (0); the
  // directories it writes are then its own.
  uid_t uid = 0;
  // A program, with its arguments, that is to run tremlow: put just before
  // tremlow's path.
  std::vector<std::string> wrapper;
  std::vector<std::string> args;
  // The first start's port, taken as it is; 0: one that is free.
  int first_port = 0;
};

class TremlowProcess {
 public:
  TremlowProcess();
  // Kills the process if it still runs, fails the test on a sanitizer
  // report not taken yet, removes the dirs.
  ~TremlowProcess();
  TremlowProcess(const TremlowProcess&) = delete;
  TremlowProcess& operator=(const TremlowProcess&) = delete;

  // Prepares the directories, then starts the program. Does not wait for it
  // to serve (see WaitServing).
  bool Start(const TremlowOptions& options, std::string* error);

  // Waits until the port accepts gRPC connections. False if the process died
  // or the time ran out (the reason goes to standard error). A start that
  // lost its picked port to another process is retried on a new one.
  bool WaitServing(int timeout_ms = kStartupMs);
  // Waits until the day's system log says start-up ends listening; false
  // when the process ended otherwise or the time ran out. A lost port is
  // taken as by WaitServing.
  bool WaitListening(int timeout_ms = kStartupMs);
  // When the process ended for want of its picked port, which another test
  // took between the pick and the bind: puts that start's output and logs
  // aside and starts it again on a new port, at most three times in all.
  // True when it started again.
  bool RelaunchOnLostPort();

  // Waits for the process to exit; true and *status (the raw wait status)
  // when it did within the time.
  bool WaitExit(int timeout_ms, int* status);

  // SIGKILL of every process started by this object, and reap; idempotent.
  void Kill();

  bool Running();
  // Port, wait status, output and the day's system log: for failure messages.
  std::string Describe() const;
  // Processes started by this object whose program path ends in exe_name.
  std::vector<pid_t> Pids(const std::string& exe_name) const;
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  std::string address() const;  // "127.0.0.1:<port>"

  // Host-side directories behind the fixed paths.
  const std::string& etc_dir() const { return etc_dir_; }
  const std::string& log_dir() const { return log_dir_; }
  const std::string& opt_dir() const { return opt_dir_; }
  std::string disk_by_id_dir() const { return disk_dir_ + "/by-id"; }

  // What the program wrote to standard output and error so far.
  std::string Stdout() const;
  std::string Stderr() const;
  // Sanitizer reports of its processes that arrived since the last call
  // (empty when there are none).
  std::string NewSanitizerReports();
  // The day's log file of a module ("system", "System", ...).
  std::string Log(const std::string& module) const;

  // Channels to the server: plaintext, or TLS trusting root_pem.
  std::shared_ptr<grpc::Channel> Channel() const;
  std::shared_ptr<grpc::Channel> TlsChannel(const std::string& root_pem) const;

 private:
  bool Launch(std::string* error);
  std::string Mark() const;  // the environment entry all its processes carry
  // Every report file with its whole text.
  std::map<std::string, std::string> SanitizerFiles() const;

  TremlowOptions options_;
  int exit_status_ = -1;
  std::string root_;
  std::string etc_dir_, log_parent_, log_dir_, opt_dir_, disk_dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool supervised_ = false;
  int relaunches_ = 0;
  std::map<std::string, size_t> reports_taken_;  // file -> bytes already taken
};

// How often what occurs in text, overlapping occurrences included.
int CountOf(const std::string& text, const std::string& what);

// /proc task folders of a process's threads whose name begins with prefix;
// all its threads when prefix is empty; false when the process is gone.
bool ThreadsNamed(pid_t pid, const std::string& prefix, std::vector<std::string>* tasks);
// How many ThreadsNamed finds; -1 when the process is gone.
int CountThreadsNamed(pid_t pid, const std::string& prefix);

// A loop device over an existing file, detached at the end; dev() is empty
// where loop devices cannot be had.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& backing);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& dev() const { return dev_; }

 private:
  std::string dev_;
};

}  // namespace fs_test

#endif  // TREMLOW_TESTS_DATASERVICE_TREMLOW_PROCESS_H_
