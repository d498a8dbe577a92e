#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/bl_data_file.h"
#include "platform/files/bl_directory.h"
#include "platform/log/bl_log.h"
#include "platform/log/bl_log_file.h"
#include "platform/log/bl_log_manager.h"
#include "platform/sync/bl_thread.h"
#include "support/test_bounded.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::ReadFile;

std::atomic<int64_t> g_fake_now{0};

int64_t FakeClock() { return g_fake_now.load(); }

// Microseconds of a local wall-clock time, whatever the zone.
int64_t LocalMicros(int year, int mon, int day, int hour, int min, int sec) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm)) * 1000000;
}

class BlLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    manager().UnInit(nullptr);
    manager().SetLogDir(dir_ + "/");
    bl::LogInfoSet modules = {bl::LogInfo(0, "System")};
    manager().Init(&modules);
    g_fake_now = LocalMicros(2026, 1, 1, 12, 0, 0);
    manager().SetClock(FakeClock);
  }

  void TearDown() override {
    manager().UnInit(nullptr);
    manager().SetClock(nullptr);
    manager().SetOutputLevel(0);
  }

  static bl::BlLogManager& manager() { return bl::BlLogManager::Instance(); }

  std::string DayFile(const std::string& module, const std::string& date) {
    return dir_ + "//" + module + "_" + date + ".log";
  }

  TestTempDir temp_{"bl_log_test."};
  const std::string dir_ = temp_.path();
};

TEST_F(BlLogTest, DayFilesAreNamedByModuleAndDateAndRotate) {
  struct Case {
    int64_t when;
    const char* date;
  } cases[] = {
      {LocalMicros(2026, 1, 1, 23, 59, 59), "2026-01-01"},
      {LocalMicros(2026, 1, 2, 0, 0, 1), "2026-01-02"},
      // Same day of the month a month later: still a new file.
      {LocalMicros(2026, 2, 2, 8, 0, 0), "2026-02-02"},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    g_fake_now = c.when;
    TraceLog("src/a/data_server.cpp", 7, "Fn", "line of %s", c.date);
  }
  ::testing::internal::GetCapturedStderr();
  for (const Case& c : cases) {
    std::string path = DayFile("system", c.date);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st)) << path;
    EXPECT_EQ(0640u, st.st_mode & 0777) << path;
    std::string body = ReadFile(path);
    EXPECT_NE(std::string::npos, body.find(std::string("line of ") + c.date));
    // Each file holds only its own day's line.
    EXPECT_EQ(body.find("line of"), body.rfind("line of")) << body;
  }
}

TEST_F(BlLogTest, LineFormatsAreExact) {
  ::testing::internal::CaptureStderr();
  TraceLog("/opt/src/se_log_reserve.cpp", 76, "DeleteLogFile",
           "Delete Log File %s success", "x.log");
  CommonLog(bl::BL_LOG_WARN, 0, "", "", "foundation/bs_fs.cc", 192,
            "readWithIntr", "read %d", 5);
  CommonLog(bl::BL_LOG_ERROR, 0, "ev", "100%s sure", "bs_fs.cc", 1, "f",
            "%s", "m");
  std::string echoed = ::testing::internal::GetCapturedStderr();

  std::string sys = ReadFile(DayFile("system", "2026-01-01"));
  EXPECT_TRUE(std::regex_match(
      sys, std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}\\|\\([0-9]+\\)se_log_reserve:"
                      "76\\|DeleteLogFile\\|Delete Log File x\\.log "
                      "success\r\n\n")))
      << sys;
  std::string mod0 = ReadFile(DayFile("System", "2026-01-01"));
  EXPECT_TRUE(std::regex_search(
      mod0, std::regex("^[0-9:]{8}\\|warn\\|\\([0-9]+\\)bs_fs:192\\|"
                       "readWithIntr:\\|\\|read 5\n")))
      << mod0;
  EXPECT_NE(std::string::npos, mod0.find("|error|"));
  EXPECT_NE(std::string::npos, mod0.find("f:ev|100%s sure|m\n")) << mod0;
  // Every line is echoed to standard error as well.
  EXPECT_NE(std::string::npos, echoed.find("DeleteLogFile|Delete Log File"));
  EXPECT_NE(std::string::npos, echoed.find("readWithIntr:||read 5"));
}

