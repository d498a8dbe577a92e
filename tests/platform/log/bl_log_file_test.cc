// One module's day file against what may happen to its name and its disk:
// the folder gone or moved, something other than a regular file at the name,
// a disk that fills up.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

#include "platform/log/bl_log_file.h"
#include "support/test_bounded.h"
#include "support/test_files.h"
#include "support/test_temp_dir.h"

namespace {

using test_files::ReadFile;
using test_files::WriteFile;

const int64_t kSecond = 1000000;

int64_t NoonOf(int day) {
  struct tm tm = {};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tm)) * kSecond;
}

std::string Mode(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid) +
         ":" + std::to_string(st.st_gid);
}

// Whether this process holds a descriptor of a removed file called name.
bool HoldsRemoved(const std::string& name) {
  const std::string removed = "/" + name + " (deleted)";
  for (const std::string& link : DescriptorTargets("/proc/self")) {
    if (link.size() >= removed.size() &&
        link.compare(link.size() - removed.size(), removed.size(), removed) == 0) {
      return true;
    }
  }
  return false;
}

// A log of the module "unit" under <scratch>/log, whose folder the test
// makes or not, on a clock the test moves.
struct UnitLog {
  explicit UnitLog(bool echo) {
    log.SetFileInfo(dir + "/unit", !echo);
    log.SetClock([this] { return now; });
  }
  TestTempDir base{"bl_log_file."};
  const std::string dir = base.path() + "/log";
  const std::string path = dir + "/unit_2026-03-01.log";
  int64_t now = NoonOf(1);
  bl::BlLog log;
};

// "during <from>" .. "during <to>", a line each.
std::string During(int from, int to) {
  std::string lines;
  for (int i = from; i <= to; ++i) lines += "during " + std::to_string(i) + "\n";
  return lines;
}

// The one file in dir whose name begins with `prefix` and is longer; "" when
// there is not exactly one.
std::string OnlyFileBeginningWith(const std::string& dir, const std::string& prefix) {
  std::string found;
  int count = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0) {
        found = dir + "/" + name;
        ++count;
      }
    }
    closedir(d);
  }
  return count == 1 ? found : std::string();
}

