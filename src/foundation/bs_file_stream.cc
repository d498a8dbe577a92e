#include "foundation/bs_file_stream.h"

namespace bs {

namespace {
BsStatus NotImplemented(const char* name) {
  return BsStatus(BS_ERROR_FUNCTION_NOT_IMPL, "interface(%s) not implement.",
                  name);
}
}  // namespace

BsStatus FileSeqWriter::TellSeek(int64_t& /*offset*/) {
  return NotImplemented("TellSeek");
}

BsStatus FileSeqWriter::Truncate(int64_t /*offset*/) {
  return NotImplemented("Truncate");
}

BsStatus FileSeqWriter::Skip(int64_t /*offset*/) {
  return NotImplemented("Skip");
}

}  // namespace bs
