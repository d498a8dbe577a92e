#include "foundation/bs_status.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "foundation/bs_error_code.h"
#include "foundation/bs_string_helper.h"

namespace bs {
namespace {

TEST(BsStatusTest, DefaultIsOkWithNullCStrAndEmptyDesc) {
  BsStatus s;
  EXPECT_TRUE(s.Ok());
  EXPECT_FALSE(s.Failure());
  EXPECT_EQ(s.ErrorCode(), 0);
  EXPECT_EQ(s.c_str(), nullptr);
  EXPECT_EQ(s.ErrorDesc(), "");
  EXPECT_EQ(BsStatus(BS_ERROR_EIO).c_str(), nullptr);
}

TEST(BsStatusTest, CodeZeroWithTextIsOk) {
  BsStatus s(0, "all %s", "fine");
  EXPECT_TRUE(s.Ok());
  ASSERT_NE(s.c_str(), nullptr);
  EXPECT_STREQ(s.c_str(), "all fine");
}

TEST(BsStatusTest, EqualityComparesCodesOnly) {
  EXPECT_EQ(BsStatus(11005, "a"), BsStatus(11005, "b"));
  EXPECT_NE(BsStatusIOF, BsStatusOk);
  EXPECT_NE(BsStatus(BS_ERROR_IOF), BsStatusIOF);
  EXPECT_EQ(BsStatusIOF.ErrorCode(), 778899);
  EXPECT_TRUE(BsStatusIOF.Failure());
  EXPECT_TRUE(BsStatus(7) == 7);
  EXPECT_TRUE(BsStatus(7) != 8);
}

TEST(BsStatusTest, ResetCodeKeepsText) {
  BsStatus s(BS_ERROR_ENOENT, "open %s failed", "/x");
  s.ResetCode(BS_ERROR_EIO);
  EXPECT_EQ(s.ErrorCode(), 11005);
  EXPECT_EQ(s.ErrorDesc(), "open /x failed");
  s.ResetCode(0);
  EXPECT_TRUE(s.Ok());
  EXPECT_EQ(s.ErrorDesc(), "open /x failed");
}

TEST(BsStatusTest, CopyKeepsCodeAndText) {
  BsStatus a(11028, "disk %d full", 3);
  BsStatus b;
  b = a;
  BsStatus c(a);
  EXPECT_EQ(b.ErrorCode(), 11028);
  EXPECT_EQ(b.ErrorDesc(), "disk 3 full");
  EXPECT_EQ(c.ErrorDesc(), "disk 3 full");
}

TEST(BsStatusTest, FormattedTextAroundTheInitialSize) {
  for (size_t len : {0u, 1u, 127u, 128u, 129u, 300u, 8192u}) {
    std::string want(len, 'x');
    if (len > 0) want[len - 1] = 'E';
    BsStatus s(1, "%s", want.c_str());
    EXPECT_EQ(s.ErrorDesc(), want) << "length " << len;
  }
  EXPECT_EQ(string_helper::sprintf("%d-%s-%05.1f", 42, "ab", 3.14159),
            "42-ab-003.1");
}

TEST(BsStatusTest, StringReport) {
  BsStatus s(11002, "gone");
  EXPECT_EQ(s.String(),
            "error code  : 11002\n"
            "------------------ description beigin ---------------\n"
            "gone\n"
            "------------------ description end ------------------\n");
}

TEST(BsStatusTest, ErrnoMapping) {
  EXPECT_EQ(FromErrno(0), 0);
  EXPECT_EQ(FromErrno(ENOENT), 11002);
  EXPECT_EQ(FromErrno(EINTR), 11004);
  EXPECT_EQ(FromErrno(EKEYREJECTED), static_cast<int>(BS_ERRNO_BUTT));
  // A failure without an errno must still read as a failure.
  EXPECT_EQ(FailureFromErrno(0), static_cast<int>(BS_ERROR_FS_FAILED));
  EXPECT_EQ(FailureFromErrno(ENOSPC), 11028);
  EXPECT_EQ(ToErrNo(11002), -2);
  EXPECT_EQ(ToErrNo(11129), -129);
  EXPECT_EQ(ToErrNo(0), 0);
  EXPECT_NE(ToErrNo(11700), 0);
}

TEST(BsStatusTest, ErrorCodesMatchTheLinuxErrnoNumbering) {
  struct Case {
    unsigned code;
    int err;
  } cases[] = {
      {BS_ERROR_EPERM, EPERM},         {BS_ERROR_ENOENT, ENOENT},
      {BS_ERROR_EIO, EIO},             {BS_ERROR_EAGAIN, EAGAIN},
      {BS_ERROR_EINVAL, EINVAL},       {BS_ERROR_ENOSPC, ENOSPC},
      {BS_ERROR_ENOTEMPTY, ENOTEMPTY}, {BS_ERROR_EBADSLT, EBADSLT},
      {BS_ERROR_EPROTONOSUPPORT, EPROTONOSUPPORT},
      {BS_ERROR_ETIMEDOUT, ETIMEDOUT}, {BS_ERROR_ECANCELED, ECANCELED},
      {BS_ERROR_EKEYREJECTED, EKEYREJECTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.code), FromErrno(c.err)) << c.code;
  }
  EXPECT_EQ(BS_ERROR_MESSAGE_ABNORMAL, 11700u);
  EXPECT_EQ(BS_ERROR_PARAM, 11705u);
  EXPECT_EQ(BS_ERROR_IOF, 11708u);
  EXPECT_EQ(BS_ERROR_FS_FAILED, 11712u);
  EXPECT_EQ(BS_ERROR_NO_PROXY, 11743u);
  EXPECT_EQ(BS_ERROR_REST_BAD_REQUEST, 11744u);
  EXPECT_EQ(BS_ERROR_CURL_UNSUPPORTED_PROTOCOL, 11751u);
  EXPECT_EQ(BS_ERROR_CURL_SSL_ISSUER_ERROR, 11783u);
}

TEST(BsStatusDeathTest, FatalAbortsAfterPrintingText) {
  EXPECT_DEATH(BsStatus(1, "boom here").Fatal(), "");
}

}  // namespace
}  // namespace bs