// Whatever becomes of the folder, or stands at the day file's name, every
// line reaches standard error and a file that can be read: a missing folder
// is made again, a directory at the name leaves the lines to today's file
// already open or to one beside the name, and while no file can be had the
// lines go to standard error alone. The failure is said once, on standard
// output and in the file lines go to, or the next one had; once the name
// can be used again, lines reach the file there.
TEST(BlLogFileTest, EveryLineReachesAFileWhateverBecomesOfTheFolder) {
  enum Change {
    kNone,              // the folder is missing from the first line on
    kFolderRemoved,
    kFolderMoved,
    kDirectoryAtName,   // in place of the open file, renamed aside
    kDirectoryAtFirst,  // there before the first line
    kFolderBlocked,     // a regular file where the folder should be
    kBlockedThenMoved,  // as kDirectoryAtName, then the file aside moved to
                        // another file system: copied, then removed
  };
  const std::string made_again = "No such file or directory; its folder was made again";
  struct Case {
    const char* name;
    Change change;
    std::string said;      // after "can not open <day file>: "
    std::string day_file;  // what the day file holds at the end
    const char* kept;      // another file lines went to: "moved", "aside", "beside"
    std::string kept_holds;
  } cases[] = {
      {"folder missing from the start", kNone, made_again, "{notice}" + During(0, 9) + "after\n", "", ""},
      // What the removed file took since the name was last looked at
      // (when it was opened) comes on to the new one.
      {"folder removed", kFolderRemoved, made_again, "before\n" + During(0, 0) + "{notice}" + During(1, 9) + "after\n",
       "", ""},
      // The name is looked at a second after the file was opened.
      {"folder moved away", kFolderMoved, made_again, "{notice}" + During(1, 9) + "after\n", "moved",
       "before\n" + During(0, 0)},
      {"directory at the day file's name", kDirectoryAtName,
       "Is a directory; lines go on to the file already open", "after\n", "aside",
       "before\n" + During(0, 0) + "{notice}" + During(1, 9)},
      {"directory at the day file's name before the first line", kDirectoryAtFirst,
       "Is a directory; lines go to {beside}", "after\n", "beside", "{notice}" + During(0, 9)},
      {"folder that cannot be made", kFolderBlocked, "Not a directory; lines go to standard error alone",
       "{notice}after\n", "", ""},
      // The name was looked at last as the file lost its last name: only
      // what came after that look comes back, however long the name was
      // blocked before.
      {"directory at the name, then the file moved away", kBlockedThenMoved,
       "Is a directory; lines go on to the file already open", "after\n", "beside", During(7, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitLog u(true);
    ASSERT_FALSE(u.base.path().empty());
    const std::string& dir = u.dir;
    const std::string& path = u.path;
    const bool opened_first = c.change == kFolderRemoved || c.change == kFolderMoved ||
                              c.change == kDirectoryAtName || c.change == kBlockedThenMoved;
    const std::string aside = dir + "/aside.log";
    const std::string away = u.base.path() + "/away.log";
    if (c.change != kNone && c.change != kFolderBlocked) {
      ASSERT_EQ(0, mkdir(dir.c_str(), 0750));
    }

    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    std::string want_echo;
    if (opened_first) {
      EXPECT_TRUE(u.log.Write("before"));
      want_echo += "before\n";
    }
    switch (c.change) {
      case kNone:
        break;
      case kFolderRemoved:
        EXPECT_TRUE(TestTempDir::RemoveAll(dir));
        break;
      case kFolderMoved:
        EXPECT_EQ(0, rename(dir.c_str(), (u.base.path() + "/log.moved").c_str()));
        break;
      case kDirectoryAtName:
      case kBlockedThenMoved:
        EXPECT_EQ(0, rename(path.c_str(), aside.c_str()));
        EXPECT_EQ(0, mkdir(path.c_str(), 0750));
        break;
      case kDirectoryAtFirst:
        EXPECT_EQ(0, mkdir(path.c_str(), 0750));
        break;
      case kFolderBlocked:
        EXPECT_TRUE(WriteFile(dir, "not a folder\n"));
        break;
    }
    // Ten lines over five seconds: the name is looked at and tried again.
    for (int i = 0; i < 10; ++i) {
      u.now += kSecond / 2;
      const std::string line = "during " + std::to_string(i);
      EXPECT_EQ(c.change != kFolderBlocked, u.log.Write(line));
      want_echo += line + "\n";
      // Just after a look, four seconds into the blocked name.
      if (c.change == kBlockedThenMoved && i == 7) {
        EXPECT_TRUE(WriteFile(away, ReadFile(aside)));
        EXPECT_EQ(0, unlink(aside.c_str()));
      }
    }
    // Lines to a file nobody can reach would take its disk for nothing.
    EXPECT_FALSE(HoldsRemoved("unit_2026-03-01.log"));
    const std::string beside = OnlyFileBeginningWith(dir, "unit_2026-03-01.log.");
    // Mended: the directory gone, the folder free to be made.
    if (c.change == kDirectoryAtName || c.change == kDirectoryAtFirst || c.change == kBlockedThenMoved) {
      EXPECT_EQ(0, rmdir(path.c_str()));
    }
    if (c.change == kFolderBlocked) {
      EXPECT_EQ(0, unlink(dir.c_str()));
      EXPECT_EQ(0, mkdir(dir.c_str(), 0750));
    }
    u.now += kSecond;
    EXPECT_TRUE(u.log.Write("after"));
    want_echo += "after\n";
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    std::string said = c.said;
    if (said.find("{beside}") != std::string::npos) said.replace(said.find("{beside}"), 8, beside);
    const std::string notice = "BlFileLogger: can not open " + path + ": " + said + "\n";
    auto expand = [&notice](std::string text) {
      const std::string::size_type at = text.find("{notice}");
      return at == std::string::npos ? text : text.replace(at, 8, notice);
    };
    EXPECT_EQ(want_echo, err);
    EXPECT_EQ(notice, out);
    EXPECT_EQ(expand(c.day_file), ReadFile(path));
    const std::string kept = c.kept;
    if (kept == "moved") {
      EXPECT_EQ(expand(c.kept_holds), ReadFile(u.base.path() + "/log.moved/unit_2026-03-01.log"));
    }
    if (kept == "aside") {
      EXPECT_EQ(expand(c.kept_holds), ReadFile(aside));
    }
    if (c.change == kBlockedThenMoved) {
      EXPECT_EQ(expand("before\n" + During(0, 0) + "{notice}" + During(1, 7)), ReadFile(away));
    }
    if (kept == "beside") {
      ASSERT_FALSE(beside.empty());
      EXPECT_EQ(expand(c.kept_holds), ReadFile(beside));
      EXPECT_EQ("416 " + std::to_string(geteuid()) + ":" + std::to_string(getegid()), Mode(beside));
    } else {
      EXPECT_EQ("", beside);
    }
  }
}

// A folder that cannot be made is said with its own reason, not as the
// missing name it leaves: a read-only file system (a read-only bind mount
// in a private mount namespace), a parent the log's account may not write.
TEST(BlLogFileTest, AFolderThatCannotBeMadeIsSaidWithItsOwnReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a private mount namespace, another account";
  struct Case {
    const char* name;
    bool read_only;  // else written by an account that may not write the parent
    const char* why;
  } cases[] = {
      {"on a read-only file system", true, "Read-only file system"},
      {"in a folder the account may not write", false, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTempDir scratch("bl_log_folder.");
    ASSERT_FALSE(scratch.path().empty());
    // The account may reach the parent, so only the making fails.
    ASSERT_EQ(0, chmod(scratch.path().c_str(), 0755));
    const std::string parent = scratch.path() + "/var";
    const std::string out = scratch.path() + "/out";
    ASSERT_EQ(0, mkdir(parent.c_str(), 0755));
    std::cout.flush();
    fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(2);
      if (c.read_only) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(parent.c_str(), parent.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, parent.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
          _exit(77);
        }
      } else if (setgid(65534) != 0 || setuid(65534) != 0) {
        _exit(77);
      }
      bl::BlLog log;
      log.SetFileInfo(parent + "/log/unit", true);
      log.SetClock([] { return NoonOf(1); });
      const bool wrote = log.Write("line");
      std::cout.flush();
      _exit(wrote ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace or other account here";
    EXPECT_EQ(0, WEXITSTATUS(status)) << "3: the line was written";
    EXPECT_EQ("BlFileLogger: can not open " + parent + "/log/unit_2026-03-01.log: " + c.why +
                  "; lines go to standard error alone\n",
              ReadFile(out));
    EXPECT_NE(0, access((parent + "/log").c_str(), F_OK));
  }
}

// Whatever an account that may write the log folder puts at the day file's
// name, the log neither writes, creates, re-modes nor re-owns anything
// through it, and no line waits on it: a file of its own, made under
// another name and renamed over it, takes the lines.
TEST(BlLogFileTest, WhatMustNotBeWrittenThroughIsReplaced) {
  enum Thing { kLinkToFile, kHardLinkToFile, kDanglingLink, kFifo, kFifoWithReader };
  struct Case {
    const char* name;
    Thing thing;
    bool after_open;  // put there in place of the file already open
    const char* why;
  } cases[] = {
      {"link to a root-only file", kLinkToFile, false, "it is a symbolic link"},
      {"link to a root-only file, in place of the open file", kLinkToFile, true, "it is a symbolic link"},
      {"hard link to a root-only file", kHardLinkToFile, false, "it has other links"},
      {"hard link to a root-only file, in place of the open file", kHardLinkToFile, true, "it has other links"},
      {"link to nothing", kDanglingLink, false, "it is a symbolic link"},
      {"FIFO nobody reads", kFifo, false, "it is not a regular file"},
      {"FIFO nobody reads, in place of the open file", kFifo, true, "it is not a regular file"},
      {"FIFO with a reader", kFifoWithReader, false, "it is not a regular file"},
  };
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnitLog u(false);
    ASSERT_FALSE(u.base.path().empty());
    const std::string& path = u.path;
    bl::BlLog& log = u.log;
    // As where any account may link any file.
    const std::string guard = u.base.path() + "/protected_hardlinks";
    ASSERT_TRUE(WriteFile(guard, "0\n"));
    log.SetHardLinkGuardFile(guard);
    const std::string victim = u.base.path() + "/shadow";
    const std::string aside = u.dir + "/aside.log";
    ASSERT_EQ(0, mkdir(u.dir.c_str(), 0750));
    ASSERT_TRUE(WriteFile(victim, "root only\n"));
    ASSERT_EQ(0, chmod(victim.c_str(), 0600));
    const std::string victim_mode = Mode(victim);
    if (root) log.SetUserGroup("54321:54322");

    ::testing::internal::CaptureStdout();
    if (c.after_open) {
      EXPECT_TRUE(log.Write("before"));
      ASSERT_EQ(0, rename(path.c_str(), aside.c_str()));
      u.now += kSecond;
    }
    int reader = -1;
    switch (c.thing) {
      case kLinkToFile:
        ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));
        break;
      case kHardLinkToFile:
        ASSERT_EQ(0, link(victim.c_str(), path.c_str()));
        break;
      case kDanglingLink:
        ASSERT_EQ(0, symlink((u.base.path() + "/created").c_str(), path.c_str()));
        break;
      case kFifo:
      case kFifoWithReader:
        ASSERT_EQ(0, mkfifo(path.c_str(), 0640));
        if (c.thing == kFifoWithReader) {
          reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          ASSERT_GE(reader, 0);
        }
        break;
    }
    // A FIFO that held the line would hold it for good: bounded, and a
    // writer stuck there is let go so the log can be closed.
    auto wrote = std::make_shared<std::atomic<int>>(-1);
    bl::BlLog* writer = &log;
    const bool returned = ReturnsWithin(kHangBound, [writer, wrote] { *wrote = writer->Write("line"); });
    EXPECT_TRUE(returned) << "the line waits on what stands at the name";
    if (!returned) {
      const int release = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      PollUntil([&] { return wrote->load() >= 0; });
      if (release >= 0) close(release);
    }
    EXPECT_EQ(1, wrote->load());
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::string notice = "BlFileLogger: can not open " + path + ": " + c.why + "; a new file took its name\n";
    EXPECT_EQ(notice, out);
    EXPECT_EQ(notice + "line\n", ReadFile(path));
    struct stat st = {};
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(1u, st.st_nlink);
    EXPECT_EQ(root ? "416 54321:54322" : "416 " + std::to_string(geteuid()) + ":" + std::to_string(getegid()),
              Mode(path));
    EXPECT_EQ("root only\n", ReadFile(victim));
    EXPECT_EQ(victim_mode, Mode(victim));
    EXPECT_NE(0, access((u.base.path() + "/created").c_str(), F_OK));
    EXPECT_EQ("", OnlyFileBeginningWith(u.dir, "unit_2026-03-01.log."));
    if (reader >= 0) {
      // Nothing came through: at most a writer that came and went.
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0);
      close(reader);
    }
    if (c.after_open) {
      EXPECT_EQ("before\n", ReadFile(aside));
    }
  }
}

