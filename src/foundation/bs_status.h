// BsStatus is the result of every fallible foundation and data-service
// operation: a code (0 = success) and a text written at the failure site.
// It is a value type; a status belongs to one thread at a time.
#ifndef TREMLOW_FOUNDATION_BS_STATUS_H_
#define TREMLOW_FOUNDATION_BS_STATUS_H_

#include <string>

#include "foundation/bs_error_code.h"

namespace bs {

class BsStatus {
 public:
  BsStatus() : _code(0) {}
  BsStatus(int errcode) : _code(errcode) {}  // NOLINT: a bare code converts
  // The text is `format` expanded by the printf rules.
  BsStatus(int errcode, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

  BsStatus(const BsStatus& other) = default;
  BsStatus& operator=(const BsStatus& other) = default;
  BsStatus(BsStatus&& other) = default;
  BsStatus& operator=(BsStatus&& other) = default;

  // Equality compares codes only; texts are ignored.
  bool operator==(const BsStatus& other) const { return _code == other._code; }
  bool operator!=(const BsStatus& other) const { return _code != other._code; }
  bool operator==(int code) const { return _code == code; }
  bool operator!=(int code) const { return _code != code; }

  int ErrorCode() const { return _code; }
  // Never null, also when the text is empty: use this in log lines.
  const std::string& ErrorDesc() const { return _desc; }

  bool Ok() const { return _code == 0; }
  bool Failure() const { return _code != 0; }

  // Replaces the code and keeps the text.
  void ResetCode(int code) { _code = code; }

  // The text, or a null pointer when the text is empty.
  const char* c_str() const { return _desc.empty() ? nullptr : _desc.c_str(); }

  // Four-line report: code, a begin line, the text, an end line.
  std::string String() const;

  // Prints the text (when there is one) and aborts, in every build type.
  [[noreturn]] void Fatal() const;

 private:
  int _code;
  std::string _desc;
};

// Each including unit holds its own copy; compare them by code only.
static const BsStatus BsStatusOk;
// End of data: a sequential read that read nothing, a queue closed normally.
static const BsStatus BsStatusIOF(778899);

// 0 for 0, otherwise 11000 + err_no.
int FromErrno(int err_no);

// Like FromErrno, but for building a failure: an errno of 0 (a failure the
// C library left unexplained) gives BS_ERROR_FS_FAILED, so that the failure
// never reads as success.
int FailureFromErrno(int err_no);

// The negated errno of an operating-system code (11001..11129); 0 for 0 and
// -EIO for any other code.
int ToErrNo(int err_code);

}  // namespace bs

#endif  // TREMLOW_FOUNDATION_BS_STATUS_H_