TEST_F(BlLogTest, FilterWordsDropTheWholeLine) {
  struct Case {
    const char* file;
    const char* function;
    const char* message;
  } dropped[] = {
      {"a.cc", "Fn", "user Password is x"},
      {"a.cc", "GetTOKEN", "plain"},
      {"src/pwd_util.cc", "Fn", "plain"},
      {"a.cc", "Fn", "the monkey"},
      {"src/key_store.cc", "Fn", "plain"},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : dropped) {
    TraceLog(c.file, 1, c.function, "%s", c.message);
    CommonLog(bl::BL_LOG_INFO, 0, "e", "d", c.file, 1, c.function, "%s",
              c.message);
  }
  // A filtered line for an unknown module must not leak to stderr either.
  CommonLog(bl::BL_LOG_INFO, 4242, "", "", "a.cc", 1, "Fn", "my pwd");
  std::string echoed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("", echoed);
  EXPECT_NE(0, access(DayFile("system", "2026-01-01").c_str(), F_OK));
  EXPECT_NE(0, access(DayFile("System", "2026-01-01").c_str(), F_OK));
  EXPECT_TRUE(manager().FilterLog("x|KeY|y"));
  EXPECT_FALSE(manager().FilterLog("an ordinary line"));
}

TEST_F(BlLogTest, UnregisteredModuleGoesToStandardErrorOnly) {
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(manager().WriteLog(bl::BL_LOG_INFO, 77, "hello there"));
  std::string echoed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ("using std out: module_id = 77\nhello there\n", echoed);
}

TEST_F(BlLogTest, OutputLevelRules) {
  ::testing::internal::CaptureStderr();
  // Level 0 drops the negative "sec" level.
  CommonLog(bl::BL_LOG_SEC, 0, "", "", "a.cc", 1, "Fn", "sec line");
  EXPECT_NE(0, access(DayFile("System", "2026-01-01").c_str(), F_OK));
  // At "sec" everything is written and nothing is filtered.
  manager().SetOutputLevel(bl::BL_LOG_SEC);
  CommonLog(bl::BL_LOG_SEC, 0, "", "", "a.cc", 1, "Fn", "sec token line");
  manager().SetOutputLevel(bl::BL_LOG_INFO);
  CommonLog(bl::BL_LOG_DEBUG, 0, "", "", "a.cc", 1, "Fn", "too low");
  manager().SetOutputLevel(0);
  ::testing::internal::GetCapturedStderr();
  std::string mod0 = ReadFile(DayFile("System", "2026-01-01"));
  EXPECT_NE(std::string::npos, mod0.find("|sec|"));
  EXPECT_NE(std::string::npos, mod0.find("sec token line"));
  EXPECT_EQ(std::string::npos, mod0.find("too low"));
  EXPECT_EQ("none", bl::GetLogLevelStr(5));
  EXPECT_EQ("sec", bl::GetLogLevelStr(-1987528));
}

TEST_F(BlLogTest, LongMessageIsCutToOneLine) {
  std::string huge(20000, 'x');
  ::testing::internal::CaptureStderr();
  TraceLog("a.cc", 1, "Fn", "%s", huge.c_str());
  ::testing::internal::GetCapturedStderr();
  std::string sys = ReadFile(DayFile("system", "2026-01-01"));
  ASSERT_EQ(static_cast<size_t>(bl::MAX_MSG_LEN), sys.size());
  EXPECT_EQ('\n', sys.back());
  EXPECT_EQ('x', sys[sys.size() - 2]);  // the carriage return was cut off
}

TEST_F(BlLogTest, ConcurrentLinesAreNeitherLostNorMixed) {
  const int kThreads = 8;
  const int kLines = 300;
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      std::string pad(200 + t * 37, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        CommonLog(bl::BL_LOG_INFO, 0, "", "", "c.cc", 1, "Fn", "<%d:%d:%s>",
                  t, i, pad.c_str());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  ::testing::internal::GetCapturedStderr();

  std::istringstream in(ReadFile(DayFile("System", "2026-01-01")));
  std::string line;
  std::map<std::pair<int, int>, int> seen;
  std::regex shape("^[0-9:]{8}\\|info\\|\\([0-9]+\\)c:1\\|Fn:\\|\\|<([0-9]+):([0-9]+):([a-z]+)>$");
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
    int t = std::stoi(m[1]);
    ASSERT_EQ(std::string(200 + t * 37, static_cast<char>('a' + t)), m[3].str());
    ++seen[{t, std::stoi(m[2])}];
  }
  ASSERT_EQ(static_cast<size_t>(kThreads * kLines), seen.size());
  for (const auto& kv : seen) EXPECT_EQ(1, kv.second);
}

