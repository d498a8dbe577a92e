#include "foundation/bs_path_helper.h"

#include <string>

#include <gtest/gtest.h>

namespace bs {
namespace path_helper {
namespace {

TEST(BsPathHelperTest, CombinePathJoinsWithOneSeparator) {
  for (const char* a : {"/data", "/data/"}) {
    for (const char* b : {"x/y", "/x/y"}) {
      EXPECT_EQ(CombinePath(a, b, "/"), "/data/x/y") << a << " + " << b;
    }
  }
  EXPECT_EQ(CombinePath("", "/x", "/"), "/x");
  EXPECT_EQ(CombinePath("a", "", "/"), "a");
  EXPECT_EQ(CombinePath("a//", "/b", "/"), "a//b");
}

TEST(BsPathHelperTest, BaseNameAndDir) {
  struct Case {
    std::string path, base, dir;
  } cases[] = {
      {"/a/b/c", "c", "/a/b"}, {"/a/b/", "b", "/a"}, {"/", "/", "/"},
      {"", ".", "."},          {"name", "name", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(BaseDir(c.path), c.dir) << c.path;
  }
  std::string longname(300, 'n');
  EXPECT_EQ(BaseName("/dir/" + longname), longname);
  EXPECT_EQ(BaseDir("/dir/" + longname), "/dir");
}

TEST(BsPathHelperTest, FormartPathIsEmpty) {
  EXPECT_EQ(FormartPath("/a/b"), "");
}

}  // namespace
}  // namespace path_helper
}  // namespace bs