// A day file with other names is used where the kernel's hard-link guard
// leaves no one but its owner or root able to have made them (a snapshot
// of the folder, a link an administrator kept); where another account may
// have (the guard off, or a file others may read and write), a new file
// takes the name and the linked one is left as it was.
TEST(BlLogFileTest, OtherNamesAreTakenOnlyWhereOnlyTheOwnerCanHaveMadeThem) {
  struct Case {
    const char* guard;  // the guard's setting; null: it cannot be read
    mode_t mode;
    bool used;
  } cases[] = {
      {"1\n", 0640, true},  {"1\n", 0600, true},   {"1\n", 0644, true},  {"1\n", 0620, true},
      {"1\n", 0660, false}, {"1\n", 0606, false},  {"0\n", 0640, false}, {nullptr, 0640, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.guard ? c.guard : "no guard") + " mode " + std::to_string(c.mode));
    UnitLog u(false);
    ASSERT_FALSE(u.base.path().empty());
    const std::string guard = u.base.path() + "/protected_hardlinks";
    if (c.guard != nullptr) {
      ASSERT_TRUE(WriteFile(guard, c.guard));
    }
    u.log.SetHardLinkGuardFile(guard);
    ASSERT_EQ(0, mkdir(u.dir.c_str(), 0750));
    const std::string snapshot = u.base.path() + "/snapshot.log";
    ASSERT_TRUE(WriteFile(snapshot, "earlier\n"));
    ASSERT_EQ(0, chmod(snapshot.c_str(), c.mode));
    ASSERT_EQ(0, link(snapshot.c_str(), u.path.c_str()));
    const std::string mode = Mode(snapshot);

    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(u.log.Write("line"));
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (c.used) {
      EXPECT_EQ("", out);
      EXPECT_EQ("earlier\nline\n", ReadFile(snapshot));
    } else {
      const std::string notice = "BlFileLogger: can not open " + u.path + ": it has other links; a new file took its name\n";
      EXPECT_EQ(notice, out);
      EXPECT_EQ(notice + "line\n", ReadFile(u.path));
      EXPECT_EQ("earlier\n", ReadFile(snapshot));
      EXPECT_EQ(mode, Mode(snapshot));
    }
  }
}

