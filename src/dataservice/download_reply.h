// The DownLoad reply of a chunk sent with its bytes, built without copying
// them: the generated serialisation of the reply's other fields, then the
// `data` field's tag and length, then a slice over the chunk itself. The
// bytes on the wire are exactly those of the generated message with `data`
// set, since every field before it is serialised first and none follows it
// in such a reply (`flag` is 0).
//
// Thread-safety: a free function; the chunk is freed on whichever thread
// gRPC releases the slice on.
#ifndef TREMLOW_DATASERVICE_DOWNLOAD_REPLY_H_
#define TREMLOW_DATASERVICE_DOWNLOAD_REPLY_H_

#include <grpcpp/grpcpp.h>

#include "dataservice/data.pb.h"

namespace bs {
class DedupChunk;
}  // namespace bs

namespace fs {

// `head` must leave `data` empty and `flag` 0. The chunk passes to the
// buffer and is freed when gRPC is done with its last reference.
grpc::ByteBuffer ReplyWithChunk(const data::DownloadData& head, bs::DedupChunk* chunk);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_DOWNLOAD_REPLY_H_
