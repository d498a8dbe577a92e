#include "dataservice/tremlow_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_bounded.h"
#include "support/test_temp_dir.h"

namespace fs_test {

namespace {

// Mounts the test's directories over the fixed paths in the new namespace,
// then execs. The log's parent is mounted rather than the log folder, so a
// test can remove and make the folder itself as an administrator would.
const char kNamespaceScript[] =
    "set -e\n"
    "mkdir -p /etc/tremlow /var/log /opt/tremlow\n"
    "mount --bind \"$1\" /etc/tremlow\n"
    "mount --bind \"$2\" /var/log\n"
    "mount --bind \"$3\" /opt/tremlow\n"
    "if [ -n \"$4\" ]; then mkdir -p /dev/disk; mount --bind \"$4\" /dev/disk; fi\n"
    "if [ \"$5\" = 1 ]; then ip link set lo up; fi\n"
    "shift 5\n"
    "exec \"$@\"\n";

// Every process of one TremlowProcess carries this variable, inherited from
// the launch through the supervisor and the daemon fork. Namespace ids are no
// mark: the kernel reuses them once a namespace is gone.
const char kMarkVariable[] = "TREMLOW_E2E_ROOT";

// Report files are "<root>/sanitizer.<pid>"; the sanitizers add the pid.
const char kReportPrefix[] = "sanitizer";
const char* const kSanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"};

bool IsSanitizerVariable(const char* entry) {
  for (const char* name : kSanitizerVariables) {
    size_t n = strlen(name);
    if (strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

std::vector<pid_t> MarkedPids(const std::string& mark) {
  std::vector<pid_t> pids;
  DIR* d = opendir("/proc");
  if (d == nullptr) return pids;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 1 || pid == getpid()) continue;
    std::string environ_text = ReadFile(std::string("/proc/") + e->d_name + "/environ");
    for (size_t at = 0; at < environ_text.size();) {
      size_t next = environ_text.find('\0', at);
      if (next == std::string::npos) next = environ_text.size();
      if (environ_text.compare(at, next - at, mark) == 0) {
        pids.push_back(static_cast<pid_t>(pid));
        break;
      }
      at = next + 1;
    }
  }
  closedir(d);
  return pids;
}

std::string ExePath(pid_t pid) {
  char buf[4096];
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::string TremlowBinary() { return std::string(TREMLOW_BINARY_DIR) + "/src/dataservice/tremlow"; }

std::string TestHelperBinary(const std::string& name) { return std::string(TREMLOW_BINARY_DIR) + "/tests/" + name; }

std::string MakeTempDir(const std::string& tag) { return TestTempDir::Make("tremlow-" + tag + "-"); }

// What cannot be removed is left behind under /tmp; nothing else to do in a test.
void RemoveTree(const std::string& path) { TestTempDir::RemoveAll(path); }

void WriteFile(const std::string& path, const std::string& data, mode_t mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  out.close();
  chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int PickFreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  int port = -1;
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

std::string TodayText(time_t now) {
  struct tm tm_now;
  localtime_r(&now, &tm_now);
  char buf[16];
  strftime(buf, sizeof(buf), "%Y-%m-%d", &tm_now);
  return buf;
}

void WaitOutDayEnd(int seconds) {
  const time_t now = time(nullptr);
  struct tm day;
  localtime_r(&now, &day);
  day.tm_hour = 24;
  day.tm_min = 0;
  day.tm_sec = 1;
  day.tm_isdst = -1;
  const time_t next_day = mktime(&day);
  if (next_day - now > seconds) return;
  while (TodayText() == TodayText(now)) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TremlowProcess::TremlowProcess() = default;

TremlowProcess::~TremlowProcess() {
  Kill();
  std::string reports = NewSanitizerReports();
  if (!reports.empty()) ADD_FAILURE() << "sanitizer reports of tremlow:\n" << reports;
  RemoveTree(root_);
}

bool TremlowProcess::Start(const TremlowOptions& options, std::string* error) {
  root_ = MakeTempDir("e2e");
  if (root_.empty()) {
    *error = "mkdtemp failed";
    return false;
  }
  options_ = options;
  etc_dir_ = root_ + "/etc";
  log_parent_ = root_ + "/var-log";
  log_dir_ = log_parent_ + "/tremlow";
  opt_dir_ = root_ + "/opt";
  disk_dir_ = root_ + "/disk";
  for (const std::string& d : {etc_dir_, log_parent_, log_dir_, opt_dir_, disk_dir_, disk_dir_ + "/by-id"}) {
    mkdir(d.c_str(), 0755);
  }
  if (options.uid != 0) {
    for (const std::string& d :
         {root_, etc_dir_, log_parent_, log_dir_, opt_dir_, disk_dir_, disk_dir_ + "/by-id"}) {
      if (chown(d.c_str(), options.uid, options.uid) != 0) {
        *error = "chown " + d + " failed";
        return false;
      }
    }
  }
  for (const auto& f : options.opt_files) {
    bool script = f.first.size() > 3 && f.first.compare(f.first.size() - 3, 3, ".sh") == 0;
    const std::string path = opt_dir_ + "/" + f.first;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    WriteFile(path, f.second, script ? 0755 : 0644);
  }
  supervised_ = !options.supervisor.empty();
  return Launch(error);
}

bool TremlowProcess::Launch(std::string* error) {
  port_ = relaunches_ == 0 && options_.first_port != 0 ? options_.first_port : PickFreePort();
  if (options_.write_conf) {
    std::string conf = options_.conf;
    for (size_t at; (at = conf.find("{PORT}")) != std::string::npos;) {
      conf.replace(at, 6, std::to_string(port_));
    }
    WriteFile(etc_dir_ + "/tremlow.conf", conf);
  }

  std::vector<std::string> argv = {"unshare", "-m", "--propagation", "private"};
  if (options_.private_net) argv.push_back("-n");
  argv.insert(argv.end(), {"sh", "-c", kNamespaceScript, "sh", etc_dir_, log_parent_, opt_dir_,
                           options_.private_disk_dir ? disk_dir_ : std::string(),
                           options_.private_net ? "1" : "0"});
  // Dropped only once the namespace's mounts are in place.
  if (options_.uid != 0) {
    const std::string id = std::to_string(options_.uid);
    argv.insert(argv.end(), {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  }
  if (!options_.supervisor.empty()) argv.push_back(options_.supervisor);
  if (!options_.nofile.empty()) argv.insert(argv.end(), {"prlimit", "--nofile=" + options_.nofile});
  argv.insert(argv.end(), options_.wrapper.begin(), options_.wrapper.end());
  argv.push_back(TremlowBinary());
  argv.insert(argv.end(), options_.args.begin(), options_.args.end());
  // Built before the fork: the child of a threaded process must not allocate.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::string mark = Mark();
  // The caller's sanitizer options stay; later options win, so the log
  // path is appended.
  std::vector<std::string> sanitizer_env;
  for (const char* name : kSanitizerVariables) {
    const char* given = getenv(name);
    std::string value = given != nullptr ? given : "";
    if (!value.empty()) value += ":";
    // A suppressions file in a tree that a server run under another uid
    // cannot read would stop it at start; its copy sits in the root.
    const size_t at = value.rfind("suppressions=");
    if (at != std::string::npos) {
      const size_t from = at + strlen("suppressions=");
      const std::string copy = root_ + "/" + name + ".supp";
      WriteFile(copy, ReadFile(value.substr(from, value.find(':', from) - from)));
      value += "suppressions=" + copy + ":";
    }
    sanitizer_env.push_back(std::string(name) + "=" + value + "log_path=" + root_ + "/" + kReportPrefix);
  }
  std::vector<char*> envp;
  for (char** env = environ; *env != nullptr; ++env) {
    if (strncmp(*env, kMarkVariable, sizeof(kMarkVariable) - 1) != 0 && !IsSanitizerVariable(*env)) {
      envp.push_back(*env);
    }
  }
  envp.push_back(const_cast<char*>(mark.c_str()));
  for (std::string& entry : sanitizer_env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  std::string out = root_ + "/stdout", err = root_ + "/stderr";

  exit_status_ = -1;
  pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    execvpe(cargv[0], cargv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  return true;
}

bool TremlowProcess::Running() {
  if (pid_ <= 0) return false;
  int status;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) exit_status_ = status;
  pid_ = -1;
  return false;
}

std::string TremlowProcess::Mark() const { return std::string(kMarkVariable) + "=" + root_; }

std::string TremlowProcess::Describe() const {
  std::ostringstream ss;
  ss << "port " << port_ << ", wait status " << exit_status_ << "\n--- stdout:\n"
     << Stdout() << "\n--- stderr:\n" << Stderr() << "\n--- system log:\n" << Log("system");
  for (const auto& f : SanitizerFiles()) ss << "\n--- " << f.first << ":\n" << f.second;
  return ss.str();
}

std::map<std::string, std::string> TremlowProcess::SanitizerFiles() const {
  std::map<std::string, std::string> files;
  if (root_.empty()) return files;
  DIR* d = opendir(root_.c_str());
  if (d == nullptr) return files;
  while (dirent* e = readdir(d)) {
    if (strncmp(e->d_name, kReportPrefix, sizeof(kReportPrefix) - 1) == 0) {
      files[e->d_name] = ReadFile(root_ + "/" + e->d_name);
    }
  }
  closedir(d);
  return files;
}

std::string TremlowProcess::NewSanitizerReports() {
  std::string reports;
  for (const auto& f : SanitizerFiles()) {
    size_t& taken = reports_taken_[f.first];
    if (f.second.size() > taken) reports += f.second.substr(taken);
    taken = f.second.size();
  }
  // A report written before the log path took effect lands on standard
  // error; no report file is named "stderr".
  std::string err = Stderr();
  size_t& err_taken = reports_taken_["stderr"];
  std::string fresh = err.size() > err_taken ? err.substr(err_taken) : std::string();
  err_taken = err.size();
  if (fresh.find("Sanitizer") != std::string::npos || fresh.find("runtime error") != std::string::npos) {
    reports += fresh;
  }
  return reports;
}

bool TremlowProcess::RelaunchOnLostPort() {
  if (supervised_ || Running() || relaunches_ >= 3 ||
      Log("system").find("can not listen on") == std::string::npos) {
    return false;
  }
  ++relaunches_;
  // What the next start writes is all a test reads.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(log_dir_, ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
  for (const char* name : {"/stdout", "/stderr"}) {
    if (truncate((root_ + name).c_str(), 0) != 0 && errno != ENOENT) return false;
  }
  std::string unused;
  return Launch(&unused);
}

bool TremlowProcess::WaitListening(int timeout_ms) {
  auto listening = [&] { return Log("system").find("Server listening on") != std::string::npos; };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return listening();
    if (PollUntil([&] { return listening() || (!supervised_ && !Running()); }, left) && listening()) return true;
    if (!RelaunchOnLostPort()) return false;
  }
}

bool TremlowProcess::WaitServing(int timeout_ms) {
  auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::system_clock::now() < deadline) {
    // A supervisor detaches, so its starter's exit says nothing.
    if (!supervised_ && !Running()) {
      if (RelaunchOnLostPort()) continue;
      std::cerr << "tremlow is not serving: " << Describe() << std::endl;
      return false;
    }
    auto channel = Channel();
    if (channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::milliseconds(200))) {
      return true;
    }
  }
  std::cerr << "tremlow is not serving in time: " << Describe() << std::endl;
  return false;
}

bool TremlowProcess::WaitExit(int timeout_ms, int* status) {
  if (pid_ <= 0) return false;
  if (!PollUntil([&] { return waitpid(pid_, status, WNOHANG) == pid_; }, std::chrono::milliseconds(timeout_ms))) {
    return false;
  }
  exit_status_ = *status;
  pid_ = -1;
  return true;
}

std::vector<pid_t> TremlowProcess::Pids(const std::string& exe_name) const {
  std::vector<pid_t> found;
  for (pid_t pid : MarkedPids(Mark())) {
    std::string exe = ExePath(pid);
    if (exe.size() >= exe_name.size() &&
        exe.compare(exe.size() - exe_name.size(), exe_name.size(), exe_name) == 0) {
      found.push_back(pid);
    }
  }
  return found;
}

void TremlowProcess::Kill() {
  // More than one round: a supervisor may start a new child before it dies.
  for (int round = 0; round < 3; ++round) {
    if (root_.empty()) break;
    std::vector<pid_t> pids = MarkedPids(Mark());
    if (pids.empty()) break;
    for (pid_t pid : pids) kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

std::string TremlowProcess::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string TremlowProcess::Stdout() const { return ReadFile(root_ + "/stdout"); }
std::string TremlowProcess::Stderr() const { return ReadFile(root_ + "/stderr"); }

std::string TremlowProcess::Log(const std::string& module) const {
  // Every day's file, oldest first: a test may cross midnight.
  std::vector<std::string> names;
  const std::regex day_file(module + "_[0-9]{4}-[0-9]{2}-[0-9]{2}\\.log");
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(log_dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, day_file)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& name : names) all += ReadFile(log_dir_ + "/" + name);
  return all;
}

std::shared_ptr<grpc::Channel> TremlowProcess::Channel() const {
  return grpc::CreateChannel(address(), grpc::InsecureChannelCredentials());
}

std::shared_ptr<grpc::Channel> TremlowProcess::TlsChannel(const std::string& root_pem) const {
  grpc::SslCredentialsOptions opts;
  opts.pem_root_certs = root_pem;
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel(address(), grpc::SslCredentials(opts), args);
}

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool ThreadsNamed(pid_t pid, const std::string& prefix, std::vector<std::string>* tasks) {
  tasks->clear();
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = dir + "/" + e->d_name;
    if (ReadFile(task + "/comm").compare(0, prefix.size(), prefix) == 0) tasks->push_back(task);
  }
  closedir(d);
  return true;
}

int CountThreadsNamed(pid_t pid, const std::string& prefix) {
  std::vector<std::string> tasks;
  return ThreadsNamed(pid, prefix, &tasks) ? static_cast<int>(tasks.size()) : -1;
}

LoopDevice::LoopDevice(const std::string& backing) {
  std::string cmd = "losetup -f --show '" + backing + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return;
  char buf[128] = {0};
  if (fgets(buf, sizeof(buf), p) != nullptr) dev_ = buf;
  pclose(p);
  while (!dev_.empty() && (dev_.back() == '\n' || dev_.back() == ' ')) dev_.pop_back();
}

LoopDevice::~LoopDevice() {
  if (dev_.empty()) return;
  std::string cmd = "losetup -d '" + dev_ + "'";
  if (system(cmd.c_str()) != 0) {
    // Left attached; nothing more a test can do.
  }
}

}  // namespace fs_test