// Runs `body` in a child with a private mount namespace in which `mnt` is a
// small file system: a tmpfs of 64 pages, which reserves room, or an ext2
// image of 256 KiB on a loop device, which cannot. The child's exit code is
// the body's; 77: it could not be set up.
enum class SmallFs { kTmpfs, kExt2 };

template <typename Body>
int RunOnSmallFs(SmallFs kind, const std::string& scratch, const std::string& mnt,
                 const Body& body) {
  const std::string image = scratch + "/ext2.img";
  if (kind == SmallFs::kExt2) {
    const std::string mkfs = "mkfs.ext2 -q -F -m 0 -b 1024 -N 32 '" + image + "' 256 >/dev/null 2>&1";
    if (system(mkfs.c_str()) != 0) return 77;
  }
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(77);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    if (kind == SmallFs::kTmpfs) {
      const std::string size = "size=" + std::to_string(64 * sysconf(_SC_PAGESIZE));
      if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, size.c_str()) != 0) _exit(77);
    } else {
      const std::string cmd = "mount -o loop -t ext2 '" + image + "' '" + mnt + "' >/dev/null 2>&1";
      if (system(cmd.c_str()) != 0) _exit(77);
    }
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Fills the file system until `free_blocks` of it are left.
bool FillUpTo(const std::string& fill, const std::string& mnt, long free_blocks) {
  struct statvfs vfs;
  if (statvfs(mnt.c_str(), &vfs) != 0) return false;
  const long block = static_cast<long>(vfs.f_bsize);
  int fd = open(fill.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string chunk(static_cast<size_t>(block), 'f');
  bool full = false;
  for (int i = 0; i < 4096 && !full; ++i) {
    if (write(fd, chunk.data(), chunk.size()) < 0) {
      if (errno != ENOSPC) break;
      full = true;
    }
  }
  const off_t filled = lseek(fd, 0, SEEK_END);
  const bool ok = full && ftruncate(fd, filled - free_blocks * block) == 0;
  close(fd);
  return ok && statvfs(mnt.c_str(), &vfs) == 0 &&
         static_cast<long>(vfs.f_bavail) >= free_blocks;
}

// Room a write to path still finds: its blocks past its end, and the free
// ones.
long RoomFor(const std::string& path, const std::string& mnt) {
  struct statvfs vfs;
  if (statvfs(mnt.c_str(), &vfs) != 0) return -1;
  long room = static_cast<long>(vfs.f_bavail * vfs.f_bsize);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    const long block = static_cast<long>(vfs.f_bsize);
    const long held = static_cast<long>(st.st_blocks) * 512;
    const long used = (static_cast<long>(st.st_size) + block - 1) / block * block;
    room += std::max(held - used, 0L) + (used - static_cast<long>(st.st_size));
  }
  return room;
}

