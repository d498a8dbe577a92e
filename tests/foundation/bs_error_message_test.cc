#include "foundation/bs_error_message.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

const BsErrorMsg* Find(int code) {
  for (const BsErrorMsg& m : G_BsErrorMsgs) {
    if (m.error_code == code) return &m;
  }
  return nullptr;
}

TEST(BsErrorMessageTest, RowsAreComplete) {
  ASSERT_EQ(sizeof(G_BsErrorMsgs) / sizeof(G_BsErrorMsgs[0]), 135u);
  int os_rows = 0;
  int prev = 0;
  for (const BsErrorMsg& m : G_BsErrorMsgs) {
    EXPECT_GT(m.error_code, prev) << "rows must ascend";
    prev = m.error_code;
    EXPECT_FALSE(m.error_msg.empty()) << m.error_code;
    EXPECT_FALSE(m.error_msg_cn.empty()) << m.error_code;
    EXPECT_FALSE(m.error_msg_tw.empty()) << m.error_code;
    EXPECT_EQ(m.error_msg_cn.find('"'), std::string::npos) << m.error_code;
    EXPECT_EQ(m.error_msg_tw.find('"'), std::string::npos) << m.error_code;
    if (m.error_code <= 11129) {
      ++os_rows;
    } else {
      EXPECT_GE(m.error_code, 11700);
      EXPECT_LE(m.error_code, 11743);
    }
  }
  EXPECT_EQ(os_rows, 92);
  EXPECT_EQ(Find(11712), nullptr);
  EXPECT_EQ(Find(778899), nullptr);
  EXPECT_EQ(Find(11004), nullptr);
  EXPECT_EQ(Find(11744), nullptr);
}

TEST(BsErrorMessageTest, SampleTexts) {
  struct Case {
    int code;
    const char* en;
    const char* cn;
    const char* tw;
  } cases[] = {
      {11001, "Operation not permitted", "不允许操作", "不允許操作"},
      {11002, "No such file or directory ", "无此文件或目录",
       "無此文件或目錄"},
      {11009, "Bad file number", "文件编号错误", "檔案編號錯誤"},
      {11015, "Block device required", "需要块设备", "需要塊設備"},
      {11034, "Math result not representable ", nullptr, nullptr},
      {11038, "Function not implemented", nullptr, nullptr},
      {11057, "Invalid slot", nullptr, nullptr},
      {11095, "Operation not supported on transport endpoint", nullptr,
       nullptr},
      {11125, "Operation Canceled", nullptr, nullptr},
      {11129, "Key was rejected by service", nullptr, nullptr},
      {11700, "message is abnormal", "消息异常", "消息異常"},
      {11711, "task is locked", "任务被锁定，暂时无法操作",
       "任務被鎖定，暫時無法操作"},
      {11713, "create vm failed", "创建虚拟机失败", "創建虛擬機失敗"},
      {11729, "no availiable flavor", "无可用flavor", "無可用flavor"},
      {11743, "no availiable proxy", "无可用代理", "無可用代理"},
  };
  for (const Case& c : cases) {
    const BsErrorMsg* m = Find(c.code);
    ASSERT_NE(m, nullptr) << c.code;
    EXPECT_EQ(m->error_msg, c.en) << c.code;
    if (c.cn != nullptr) {
      EXPECT_EQ(m->error_msg_cn, c.cn) << c.code;
    }
    if (c.tw != nullptr) {
      EXPECT_EQ(m->error_msg_tw, c.tw) << c.code;
    }
  }
}

}  // namespace
