// The streaming handlers' results: what ends a handler becomes its result
// (end of data is never one), and a call cut after it looked whole is no
// success in its finish line.

#include "dataservice/data_service_impl.h"

#include <gtest/gtest.h>

#include "foundation/bs_error_code.h"
#include "foundation/bs_status.h"

namespace {

TEST(DataServiceResultTest, HandlerResultOfEachEndingStatus) {
  struct Case {
    const char* what;
    bs::BsStatus status;
    int result;
  } cases[] = {
      {"success", bs::BsStatusOk, 0},
      {"end of data", bs::BsStatusIOF, 0},
      {"end of data with a text", bs::BsStatus(778899, "queue closed"), 0},
      {"reply not written", bs::BsStatus(-1, "grpc write failed."), -1},
      {"no such target", bs::BsStatus(BS_ERROR_ENOENT, "found fname %s failed", "x"), BS_ERROR_ENOENT},
      {"read error", bs::BsStatus(BS_ERROR_EIO), BS_ERROR_EIO},
      {"bad hex bitmap", bs::BsStatus(BS_ERROR_PARAM, "invalid hex string."), BS_ERROR_PARAM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, fs::HandlerResult(c.status));
  }
}

TEST(DataServiceResultTest, ToldResultFailsOnlyACutSuccess) {
  struct Case {
    int result;
    bool cut;
    int told;
  } cases[] = {
      {0, false, 0},
      {0, true, BS_ERROR_ECANCELED},
      {-1, false, -1},
      {-1, true, -1},
      {BS_ERROR_ENOENT, true, BS_ERROR_ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.result << (c.cut ? " cut" : ""));
    EXPECT_EQ(c.told, fs::ToldResult(c.result, c.cut, "/t", BS_ERROR_ECANCELED));
  }
  EXPECT_EQ(-1, fs::ToldResult(0, true, "/t", -1));
}

}  // namespace