// How many changes to the file named `name` in `dir` the watch saw.
int ModifiesOf(int watch_fd, const std::string& name) {
  int n = 0;
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    ssize_t got = read(watch_fd, buf, sizeof(buf));
    if (got <= 0) break;
    for (char* p = buf; p < buf + got;) {
      const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(p);
      if ((e->mask & IN_MODIFY) && e->len > 0 && name == e->name) ++n;
      p += sizeof(struct inotify_event) + e->len;
    }
  }
  return n;
}

struct FullDiskCase {
  const char* name;
  SmallFs fs;
  bool line_before;  // a whole line already in the file
  long free_blocks;  // blocks left free once the filler has its fill
  // Whether the refused line touched the file: where room is reserved, a
  // line without room is refused before any of it is written; elsewhere
  // what part of it was written is cut back out.
  bool touched;
};

// Fills the file system, writes a line longer than the room it finds,
// frees the space and writes one more; returns the failed step.
int FullDiskBody(const std::string& mnt, const FullDiskCase& c) {
  const int64_t now = NoonOf(1);
  bl::BlLog log;
  log.SetFileInfo(mnt + "/system", true);
  log.SetClock([now] { return now; });
  const std::string name = "system_2026-03-01.log";
  const std::string path = mnt + "/" + name;
  std::string want;
  if (c.line_before) {
    if (!log.Write("whole line one")) return 1;
    want += "whole line one\n";
  }
  const std::string fill = mnt + "/fill";
  if (!FillUpTo(fill, mnt, c.free_blocks)) return 2;
  const long room = RoomFor(path, mnt);
  // Some room, so that the line, which does not fit, could be begun.
  if (room <= 0) return 3;

  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, mnt.c_str(), IN_MODIFY) < 0) return 4;
  if (log.Write(std::string(static_cast<size_t>(room + 512), 'x'))) return 5;
  if (ReadFile(path) != want) return 6;
  const int modifies = ModifiesOf(watch, name);
  close(watch);
  if ((modifies > 0) != c.touched) return 7;

  if (unlink(fill.c_str()) != 0) return 8;
  if (!log.Write("whole line two")) return 9;
  want += "whole line two\n";
  if (ReadFile(path) != want) return 10;
  return 0;
}

