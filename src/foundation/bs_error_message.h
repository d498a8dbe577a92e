// The trilingual message table of the error codes: English, simplified and
// traditional Chinese, UTF-8. Filled during static initialisation and
// read-only after; statuses carry their own texts and do not read it.
#ifndef TREMLOW_FOUNDATION_BS_ERROR_MESSAGE_H_
#define TREMLOW_FOUNDATION_BS_ERROR_MESSAGE_H_

#include <cstddef>
#include <string>

#include "foundation/bs_error_code.h"

struct BsErrorMsg {
  int error_code;
  std::string error_msg;
  std::string error_msg_cn;
  std::string error_msg_tw;
};

const size_t G_BsErrorMsgCount = 135;

// Operating-system codes ascending, then 11700..11743 without 11712.
extern const BsErrorMsg G_BsErrorMsgs[G_BsErrorMsgCount];

#endif  // TREMLOW_FOUNDATION_BS_ERROR_MESSAGE_H_
