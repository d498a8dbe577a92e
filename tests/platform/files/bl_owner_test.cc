#include "platform/files/bl_owner.h"

#include <gtest/gtest.h>

namespace {

// Every form chown takes gives the ids it would set; -1 leaves a part alone.
TEST(BlOwnerTest, ReadsChownsForms) {
  const uid_t keep_uid = static_cast<uid_t>(-1);
  const gid_t keep_gid = static_cast<gid_t>(-1);
  struct Case {
    const char* text;
    bool ok;
    uid_t uid;
    gid_t gid;
  } cases[] = {
      {"root", true, 0, keep_gid},
      {"root:root", true, 0, 0},
      {"root:", true, 0, 0},  // the user's login group
      {":root", true, keep_uid, 0},
      {"root.root", true, 0, 0},
      {"54321:54322", true, 54321, 54322},
      {"54321", true, 54321, keep_gid},
      {":54322", true, keep_uid, 54322},
      {"0.0", true, 0, 0},
      {"", false, 0, 0},
      {":", false, 0, 0},
      {"no-such-account-here", false, 0, 0},
      {"root:no-such-group-here", false, 0, 0},
      {"54321:", false, 0, 0},  // an id has no login group
      {"4294967295", false, 0, 0},  // -1 would leave the owner alone
      {"12x:0", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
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

}  // namespace