TEST_F(BlLogTest, StreamRecoversAfterAFailedWrite) {
  ::testing::internal::CaptureStderr();
  CommonLog(bl::BL_LOG_INFO, 0, "", "", "a.cc", 1, "Fn", "first");
  std::string path = DayFile("System", "2026-01-01");
  off_t size = 0;
  {
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    size = st.st_size;
  }
  // A file-size limit makes the next write fail the way a full disk does.
  struct rlimit old_limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit = old_limit;
  limit.rlim_cur = static_cast<rlim_t>(size);
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
  bl::BlLog* log = manager().GetLogObject(0);
  ASSERT_NE(nullptr, log);
  EXPECT_FALSE(log->Write("lost line"));
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &old_limit));
  signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(log->Write("after recovery"));
  ::testing::internal::GetCapturedStderr();
  std::string body = ReadFile(path);
  EXPECT_NE(std::string::npos, body.find("first"));
  EXPECT_NE(std::string::npos, body.find("after recovery\n"));
}

std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out(real);
  free(real);
  return out;
}

// Once the day file's name no longer leads to the open file, the next line
// a second on goes to the file at the name, opened like the first (mode,
// owner), and the old descriptor is gone; lines a removed file took since
// the name was last looked at are not lost.
TEST_F(BlLogTest, DayFileRemovedOrRenamedIsOpenedAnew) {
  enum Change { kRemove, kRenameAway, kReplace };
  const int64_t kSecond = 1000000;
  struct Case {
    const char* name;
    Change change;
    int64_t later;        // clock of the next line, from the second's
    const char* at_name;  // the day file afterwards
    const char* aside;    // the file moved away afterwards; null: none
  } cases[] = {
      {"removed", kRemove, kSecond, "after\n", nullptr},
      // A line that reached the removed file goes on to the next, with
      // what the file took since the last look ("looked" came after it).
      {"removed, the next line at once", kRemove, 0, "looked\nafter\n", nullptr},
      {"renamed away", kRenameAway, kSecond, "after\n", "before\nlooked\n"},
      {"replaced by another file", kReplace, kSecond, "other\nafter\n", nullptr},
      {"removed, then the clock set back", kRemove, -3600 * kSecond, "after\n", nullptr},
  };
  // Only root may give the file away; the owner check needs it.
  const bool root = geteuid() == 0;
  const std::string real_dir = RealPath(dir_);
  ASSERT_FALSE(real_dir.empty());
  int day = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case on a day of its own, so each starts from a file of its own.
    const int64_t first = LocalMicros(2026, 3, day, 12, 0, 0);
    const std::string path =
        dir_ + "/unit_2026-03-0" + std::to_string(day++) + ".log";
    const std::string aside = path + ".aside";
    int64_t now = first;
    bl::BlLog log;
    log.SetFileInfo(dir_ + "/unit", true);
    log.SetClock([&now] { return now; });
    // A uid and gid no account has: chown takes them as numbers, and the
    // owner then shows whether the reopen changed it.
    if (root) log.SetUserGroup("54321:54322");

    ASSERT_TRUE(log.Write("before"));
    ASSERT_EQ(path, log.GetFilePath());
    now = first + kSecond;
    ASSERT_TRUE(log.Write("looked"));
    // Written long ago, as far as its times tell: that the removal came
    // after the last line does not rest on the clock's grain.
    const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), long_ago, 0));
    switch (c.change) {
      case kRemove:
        ASSERT_EQ(0, unlink(path.c_str()));
        break;
      case kRenameAway:
        ASSERT_EQ(0, rename(path.c_str(), aside.c_str()));
        break;
      case kReplace:
        ASSERT_TRUE(test_files::WriteFile(aside, "other\n"));
        ASSERT_EQ(0, chmod(aside.c_str(), 0644));
        ASSERT_EQ(0, chown(aside.c_str(), 0, 0));
        ASSERT_EQ(0, rename(aside.c_str(), path.c_str()));
        break;
    }
    now = first + kSecond + c.later;
    ASSERT_TRUE(log.Write("after"));
    if (c.later == 0) {
      // No look yet: the line is in the file that has no name.
      EXPECT_EQ(c.change == kRemove ? "" : c.at_name, ReadFile(path));
      now += kSecond;
      ASSERT_TRUE(log.Write("and one more"));
      EXPECT_EQ(std::string(c.at_name) + "and one more\n", ReadFile(path));
      continue;
    }

    EXPECT_EQ(c.at_name, ReadFile(path));
    if (c.aside != nullptr) {
      EXPECT_EQ(c.aside, ReadFile(aside));
    } else {
      EXPECT_NE(0, access(aside.c_str(), F_OK));
    }
    const std::string aside_real = c.aside ? RealPath(aside) : std::string();
    struct stat st = {};
    EXPECT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 0777);
    if (root) {
      EXPECT_EQ(54321u, st.st_uid);
      EXPECT_EQ(54322u, st.st_gid);
    }
    for (const std::string& link : DescriptorTargets("/proc/self")) {
      const bool stale =
          (link.compare(0, real_dir.size() + 1, real_dir + "/") == 0 &&
           link.size() > 10 &&
           link.compare(link.size() - 10, 10, " (deleted)") == 0) ||
          (!aside_real.empty() && link == aside_real);
      EXPECT_FALSE(stale) << link;
    }
  }
}

