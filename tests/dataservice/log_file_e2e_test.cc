// The real tremlow with its day's system log removed, its folder removed,
// or something else put at its name, while it runs or across a restart:
// every line reaches a file that can be read, the process lets a removed
// file go, so its space is given back, and nothing is written through a
// name that must not be.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dataservice/tremlow_process.h"
#include "dataservice/wire_messages.h"
#include "support/test_bounded.h"

namespace {

using fs_test::QuerySize;
using fs_test::TremlowOptions;
using fs_test::TremlowProcess;

// Links of the process's descriptors that lead to a removed file whose name
// ends in `name`.
std::vector<std::string> RemovedFilesHeld(pid_t pid, const std::string& name) {
  std::vector<std::string> held;
  const std::string removed = name + " (deleted)";
  for (const std::string& link : DescriptorTargets("/proc/" + std::to_string(pid))) {
    if (link.size() >= removed.size() &&
        link.compare(link.size() - removed.size(), removed.size(), removed) == 0) {
      held.push_back(link);
    }
  }
  return held;
}

// Each size query writes a line naming its path. Queries until one's line
// reaches the day file: true once it did (bounded).
bool QueryUntilInDayFile(TremlowProcess& process, const std::string& prefix, int* asked) {
  return PollUntil([&] {
    const std::string path = prefix + std::to_string(++*asked);
    QuerySize(process.Channel(), path);
    return process.Log("system").find("get " + path + " size") != std::string::npos;
  });
}

// Queries over three seconds at least, in which the log looks at the day
// file's name and tries it again: the last query begins once they passed,
// however slowly the ones before were answered. Gives the paths asked once
// their lines all reached standard error.
std::vector<std::string> QueryForThreeSeconds(TremlowProcess& process, const std::string& prefix, int* asked) {
  std::vector<std::string> paths;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (;;) {
    const bool last = std::chrono::steady_clock::now() >= until;
    paths.push_back(prefix + std::to_string(++*asked));
    EXPECT_TRUE(QuerySize(process.Channel(), paths.back()).ok()) << paths.back();
    if (last) break;
    usleep(20000);
  }
  EXPECT_TRUE(PollUntil([&] { return process.Stderr().find("get " + paths.back() + " size") != std::string::npos; }))
      << process.Describe();
  return paths;
}

TEST(LogFileE2eTest, RemovedDayFileIsOpenedAnew) {
  fs_test::WaitOutDayEnd();
  if (geteuid() != 0) GTEST_SKIP() << "needs root for private mount namespaces";
  TremlowProcess process;
  TremlowOptions options;
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(process.WaitServing()) << process.Describe();
  ASSERT_TRUE(PollUntil([&] { return process.Log("system").find("Server listening on") != std::string::npos; }))
      << process.Describe();

  const std::string name = "/system_" + fs_test::TodayText() + ".log";
  ASSERT_EQ(0, unlink((process.log_dir() + name).c_str()));

  // The log looks at the name at most once a second, so the first lines
  // may still go to the removed file.
  int asked = 0;
  ASSERT_TRUE(QueryUntilInDayFile(process, "/opt/tremlow/after-removal-", &asked))
      << asked << " queries\n" << process.Describe();

  // The removed file's lines of the moment before may come with them.
  const std::string log = process.Log("system");
  for (int i = 1; i <= asked; ++i) {
    EXPECT_EQ(1, fs_test::CountOf(log, "get /opt/tremlow/after-removal-" + std::to_string(i) + " size")) << log;
  }
  EXPECT_EQ(std::vector<std::string>(), RemovedFilesHeld(process.pid(), name));
}

// The log folder removed while lines are written ("rm -r /var/log/tremlow"):
// the next line makes it again, as start-up does, and reaches a new day
// file there; tremlow holds no file that has no name left, and the notice
// is said once, on standard output and in the new file.
TEST(LogFileE2eTest, RemovedLogFolderIsMadeAgainAndLosesNoLine) {
  fs_test::WaitOutDayEnd();
  if (geteuid() != 0) GTEST_SKIP() << "needs root for private mount namespaces";
  TremlowProcess process;
  std::string error;
  ASSERT_TRUE(process.Start(TremlowOptions(), &error)) << error;
  ASSERT_TRUE(process.WaitServing()) << process.Describe();
  ASSERT_TRUE(PollUntil([&] { return process.Log("system").find("Server listening on") != std::string::npos; }))
      << process.Describe();

  fs_test::RemoveTree(process.log_dir());
  int asked = 0;
  const std::vector<std::string> paths = QueryForThreeSeconds(process, "/opt/tremlow/folder-gone-", &asked);
  EXPECT_EQ(std::vector<std::string>(), RemovedFilesHeld(process.pid(), ".log"));
  const std::string log = process.Log("system");
  for (const std::string& p : paths) EXPECT_EQ(1, fs_test::CountOf(log, "get " + p + " size")) << p;
  const std::string notice = "BlFileLogger: can not open /var/log/tremlow//system_" + fs_test::TodayText() +
                             ".log: No such file or directory; its folder was made again\n";
  EXPECT_EQ(1, fs_test::CountOf(process.Stdout(), notice)) << process.Stdout();
  EXPECT_EQ(1, fs_test::CountOf(log, notice)) << log;
}

// Whatever is put at the day file's name while tremlow runs, every line
// still reaches standard error and, once, a file that can be read: a link,
// FIFO or another account's second name is replaced by a file of tremlow's
// own, a directory leaves the lines to the file that was open. The failure
// is said once, and nothing is written through the name. One process takes
// the cases in turn.
TEST(LogFileE2eTest, WhatStandsAtTheDayFilesNameLosesNoLine) {
  fs_test::WaitOutDayEnd();
  if (geteuid() != 0) GTEST_SKIP() << "needs root for private mount namespaces";
  enum Thing { kDirectory, kLinkToFile, kHardLinkToFile, kFifo };
  struct Case {
    const char* name;
    Thing thing;
    const char* said;
  } cases[] = {
      {"a directory", kDirectory, "Is a directory; lines go on to the file already open"},
      {"a link to a root-only file", kLinkToFile, "it is a symbolic link; a new file took its name"},
      // Any account may link a file it may read and write.
      {"a hard link to a file anyone may write", kHardLinkToFile, "it has other links; a new file took its name"},
      {"a FIFO", kFifo, "it is not a regular file; a new file took its name"},
  };
  TremlowProcess process;
  TremlowOptions options;
  options.opt_files["shadow"] = "root only\n";
  options.opt_files["shared"] = "anyone's\n";
  std::string error;
  ASSERT_TRUE(process.Start(options, &error)) << error;
  ASSERT_TRUE(process.WaitServing()) << process.Describe();
  ASSERT_TRUE(PollUntil([&] { return process.Log("system").find("Server listening on") != std::string::npos; }))
      << process.Describe();
  const std::string shadow = process.opt_dir() + "/shadow";
  const std::string shared = process.opt_dir() + "/shared";
  ASSERT_EQ(0, chmod(shadow.c_str(), 0600));
  ASSERT_EQ(0, chmod(shared.c_str(), 0666));
  const std::string name = process.log_dir() + "/system_" + fs_test::TodayText() + ".log";
  int asked = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string aside = process.log_dir() + "/aside-" + std::to_string(c.thing) + ".log";
    ASSERT_EQ(0, rename(name.c_str(), aside.c_str()));
    switch (c.thing) {
      case kDirectory:
        ASSERT_EQ(0, mkdir(name.c_str(), 0750));
        break;
      case kLinkToFile:
        // Seen from tremlow's namespace, where opt_dir is /opt/tremlow.
        ASSERT_EQ(0, symlink("/opt/tremlow/shadow", name.c_str()));
        break;
      case kHardLinkToFile:
        ASSERT_EQ(0, link(shared.c_str(), name.c_str()));
        break;
      case kFifo:
        ASSERT_EQ(0, mkfifo(name.c_str(), 0640));
        break;
    }
    const int said_before = fs_test::CountOf(process.Stdout(), "BlFileLogger: can not open");
    const std::vector<std::string> paths = QueryForThreeSeconds(process, "/opt/tremlow/while-blocked-", &asked);
    const std::string err = process.Stderr();
    const std::string kept = fs_test::ReadFile(aside) + (c.thing == kDirectory ? "" : fs_test::ReadFile(name));
    for (const std::string& p : paths) {
      EXPECT_NE(std::string::npos, err.find("get " + p + " size")) << p;
      EXPECT_EQ(1, fs_test::CountOf(kept, "get " + p + " size")) << p;
    }
    const std::string out = process.Stdout();
    EXPECT_EQ(said_before + 1, fs_test::CountOf(out, "BlFileLogger: can not open")) << out;
    const std::string notice = "BlFileLogger: can not open /var/log/tremlow//system_" + fs_test::TodayText() +
                               ".log: " + c.said + "\n";
    EXPECT_EQ(1, fs_test::CountOf(out, notice)) << out;
    EXPECT_EQ(1, fs_test::CountOf(kept, notice)) << kept;
    EXPECT_EQ("root only\n", fs_test::ReadFile(shadow));
    EXPECT_EQ("anyone's\n", fs_test::ReadFile(shared));
    struct stat st;
    ASSERT_EQ(0, stat(shadow.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    ASSERT_EQ(0, stat(shared.c_str(), &st));
    EXPECT_EQ(0666u, st.st_mode & 07777);

    // Cleared: lines reach a new day file at the name.
    if (c.thing == kDirectory) {
      ASSERT_EQ(0, rmdir(name.c_str()));
      ASSERT_TRUE(QueryUntilInDayFile(process, "/opt/tremlow/after-clearing-", &asked)) << process.Describe();
    }
  }
}

// Size queries from many threads at once, over `span` at least: each
// thread queries until it has made a query begun once the span passed, so
// every thread makes one and lines are written past the span however slowly
// the threads start or the queries are answered. The paths of the calls
// that worked, each of which wrote one line naming its path.
std::vector<std::string> QueryFromThreads(const TremlowProcess& process, const std::string& prefix,
                                          std::chrono::milliseconds span) {
  const int kThreads = 8;
  std::vector<std::vector<std::string>> worked(kThreads);
  std::vector<std::thread> threads;
  const auto until = std::chrono::steady_clock::now() + span;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::shared_ptr<grpc::Channel> channel = process.Channel();
      for (int n = 0;; ++n) {
        const bool last = std::chrono::steady_clock::now() >= until;
        const std::string path = prefix + std::to_string(t) + "-" + std::to_string(n);
        if (QuerySize(channel, path).ok()) worked[t].push_back(path);
        if (last) break;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<std::string> all;
  for (const auto& w : worked) all.insert(all.end(), w.begin(), w.end());
  return all;
}

// Every regular file under dir, at any depth, once however many names it
// has: what an operator can read.
std::vector<std::string> ReadableFiles(const std::string& dir) {
  std::vector<std::string> texts;
  std::set<std::pair<dev_t, ino_t>> seen;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (seen.insert({st.st_dev, st.st_ino}).second) texts.push_back(fs_test::ReadFile(it->path()));
  }
  return texts;
}

// The paths that size-query lines in text name, each with how often; a
// line that is not whole (the time of day first, the size and the line's
// own ends last) counts in *torn.
void CountQueryLines(const std::string& text, std::map<std::string, int>* lines, int* torn) {
  const std::string get = "|Info: get ";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const size_t begin = at;
    at = end + 1;
    const size_t found = text.find(get, begin);
    if (found == std::string::npos || found > end) continue;
    const size_t path = found + get.size();
    const size_t size = text.rfind(" size ", end);
    const bool whole = end - begin > 9 && text[begin + 2] == ':' && text[begin + 5] == ':' && text[begin + 8] == '|' &&
                       size != std::string::npos && size >= path && text.compare(end, 3, "\n\r\n") == 0;
    if (!whole) {
      ++*torn;
      continue;
    }
    ++(*lines)[text.substr(path, size - path)];
  }
}

// tremlow as it is run, under gantrel, whose standard streams are the null
// device: whatever becomes of the log folder or the day file's name, before
// a restart or while many threads write, every line of a call that worked
// is in a file that can be read, once and whole, the notice of why is in
// the files too, and nothing planted at the name is written or changed.
TEST(LogFileE2eTest, UnderTheSupervisorEveryLineIsInAReadableFile) {
  fs_test::WaitOutDayEnd();
  if (geteuid() != 0) GTEST_SKIP() << "needs root for private mount namespaces";
  enum Change { kFolderRemoved, kSecondNameThenRestart, kLinkInPlace, kFifoInPlace, kDirectoryThenRestart };
  struct Case {
    const char* name;
    Change change;
    const char* said;   // after "can not open <day file>: "; "": nothing to say
    const char* guard;  // the hard-link guard tremlow is shown; null: the host's
  } cases[] = {
      {"the folder removed, then made again", kFolderRemoved, "No such file or directory; its folder was made again",
       nullptr},
      // Only root can have made the name where the guard is on; anyone where
      // it is off.
      {"a second name made by root, the guard on, then a restart", kSecondNameThenRestart, "", "1\n"},
      {"a second name made by root, the guard off, then a restart", kSecondNameThenRestart,
       "it has other links; a new file took its name", "0\n"},
      {"a symbolic link renamed over the day file", kLinkInPlace, "it is a symbolic link; a new file took its name",
       nullptr},
      {"a FIFO renamed over the day file", kFifoInPlace, "it is not a regular file; a new file took its name",
       nullptr},
      {"a directory at the name, then a restart", kDirectoryThenRestart, "Is a directory; lines go to ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TremlowProcess process;
    TremlowOptions options;
    options.supervisor = std::string(TREMLOW_BINARY_DIR) + "/src/supervisor/gantrel";
    options.opt_files["shadow"] = "root only\n";
    if (c.guard != nullptr) {
      // Mounted over the kernel's file in tremlow's namespace alone, again
      // at each start: the host's setting stays as it is.
      options.opt_files["protected_hardlinks"] = c.guard;
      options.wrapper = {"/bin/sh", "-c", "mount --bind \"$0\" /proc/sys/fs/protected_hardlinks && exec \"$@\"",
                         "/opt/tremlow/protected_hardlinks"};
    }
    std::string error;
    ASSERT_TRUE(process.Start(options, &error)) << error;
    ASSERT_TRUE(process.WaitServing()) << process.Describe();
    ASSERT_TRUE(PollUntil([&] { return process.Log("system").find("Server listening on") != std::string::npos; }))
        << process.Describe();
    ASSERT_FALSE(QueryFromThreads(process, "/opt/tremlow/before-", std::chrono::milliseconds(300)).empty());
    const std::string dir = process.log_dir();
    const std::string name = dir + "/system_" + fs_test::TodayText() + ".log";
    const std::string planted = dir + "/planted";
    const std::string shadow = process.opt_dir() + "/shadow";
    ASSERT_EQ(0, chmod(shadow.c_str(), 0600));
    int reader = -1;
    bool restart = false;
    switch (c.change) {
      case kFolderRemoved:
        // The next line may make the folder again before the removal ends.
        fs_test::RemoveTree(dir);
        break;
      case kSecondNameThenRestart:
        ASSERT_EQ(0, link(name.c_str(), (dir + "/kept.log").c_str()));
        restart = true;
        break;
      case kLinkInPlace:
        ASSERT_EQ(0, symlink("/opt/tremlow/shadow", planted.c_str()));
        ASSERT_EQ(0, rename(planted.c_str(), name.c_str()));
        break;
      case kFifoInPlace:
        ASSERT_EQ(0, mkfifo(planted.c_str(), 0640));
        reader = open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_EQ(0, rename(planted.c_str(), name.c_str()));
        break;
      case kDirectoryThenRestart:
        ASSERT_EQ(0, rename(name.c_str(), (dir + "/aside.log").c_str()));
        ASSERT_EQ(0, mkdir(name.c_str(), 0750));
        restart = true;
        break;
    }
    if (restart) {
      const std::vector<pid_t> child = process.Pids("/tremlow");
      ASSERT_EQ(1u, child.size());
      ASSERT_EQ(0, kill(child[0], SIGKILL));
      ASSERT_TRUE(PollUntil([&] {
        const std::vector<pid_t> now = process.Pids("/tremlow");
        return now.size() == 1 && now[0] != child[0];
      })) << process.Describe();
      ASSERT_TRUE(process.WaitServing()) << process.Describe();
    }
    std::vector<std::string> paths = QueryFromThreads(process, "/opt/tremlow/during-", std::chrono::seconds(2));
    if (c.change == kFolderRemoved) {
      // Made again by tremlow; the operator's own mkdir finds it there.
      EXPECT_EQ(0, access(dir.c_str(), F_OK));
      mkdir(dir.c_str(), 0755);
    }
    const std::vector<std::string> later = QueryFromThreads(process, "/opt/tremlow/later-", std::chrono::seconds(1));
    paths.insert(paths.end(), later.begin(), later.end());
    ASSERT_FALSE(later.empty());

    std::string all;
    std::map<std::string, int> lines;
    int torn = 0;
    for (const std::string& text : ReadableFiles(dir.substr(0, dir.rfind('/')))) {
      CountQueryLines(text, &lines, &torn);
      all += text;
    }
    EXPECT_EQ(0, torn);
    int missing = 0, doubled = 0;
    for (const std::string& p : paths) {
      const auto it = lines.find(p);
      missing += it == lines.end();
      doubled += it != lines.end() && it->second > 1;
    }
    EXPECT_EQ(0, missing) << "of " << paths.size() << " lines";
    EXPECT_EQ(0, doubled) << "of " << paths.size() << " lines";
    const std::string notice = std::string("BlFileLogger: can not open /var/log/tremlow//system_") +
                               fs_test::TodayText() + ".log: " + c.said;
    EXPECT_EQ(*c.said == '\0' ? 0 : 1, fs_test::CountOf(all, notice)) << all.substr(0, 4000);
    EXPECT_EQ("root only\n", fs_test::ReadFile(shadow));
    struct stat st;
    ASSERT_EQ(0, stat(shadow.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << "a line went into the FIFO";
      close(reader);
    }
    if (c.change == kDirectoryThenRestart) {
      EXPECT_TRUE(std::filesystem::is_empty(name));
    }
  }
}

}  // namespace
