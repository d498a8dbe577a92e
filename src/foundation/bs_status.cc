#include "foundation/bs_status.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "foundation/bs_string_helper.h"

namespace bs {

BsStatus::BsStatus(int errcode, const char* format, ...) : _code(errcode) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  _desc = string_helper::vsprintf(format, args);
  va_end(args);
}

std::string BsStatus::String() const {
  static const char DESC_BEGIN[] =
      "------------------ description beigin ---------------\n";
  static const char DESC_END[] =
      "------------------ description end ------------------\n";
  std::string out = string_helper::sprintf("error code  : %d\n", _code);
  out += DESC_BEGIN;
  out += _desc;
  out += '\n';
  out += DESC_END;
  return out;
}

void BsStatus::Fatal() const {
  if (!_desc.empty()) {
    std::fprintf(stdout, "%s\n", _desc.c_str());
    std::fflush(stdout);
  }
  // Not assert(): it must stop the process in release builds too.
  std::abort();
}

int FromErrno(int err_no) { return err_no == 0 ? 0 : 11000 + err_no; }

int FailureFromErrno(int err_no) {
  return err_no == 0 ? static_cast<int>(BS_ERROR_FS_FAILED)
                     : FromErrno(err_no);
}

int ToErrNo(int err_code) {
  if (err_code == 0) return 0;
  if (err_code > 11000 && err_code <= static_cast<int>(BS_ERRNO_BUTT)) {
    return 11000 - err_code;
  }
  return -EIO;
}

}  // namespace bs
