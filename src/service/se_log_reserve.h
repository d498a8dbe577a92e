// SeLogReserver is the process-wide log-retention thread. Once started it
// runs a pass at once and then one pass 30 minutes after each pass ends:
// it re-owns the product's log tree to the configured "user_group" (when
// one is set) and deletes every file, at any depth, under the registered
// directories that is at least the retention days old. Directories stay.
// Deletion goes through directory handles and never follows a link, so a
// tree whose directories its owner swaps for links loses nothing outside.
//
// Thread-safety: AddFileDirectory, SetReserveDay and the Set* hooks are
// set-up calls made before Init; afterwards only the thread reads them.
// The wait between passes is interruptible: UnInit, and the destructor,
// wake the thread and join it, so exit never waits out the 30 minutes and
// the thread never outlives the object.
#ifndef TREMLOW_SERVICE_SE_LOG_RESERVE_H_
#define TREMLOW_SERVICE_SE_LOG_RESERVE_H_

#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sync/bl_cond_var.h"
#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_singleton.h"
#include "platform/sync/bl_thread.h"
#include "platform/sync/bl_thread_annotations.h"

struct DateFileInfo {
  std::string _file_name;  // full path
  time_t _date = 0;        // modification time; 0 when unreadable
};

// Modification time of a file in seconds; 0 (and a log line) on failure.
time_t GetFileTime(const std::string& path);

class SeLogReserver : public bl::BlThread,
                      public bl::BlSingleton<SeLogReserver> {
 public:
  // Runs one shell command line; the output is not used.
  using CommandRunner = std::function<void(const std::string&)>;

  SeLogReserver();
  ~SeLogReserver() override;

  SeLogReserver(const SeLogReserver&) = delete;
  SeLogReserver& operator=(const SeLogReserver&) = delete;

  bool Run() override;
  // Starts the thread; true whatever the start gave.
  bool Init(void* unused) override EXCLUDES(_wait_mutex);
  // Stops the thread at once (also mid-wait) and joins it.
  bool UnInit(void* unused) override EXCLUDES(_wait_mutex);

  void AddFileDirectory(const std::string& dir);
  void SetReserveDay(int days);

  // Hooks with production defaults, for tests: the executable directory
  // the server configuration derives its paths from ("" = the running
  // program's), the configuration file to read in place of the derived
  // one, the wait between passes and the command runner.
  void SetExeDir(const std::string& exe_dir) { _exe_dir = exe_dir; }
  void SetServerConfigFile(const std::string& path) { _config_file = path; }
  void SetPassInterval(std::chrono::milliseconds interval) {
    _interval = interval;
  }
  void SetCommandRunner(const CommandRunner& runner) { _runner = runner; }
  // Called after a tree is listed and before any of it is deleted, so
  // tests can change the tree in between.
  void SetListedHook(const std::function<void()>& hook) { _listed_hook = hook; }

  bool CheckDateLogPoint();
  bool DeleteLogFile(const std::string& dir);
  bool GetFileNameList(const std::string& dir);
  std::string GetFilePath(const std::string& dir, const std::string& name);
  // Re-owns the log tree when a user group is configured.
  void _CheckLogOwnner();

  // The change-owner command for a derived log directory and owner, or ""
  // when there is nothing safe to re-own. Exposed for tests.
  static std::string OwnerCommand(const std::string& log_path,
                                  const std::string& owner);

  // Completed passes, for tests.
  uint64_t PassCount() EXCLUDES(_wait_mutex);

 private:
  // Sleeps one interval; false when stopped meanwhile.
  bool WaitNext() EXCLUDES(_wait_mutex);

  bl::BlMutex _wait_mutex;
  bl::BlCondVar _wake;
  bool _is_stop GUARDED_BY(_wait_mutex);
  [[maybe_unused]] int64_t _last_check_time;  // kept; nothing reads it
  std::vector<DateFileInfo> file_list;
  std::vector<std::string> file_dir;
  int day_reserve;

  std::string _exe_dir;
  std::string _config_file;
  std::chrono::milliseconds _interval;
  CommandRunner _runner;
  std::function<void()> _listed_hook;
  uint64_t _passes GUARDED_BY(_wait_mutex);
};

#endif  // TREMLOW_SERVICE_SE_LOG_RESERVE_H_