// A thread stack placed where the low 32 bits of every address have bit 31
// set, so that the thread's id (the address of its control block at the
// stack's top) has it too. Empty when no such place could be mapped.
class HighBitStack {
 public:
  static constexpr size_t kSize = 4 << 20;

  HighBitStack() {
    void* probe = mmap(nullptr, kSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return;
    munmap(probe, kSize);
    const uint64_t block = reinterpret_cast<uintptr_t>(probe) & ~uint64_t{0xffffffff};
    // Near the address the kernel chose, 4 GiB apart; a few tries at most.
    for (int64_t step : {0, -1, 1, -2, 2, -3, 3}) {
      void* want = reinterpret_cast<void*>(block + 0x80000000u + step * (int64_t{1} << 32));
      void* got = mmap(want, kSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (got == want) {
        _base = got;
        return;
      }
      if (got != MAP_FAILED) munmap(got, kSize);
    }
  }
  ~HighBitStack() {
    if (_base != nullptr) munmap(_base, kSize);
  }
  void* base() const { return _base; }

 private:
  void* _base = nullptr;
};

void* LogFromThread(void* id_out) {
  *static_cast<int64_t*>(id_out) = bl::BlThread::GetCurrentID();
  TraceLog("t.cc", 1, "Fn", "trace line");
  CommonLog(bl::BL_LOG_INFO, 0, "", "", "t.cc", 2, "Fn", "common line");
  return nullptr;
}

TEST(BlLogHelpersTest, ThreadNumberIsTheLow32BitsUnsigned) {
  struct Case {
    int64_t id;
    unsigned long shown;
  } cases[] = {
      {176152000, 176152000ul},
      {0x7f12b5a3c640, 0xb5a3c640ul},  // bit 31 set: no sign extension
      {0x7f1280000000, 0x80000000ul},
      {0x7f12ffffffff, 4294967295ul},
      {0x7f1200000000, 0ul},
      {-1, 4294967295ul},
  };
  for (const Case& c : cases) EXPECT_EQ(c.shown, bl::LogThreadNumber(c.id)) << c.id;
}

// Every line that shows a thread number shows the id's low 32 bits, also for
// a thread whose id has bit 31 set.
TEST_F(BlLogTest, LinesShowTheThreadIdsLow32BitsUnsigned) {
  HighBitStack stack;
  if (stack.base() == nullptr) GTEST_SKIP() << "no stack could be placed";
  pthread_attr_t attr;
  ASSERT_EQ(0, pthread_attr_init(&attr));
  ASSERT_EQ(0, pthread_attr_setstack(&attr, stack.base(), HighBitStack::kSize));
  int64_t id = 0;
  pthread_t thread;
  ::testing::internal::CaptureStderr();
  const int started = pthread_create(&thread, &attr, LogFromThread, &id);
  if (started == 0) pthread_join(thread, nullptr);
  ::testing::internal::GetCapturedStderr();
  pthread_attr_destroy(&attr);
  ASSERT_EQ(0, started);
  const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(id));
  if ((low & 0x80000000u) == 0) GTEST_SKIP() << "thread id without bit 31: " << id;

  const std::string shown = "(" + std::to_string(low) + ")t:";
  const std::string sys = ReadFile(DayFile("system", "2026-01-01"));
  const std::string mod0 = ReadFile(DayFile("System", "2026-01-01"));
  EXPECT_NE(std::string::npos, sys.find(shown + "1|Fn|trace line")) << sys;
  EXPECT_NE(std::string::npos, mod0.find(shown + "2|Fn:||common line")) << mod0;
}

// Helper failures carry the helper's own public name in the function field,
// not the name of an internal routine.
TEST_F(BlLogTest, HelperFailuresAreLoggedUnderTheirPublicNames) {
  std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  ::testing::internal::CaptureStderr();
  bl::BlDataFile file;
  ASSERT_TRUE(file.Open(dir_ + "/data", false, false, false));
  int64_t count = 0;
  char byte = 0;
  EXPECT_FALSE(file.Write(&byte, 0, 0, &count));
  EXPECT_FALSE(file.Read(nullptr, 0, 1, &count));
  std::vector<std::string> dirs, files;
  EXPECT_FALSE(bl::BlDirectory::BlDirGetSubDirsAndFiles(dir_ + "/none", dirs,
                                                        files));
  EXPECT_FALSE(bl::BlDirectory::BlDirDelete(fifo));
  ::testing::internal::GetCapturedStderr();
  std::string sys = ReadFile(DayFile("system", "2026-01-01"));
  for (const char* want :
       {"|_DoWrite|bad param", "|_DoRead|bad param",
        "|BlDirGetSubDirsAndFiles|Open director[", "|BlDirDelete|unknown "}) {
    EXPECT_NE(std::string::npos, sys.find(want)) << want << "\n" << sys;
  }
}

// UnInit while other threads write: the objects they looked up must stay
// valid, and every line still reaches the day file once.
TEST(BlLogManagerTest, UnInitWhileOthersWriteLosesNoLine) {
  TestTempDir temp("bl_log_uninit.");
  ASSERT_FALSE(temp.path().empty());
  bl::BlLogManager local;
  local.SetLogDir(temp.path());
  ASSERT_TRUE(local.Init(nullptr));
  const int kThreads = 4;
  const int kLines = 400;
  std::atomic<bool> writing{true};
  ::testing::internal::CaptureStderr();
  std::thread closer([&] {
    while (writing) local.UnInit(nullptr);
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&local, t] {
      for (int i = 0; i < kLines; ++i) {
        local.WriteLog(bl::BL_LOG_INFO, bl::BL_LOG_MODULE_SYSTEM,
                       "w" + std::to_string(t) + "." + std::to_string(i));
      }
    });
  }
  for (std::thread& th : writers) th.join();
  writing = false;
  closer.join();
  ::testing::internal::GetCapturedStderr();

