// CallStream runs the handler of one streaming call on a thread of its own,
// over gRPC's callback API with raw messages: the handler reads and writes
// with blocking calls and parses each message itself, so it knows why a
// read ended (the client's half-close, a broken call, or a message that
// does not parse), which the typed stream APIs report alike.
//
// Whether a call that looked whole was cut after all (a message over the
// receive limit fails the call a moment after the read returns) is known
// only once the call is over: `CallBody::Done` gets the final word.
//
// Thread-safety: Read and Write are called by the call's thread alone; the
// reactor callbacks come from gRPC threads.
#ifndef TREMLOW_DATASERVICE_CALL_STREAM_H_
#define TREMLOW_DATASERVICE_CALL_STREAM_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <grpcpp/grpcpp.h>

namespace fs {

// What ended a read.
enum class ReadEnd {
  kMessage,  // a message arrived and parsed
  kEnd,      // no message: the client half-closed (as far as can be told yet)
  kBroken,   // no message: the call was cancelled or failed
  kGarbled,  // a message arrived that does not parse
};

class CallStream {
 public:
  virtual ~CallStream() = default;

  // Blocks for the next message of the client (read ahead by gRPC's
  // threads, so it is often there already).
  virtual ReadEnd ReadRaw(grpc::ByteBuffer* msg) = 0;
  // Sends `msg` once the message before it went out, and returns without
  // waiting for this one; false, and nothing sent, when the one before
  // failed (the call is gone). A last write that fails fails the call.
  // Only calls with a reply stream write.
  virtual bool WriteRaw(const grpc::ByteBuffer& msg) = 0;
  virtual bool IsCancelled() = 0;

  template <typename Message>
  ReadEnd Read(Message* msg) {
    grpc::ByteBuffer raw;
    ReadEnd end = ReadRaw(&raw);
    if (end != ReadEnd::kMessage) return end;
    msg->Clear();
    return grpc::SerializationTraits<Message>::Deserialize(&raw, msg).ok() ? ReadEnd::kMessage
                                                                           : ReadEnd::kGarbled;
  }

  // Serialised exactly as the generated stubs would.
  template <typename Message>
  bool Write(const Message& msg) {
    grpc::ByteBuffer raw;
    bool own = false;
    if (!grpc::SerializationTraits<Message>::Serialize(msg, &raw, &own).ok()) return false;
    return WriteRaw(raw);
  }
};

// Logs why the stream of `fname` ended early (kBroken or kGarbled) and
// returns the result for it: `broken_result`, or -1 for a message that
// does not parse.
int StreamFailure(ReadEnd end, const std::string& fname, int broken_result);

// The work of one streaming call.
class CallBody {
 public:
  virtual ~CallBody() = default;
  // The handler, on the call's thread; 0 ends the call with OK, anything
  // else with CANCELLED and an empty message.
  virtual int Run(CallStream* stream) = 0;
  // The reply of a client-streaming call, sent with an OK status only.
  virtual void Reply(grpc::ByteBuffer* /*reply*/) {}
  // Once the call is over. `cut` when the client was not told `result`'s
  // status because the call had been cancelled or failed before.
  virtual void Done(int result, bool cut) = 0;
};

// A CallBody of three functions; `reply` may be empty.
class FunctionBody : public CallBody {
 public:
  FunctionBody(std::function<int(CallStream*)> run, std::function<void(int, bool)> done,
               std::function<void(grpc::ByteBuffer*)> reply = nullptr)
      : _run(std::move(run)), _done(std::move(done)), _reply(std::move(reply)) {}
  int Run(CallStream* stream) override { return _run(stream); }
  void Reply(grpc::ByteBuffer* reply) override {
    if (_reply) _reply(reply);
  }
  void Done(int result, bool cut) override { _done(result, cut); }

 private:
  std::function<int(CallStream*)> _run;
  std::function<void(int, bool)> _done;
  std::function<void(grpc::ByteBuffer*)> _reply;
};

// Reactors that run `body` (owned) for one call; gRPC owns the reactor.
grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>* StartDuplexCall(grpc::CallbackServerContext* context,
                                                                            std::unique_ptr<CallBody> body);
grpc::ServerReadReactor<grpc::ByteBuffer>* StartUploadCall(grpc::CallbackServerContext* context,
                                                           grpc::ByteBuffer* reply,
                                                           std::unique_ptr<CallBody> body);

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_CALL_STREAM_H_