// Failure messages name the case.
void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

const FullDiskCase kFullDiskCases[] = {
    {"reserving, after a line, no block free", SmallFs::kTmpfs, true, 0, false},
    {"reserving, a fresh file, one block free", SmallFs::kTmpfs, false, 1, false},
    {"reserving, after a line, two blocks free", SmallFs::kTmpfs, true, 2, false},
    // A write stops part-way only past a page it could fill (1 KiB
    // blocks, 4 KiB pages): the rest of the line's first page is free.
    {"not reserving, after a line, the rest of its page free", SmallFs::kExt2, true, 3, true},
    {"not reserving, a fresh file, one page free", SmallFs::kExt2, false, 4, true},
    {"not reserving, after a line, across pages", SmallFs::kExt2, true, 7, true},
};

// "tmpfs_reserving_after_a_line_no_block_free": the file system, then the
// case's name.
std::string FullDiskCaseId(const ::testing::TestParamInfo<FullDiskCase>& info) {
  std::string id = info.param.fs == SmallFs::kTmpfs ? "tmpfs" : "ext2";
  bool gap = true;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    const char c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      if (gap) id += '_';
      id += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return id;
}

// A line that a full disk has no room for never leaves a part of itself in
// the file: refused before it is written where room can be reserved, cut
// back out where it cannot. A test of its own for each case: a host without
// a loop device skips the ext2 cases and still judges the tmpfs ones.
class BlLogFullDiskLineTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(BlLogFullDiskLineTest, ALineWithoutRoomLeavesNoFragment) {
  const FullDiskCase& c = GetParam();
  TestTempDir scratch("bl_log_full.");
  ASSERT_FALSE(scratch.path().empty());
  const std::string mnt = scratch.path() + "/mnt";
  ASSERT_EQ(0, mkdir(mnt.c_str(), 0755));
  const int rc = RunOnSmallFs(c.fs, scratch.path(), mnt, [&mnt, &c] { return FullDiskBody(mnt, c); });
  if (rc == 77 && c.fs == SmallFs::kExt2) {
    GTEST_SKIP() << "\"" << c.name << "\" needs an ext2 image on a loop device: no mkfs.ext2, private mount "
                 << "namespace or loop device here";
  }
  if (rc == 77) GTEST_SKIP() << "no private mount namespace or tmpfs here";
  EXPECT_EQ(0, rc) << "step that failed";
}

INSTANTIATE_TEST_SUITE_P(EachFs, BlLogFullDiskLineTest, ::testing::ValuesIn(kFullDiskCases), FullDiskCaseId);