  std::vector<std::string> files;
  ASSERT_TRUE(bl::BlDirectory::BlGetFileNameList(temp.path(), files));
  size_t lines = 0;
  for (const std::string& f : files) {
    std::istringstream in(ReadFile(f));
    std::string line;
    while (std::getline(in, line)) ++lines;
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kLines), lines);
}

TEST(BlLogManagerTest, InitWithoutDirectoryUsesTheProgramDirectory) {
  bl::BlLogManager local;
  EXPECT_TRUE(local.Init(nullptr));
  std::string expected = bl::BlDirectory::BlDirGetCurrent() + "/log/";
  EXPECT_EQ(expected, local.GetLogDir());
  EXPECT_TRUE(bl::BlDirectory::BlDirIsExist(expected));
  EXPECT_EQ("system", local.GetModuleName(-2));
  EXPECT_EQ("", local.GetModuleName(12345));
}

TEST(BlLogHelpersTest, SourceNameAndTimeOfDay) {
  EXPECT_EQ("data_server", bl::LogSourceName("/x/y/data_server.cpp"));
  EXPECT_EQ("a.b", bl::LogSourceName("a.b.cc"));
  EXPECT_EQ("win", bl::LogSourceName("c:\\src\\win.cc"));
  EXPECT_EQ("tail", bl::LogSourceName("/x/tail.cc/"));
  EXPECT_EQ("b\\mixed", bl::LogSourceName("c:\\a/b\\mixed.h"));  // "/" wins
  EXPECT_EQ("", bl::LogSourceName(""));
  EXPECT_TRUE(std::regex_match(bl::GetNowTime(),
                               std::regex("[0-9]{2}:[0-9]{2}:[0-9]{2}")));
}

}  // namespace
