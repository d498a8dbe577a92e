#include "platform/files/bl_owner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_temp_dir.h"

extern char** environ;

namespace {

const uid_t kKeepUid = static_cast<uid_t>(-1);
const gid_t kKeepGid = static_cast<gid_t>(-1);

struct OwnerCase {
  std::string text;
  bool ok;
  uid_t uid;
  gid_t gid;
};

// Every form chown takes, and a sample of what it refuses; -1 leaves a part
// alone.
const OwnerCase kCases[] = {
    {"root", true, 0, kKeepGid},
    {"root:root", true, 0, 0},
    {"root:", true, 0, 0},  // the user's login group
    {":root", true, kKeepUid, 0},
    {"root.root", true, 0, 0},
    {"root.", true, 0, 0},
    {".root", true, kKeepUid, 0},
    {"54321:54322", true, 54321, 54322},
    {"54321", true, 54321, kKeepGid},
    {":54322", true, kKeepUid, 54322},
    {"0.0", true, 0, 0},
    {"007.008", true, 7, 8},
    // "+" forces a number, never a name.
    {"+2001", true, 2001, kKeepGid},
    {"+2001:+2050", true, 2001, 2050},
    {":+2050", true, kKeepUid, 2050},
    {"root:+0", true, 0, 0},
    {"+00000000000000000000000000002001", true, 2001, kKeepGid},
    {"00000002001", true, 2001, kKeepGid},
    {" 2001", true, 2001, kKeepGid},
    {"\t7", true, 7, kKeepGid},
    {" 7: 8", true, 7, 8},
    {"4294967294", true, 4294967294u, kKeepGid},
    {"7:4294967294", true, 7, 4294967294u},
    // Nothing named: nothing changes.
    {"", true, kKeepUid, kKeepGid},
    {":", true, kKeepUid, kKeepGid},
    {".", true, kKeepUid, kKeepGid},
    {"no-such-account-here", false, 0, 0},
    {"root:no-such-group-here", false, 0, 0},
    {"54321:", false, 0, 0},  // an id has no login group
    {"+0:", false, 0, 0},
    {"4294967295", false, 0, 0},  // -1 would leave the owner alone
    {"4294967296", false, 0, 0},
    {"12345678901", false, 0, 0},
    {"12x:0", false, 0, 0},
    {"2001 ", false, 0, 0},
    {"+ 2001", false, 0, 0},
    {"+", false, 0, 0},
    {":+", false, 0, 0},
    {"+root", false, 0, 0},
    {"-1", false, 0, 0},
    {"7:-1", false, 0, 0},
    {"0x10", false, 0, 0},
    {"1e3", false, 0, 0},
    {"root :0", false, 0, 0},
    {"2001:2050:1", false, 0, 0},
    {"root.root.x", false, 0, 0},
    {". ", false, 0, 0},
    {"0.:0", false, 0, 0},
    {std::string("7\0:8", 4), false, 0, 0},
};

TEST(BlOwnerTest, ReadsChownsForms) {
  for (const OwnerCase& c : kCases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    uid_t uid = 7;
    gid_t gid = 7;
    ASSERT_EQ(c.ok, bl::BlParseOwner(c.text, &uid, &gid));
    if (!c.ok) {
      EXPECT_EQ(7u, uid);
      EXPECT_EQ(7u, gid);
      continue;
    }
    EXPECT_EQ(c.uid, uid);
    EXPECT_EQ(c.gid, gid);
  }
}

// Runs the chown command on path; true when it succeeded.
bool RunChown(const std::string& owner, const std::string& path) {
  std::vector<std::string> args = {"chown", "--", owner, path};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Its complaints and warnings are not this test's output.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "chown", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The table is the chown command's own reading: what it takes it sets as
// the parser says, and what it refuses the parser refuses.
TEST(BlOwnerTest, AgreesWithTheChownCommand) {
  if (geteuid() != 0) GTEST_SKIP() << "chown gives files away only as root";
  TestTempDir dir("bl_owner.");
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/file";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  const uid_t before_uid = 4321;
  const gid_t before_gid = 4322;
  for (const OwnerCase& c : kCases) {
    // The command line holds no NUL.
    if (c.text.find('\0') != std::string::npos) continue;
    SCOPED_TRACE("\"" + c.text + "\"");
    ASSERT_EQ(0, chown(path.c_str(), before_uid, before_gid));
    const bool took = RunChown(c.text, path);
    ASSERT_EQ(c.ok, took);
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    if (!took) {
      EXPECT_EQ(before_uid, st.st_uid);
      EXPECT_EQ(before_gid, st.st_gid);
      continue;
    }
    EXPECT_EQ(c.uid == kKeepUid ? before_uid : c.uid, st.st_uid);
    EXPECT_EQ(c.gid == kKeepGid ? before_gid : c.gid, st.st_gid);
  }
}

}  // namespace