// The room reserved for lines reaches the end of the block the file ends
// in: after the disk filled up, that block still takes lines whole, the
// first line past it is refused whole, and lines come again once there is
// room.
TEST(BlLogFullDiskTest, TheBlockAFileEndsInTakesLinesOnAFullDisk) {
  TestTempDir scratch("bl_log_full.");
  ASSERT_FALSE(scratch.path().empty());
  const std::string mnt = scratch.path() + "/mnt";
  ASSERT_EQ(0, mkdir(mnt.c_str(), 0755));
  const int rc = RunOnSmallFs(SmallFs::kTmpfs, scratch.path(), mnt, [&mnt] {
    bl::BlLog log;
    log.SetFileInfo(mnt + "/system", true);
    log.SetClock([] { return NoonOf(1); });
    const std::string path = mnt + "/system_2026-03-01.log";
    if (!log.Write("first")) return 1;
    if (!FillUpTo(mnt + "/fill", mnt, 0)) return 2;
    struct statvfs vfs;
    if (statvfs(mnt.c_str(), &vfs) != 0 || vfs.f_bavail != 0) return 3;
    const long page = sysconf(_SC_PAGESIZE);
    std::string want = "first\n";
    int taken = 0;
    for (int i = 0; i < 20; ++i) {
      const std::string line = std::to_string(i % 10) + std::string(999, 'l');
      if (!log.Write(line)) break;
      want += line + "\n";
      ++taken;
    }
    // "first\n" and as many 1001-byte lines as its page holds.
    if (taken != static_cast<int>((page - 6) / 1001)) return 4;
    if (ReadFile(path) != want) return 5;
    if (unlink((mnt + "/fill").c_str()) != 0) return 6;
    if (!log.Write("after")) return 7;
    return ReadFile(path) == want + "after\n" ? 0 : 8;
  });
  if (rc == 77) GTEST_SKIP() << "no private mount namespace or tmpfs here";
  EXPECT_EQ(0, rc) << "step that failed";
}

// Bytes a file holds past the block its end lies in.
long HeldPastEnd(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  const long block = static_cast<long>(st.st_blksize);
  const long used = (static_cast<long>(st.st_size) + block - 1) / block * block;
  return std::max(static_cast<long>(st.st_blocks) * 512 - used, 0L);
}

// A day file that the log lets go, renamed away or left at midnight, keeps
// no room reserved past its end, on a file system that reserves (tmpfs)
// and on the one of the scratch folder.
TEST(BlLogFullDiskTest, AFileLetGoKeepsNoRoomPastItsEnd) {
  enum LetGo { kRenamed, kNextDay };
  struct Case {
    const char* name;
    bool tmpfs;
    LetGo how;
  } cases[] = {
      {"tmpfs, renamed away", true, kRenamed},
      {"tmpfs, left at midnight", true, kNextDay},
      {"the scratch folder's file system, renamed away", false, kRenamed},
      {"the scratch folder's file system, left at midnight", false, kNextDay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTempDir scratch("bl_log_room.");
    ASSERT_FALSE(scratch.path().empty());
    const std::string mnt = scratch.path() + "/mnt";
    ASSERT_EQ(0, mkdir(mnt.c_str(), 0755));
    auto body = [&mnt, &c] {
      int64_t now = NoonOf(1);
      bl::BlLog log;
      log.SetFileInfo(mnt + "/system", true);
      log.SetClock([&now] { return now; });
      const std::string path = mnt + "/system_2026-03-01.log";
      std::string want;
      for (int i = 0; i < 30; ++i) {
        const std::string line = "line " + std::to_string(i) + std::string(100, 'x');
        if (!log.Write(line)) return 1;
        want += line + "\n";
      }
      std::string kept = path;
      if (c.how == kRenamed) {
        kept = mnt + "/system_2026-03-01.log.1";
        if (rename(path.c_str(), kept.c_str()) != 0) return 2;
        now += kSecond;
      } else {
        now = NoonOf(2);
      }
      if (!log.Write("next")) return 3;
      if (ReadFile(kept) != want) return 4;
      if (HeldPastEnd(kept) != 0) return 5;
      return 0;
    };
    const int rc = c.tmpfs ? RunOnSmallFs(SmallFs::kTmpfs, scratch.path(), mnt, body) : body();
    if (rc == 77) {
      ADD_FAILURE() << "no private mount namespace or tmpfs here";
      continue;
    }
    EXPECT_EQ(0, rc) << "step that failed";
  }
}

}  // namespace
