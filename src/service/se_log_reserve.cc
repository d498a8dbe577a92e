#include "service/se_log_reserve.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/bl_directory.h"
#include "platform/bl_file.h"
#include "platform/bl_function.h"
#include "platform/bl_log.h"
#include "service/nv_server_config.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr std::chrono::milliseconds kDefaultInterval(1800000);

// "/", "/var" and "/var/log" hold other programs' files too; re-owning them
// recursively would hand the whole system's logs to the configured owner.
bool IsSystemDir(const std::string& path) {
  std::string p;
  for (char c : path) {
    if (c == '/' && !p.empty() && p.back() == '/') continue;
    p.push_back(c);
  }
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p.empty() || p == "/var" || p == "/var/log";
}

void RunShell(const std::string& command) {
  std::string out;
  bl::BlFunction::ExeSystem(command, &out);
}

}  // namespace

time_t GetFileTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int err = errno;
    BL_TRACE("GetFileTime failed: file_path = %s, error = %d", path.c_str(),
             err);
    return 0;
  }
  return st.st_mtime;
}

SeLogReserver::SeLogReserver()
    : _is_stop(false),
      _last_check_time(0),
      day_reserve(10),
      _interval(kDefaultInterval),
      _runner(RunShell),
      _passes(0) {}

SeLogReserver::~SeLogReserver() {
  // The base destructor would join only after this part is gone.
  UnInit(nullptr);
}

bool SeLogReserver::Init(void*) {
  {
    std::lock_guard<std::mutex> lock(_wait_mutex);
    _is_stop = false;
  }
  StartThread();
  return true;
}

bool SeLogReserver::UnInit(void*) {
  {
    std::lock_guard<std::mutex> lock(_wait_mutex);
    _is_stop = true;
  }
  _wake.notify_all();
  JoinThread();
  return true;
}

void SeLogReserver::AddFileDirectory(const std::string& dir) {
  file_dir.push_back(dir);
}

void SeLogReserver::SetReserveDay(int days) { day_reserve = days; }

uint64_t SeLogReserver::PassCount() {
  std::lock_guard<std::mutex> lock(_wait_mutex);
  return _passes;
}

bool SeLogReserver::WaitNext() {
  std::unique_lock<std::mutex> lock(_wait_mutex);
  ++_passes;
  _wake.wait_for(lock, _interval, [this] { return _is_stop; });
  return !_is_stop;
}

bool SeLogReserver::Run() {
  do {
    _CheckLogOwnner();
    CheckDateLogPoint();
  } while (WaitNext());
  return true;
}

std::string SeLogReserver::OwnerCommand(const std::string& log_path,
                                        const std::string& owner) {
  if (owner.empty()) return std::string();
  std::string tree = bl::BlDirectory::BlGetParentPath(log_path);
  if (IsSystemDir(tree)) tree = log_path;
  if (IsSystemDir(tree)) return std::string();
  return "chown -R -- " + bl::BlFunction::ShellQuote(owner) + " " +
         bl::BlFunction::ShellQuote(tree);
}

void SeLogReserver::_CheckLogOwnner() {
  // Read afresh each time, so a newly configured owner applies without a
  // restart.
  NvServerConfig config(
      _exe_dir.empty() ? bl::BlDirectory::BlDirGetCurrent() : _exe_dir,
      _config_file);
  std::string command = OwnerCommand(config.GetLogPath(0), config.GetUserGroup());
  if (command.empty()) return;
  // A failure is silent; the next round tries again.
  _runner(command);
}

bool SeLogReserver::CheckDateLogPoint() {
  for (const std::string& dir : file_dir) DeleteLogFile(dir);
  return true;
}

bool SeLogReserver::GetFileNameList(const std::string& dir) {
  file_list.clear();
  std::vector<std::string> names;
  bl::BlDirectory::BlGetFileNameList(dir, names);
  for (const std::string& name : names) {
    DateFileInfo info;
    info._file_name = name;
    info._date = GetFileTime(name);
    file_list.push_back(info);
  }
  return true;
}

std::string SeLogReserver::GetFilePath(const std::string& dir,
                                       const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool SeLogReserver::DeleteLogFile(const std::string& dir) {
  if (dir.empty()) {
    fputs("the dir path is empty,return ", stdout);
    fflush(stdout);
    return false;
  }
  GetFileNameList(dir);
  if (file_list.empty()) {
    fputs("the file list in the dir path is empty,return ", stdout);
    fflush(stdout);
    return false;
  }
  int64_t now = static_cast<int64_t>(time(nullptr));
  int64_t limit = static_cast<int64_t>(day_reserve) * kSecondsPerDay;
  for (const DateFileInfo& info : file_list) {
    if (now - static_cast<int64_t>(info._date) < limit) continue;
    if (bl::BlFile::BlFileDelete(info._file_name)) {
      BL_TRACE("Delete Log File %s success", info._file_name.c_str());
    } else {
      BL_TRACE("Delete Log File %s failed", info._file_name.c_str());
    }
  }
  return true;
}
