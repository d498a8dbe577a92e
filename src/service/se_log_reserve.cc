#include "service/se_log_reserve.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/bl_c_handles.h"
#include "platform/bl_function.h"
#include "platform/bl_time.h"
#include "platform/files/bl_directory.h"
#include "platform/log/bl_log.h"
#include "platform/sync/bl_auto_locker.h"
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

// The listed path relative to the tree's root, split into its names; false
// when it does not lie under the root or names "." or "..".
bool SplitUnderRoot(const std::string& root, const std::string& path,
                    std::vector<std::string>* names) {
  std::string rest;
  std::string trimmed = bl::BlDirectory::BlRemoveBackSlash(root) + "/";
  if (path.compare(0, root.size(), root) == 0) {
    rest = path.substr(root.size());
  } else if (path.compare(0, trimmed.size(), trimmed) == 0) {
    rest = path.substr(trimmed.size());
  } else {
    return false;
  }
  names->clear();
  std::string::size_type pos = 0;
  while (pos <= rest.size()) {
    std::string::size_type end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    std::string name = rest.substr(pos, end - pos);
    if (name == "." || name == "..") return false;
    if (!name.empty()) names->push_back(name);
    pos = end + 1;
  }
  return !names->empty();
}

enum class Removal { kRemoved, kTooYoung, kFailed };

// Removes one listed entry below root_fd when the entry itself is old
// enough. The tree is writable by a less trusted owner, who may swap any
// directory in it for a link at any moment: each directory is opened
// relative to the one before without following links, and the entry is
// judged and removed as it stands, so a link goes, never what it names.
Removal RemoveOldEntry(int root_fd, const std::string& root,
                       const std::string& path, int64_t now, int64_t limit,
                       int* err) {
  *err = 0;
  std::vector<std::string> names;
  if (root_fd < 0 || !SplitUnderRoot(root, path, &names)) {
    *err = root_fd < 0 ? EBADF : EINVAL;
    return Removal::kFailed;
  }
  bl::BlScopedFd held;
  int dir_fd = root_fd;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    bl::BlScopedFd next(::openat(dir_fd, names[i].c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      *err = errno;
      return Removal::kFailed;
    }
    held = std::move(next);
    dir_fd = held.get();
  }
  const std::string& leaf = names.back();
  struct stat st;
  if (::fstatat(dir_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    *err = errno;
    return Removal::kFailed;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    return Removal::kFailed;
  }
  if (now - static_cast<int64_t>(st.st_mtime) < limit) {
    return Removal::kTooYoung;
  }
  // Without AT_REMOVEDIR a directory swapped in since the check is refused.
  if (::unlinkat(dir_fd, leaf.c_str(), 0) != 0) {
    *err = errno;
    return Removal::kFailed;
  }
  return Removal::kRemoved;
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
    bl::BlAutoLocker lock(&_wait_mutex);
    _is_stop = false;
  }
  StartThread();
  return true;
}

bool SeLogReserver::UnInit(void*) {
  {
    bl::BlAutoLocker lock(&_wait_mutex);
    _is_stop = true;
  }
  _wake.SignalAll();
  JoinThread();
  return true;
}

void SeLogReserver::AddFileDirectory(const std::string& dir) {
  file_dir.push_back(dir);
}

void SeLogReserver::SetReserveDay(int days) { day_reserve = days; }

uint64_t SeLogReserver::PassCount() {
  bl::BlAutoLocker lock(&_wait_mutex);
  return _passes;
}

bool SeLogReserver::WaitNext() {
  int64_t deadline =
      bl::BlTime::Now(bl::BlTime::MONOTONIC).ToMicroSeconds() +
      std::chrono::duration_cast<std::chrono::microseconds>(_interval).count();
  bl::BlAutoLocker lock(&_wait_mutex);
  ++_passes;
  while (!_is_stop && _wake.WaitUntil(&_wait_mutex, deadline)) {
  }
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
  // Held from before the listing: whatever is swapped afterwards, the
  // names are resolved inside the directory that was registered. The root
  // itself is the administrator's setting and may be a link.
  bl::BlScopedFd root_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  GetFileNameList(dir);
  if (file_list.empty()) {
    fputs("the file list in the dir path is empty,return ", stdout);
    fflush(stdout);
    return false;
  }
  if (_listed_hook) _listed_hook();
  int64_t now = static_cast<int64_t>(time(nullptr));
  int64_t limit = static_cast<int64_t>(day_reserve) * kSecondsPerDay;
  for (const DateFileInfo& info : file_list) {
    // The age is the entry's own, read where it is removed: a link is
    // judged by itself, not by what it names.
    int err = 0;
    Removal removal = RemoveOldEntry(root_fd.get(), dir, info._file_name,
                                     now, limit, &err);
    if (removal == Removal::kTooYoung) continue;
    if (removal == Removal::kRemoved) {
      BL_TRACE("Delete Log File %s success", info._file_name.c_str());
    } else {
      BL_TRACE("remove file %s failed with error %d", info._file_name.c_str(),
               err);
      BL_TRACE("Delete Log File %s failed", info._file_name.c_str());
    }
  }
  return true;
}
