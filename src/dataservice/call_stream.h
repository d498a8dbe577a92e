// CallStream runs the handler of one streaming call on a thread of its own,
// over gRPC's async API with raw messages: the handler reads and writes
// with blocking calls and parses each message itself, so it knows why a
// read ended (the client's half-close, a broken call, or a message that
// does not parse), which the typed stream APIs report alike.
//
// Each call has a completion queue of its own that only its thread polls,
// so a read or a write completes on the thread that waits for it, with no
// hand-off between threads per message.
//
// Whether a call that looked whole was cut after all (a message over the
// receive limit fails the call a moment after the read returns) is known
// only once the call is over: `CallBody::Done` gets the final word.
//
// Thread-safety: a ServerCall is driven by one thread at a time: the
// acceptor's until the call arrives, then the call's own.
#ifndef TREMLOW_DATASERVICE_CALL_STREAM_H_
#define TREMLOW_DATASERVICE_CALL_STREAM_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <grpcpp/grpcpp.h>
#include <grpcpp/support/async_stream.h>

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

// The stream shapes of the streaming calls.
enum class CallKind {
  kDuplex,  // replies stream back (DownLoad, BitMapDownLoad)
  kUpload,  // one reply once the client's stream is over
};

// One streaming call, from its request to gRPC being done with it.
class ServerCall : public CallStream {
 public:
  explicit ServerCall(CallKind kind);
  // gRPC must be done with the call, or the call never arrived.
  ~ServerCall() override;
  ServerCall(const ServerCall&) = delete;
  ServerCall& operator=(const ServerCall&) = delete;

  // What the service's request method of this call's kind takes.
  grpc::ServerContext* context() { return &_context; }
  grpc::CompletionQueue* cq() { return &_cq; }
  grpc::ServerAsyncReaderWriter<grpc::ByteBuffer, grpc::ByteBuffer>* duplex() { return &_duplex; }
  grpc::ServerAsyncReader<grpc::ByteBuffer, grpc::ByteBuffer>* upload() { return &_upload; }

  // Once the call arrived, on the call's thread: runs `body`, ends the
  // call with its result, waits until gRPC is done with the call, then
  // tells the body how it ended. An exception from the body is logged and
  // fails the call with result -1.
  void Run(CallBody* body);
  // Fails an arrived call that gets no thread, on the caller's thread.
  void Refuse(CallBody* body);

  ReadEnd ReadRaw(grpc::ByteBuffer* msg) override;
  bool WriteRaw(const grpc::ByteBuffer& msg) override;
  bool IsCancelled() override;

 private:
  enum Tag : intptr_t { kReadTag = 1, kWriteTag, kFinishTag, kDoneTag };

  void StartRead();
  // Waits for the next completion of this call and notes it.
  void Pump();
  // Notes the completions that are there already, without waiting.
  void PollNow();
  void Note(void* tag, bool ok);
  // Waits for the write in flight; false when it failed.
  bool WaitWritten();
  // Sends the final status (and, with OK, the upload's reply) and waits
  // until gRPC is done with the call.
  void Finish(const grpc::Status& status, const grpc::ByteBuffer& reply);

  const CallKind _kind;
  grpc::CompletionQueue _cq;  // outlives everything below
  grpc::ServerContext _context;
  grpc::ServerAsyncReaderWriter<grpc::ByteBuffer, grpc::ByteBuffer> _duplex;
  grpc::ServerAsyncReader<grpc::ByteBuffer, grpc::ByteBuffer> _upload;

  grpc::ByteBuffer _incoming;  // the read in flight (gRPC's while _reading)
  std::deque<grpc::ByteBuffer> _ready;
  bool _reading = false;
  bool _read_ended = false;
  bool _writing = false;
  bool _write_failed = false;
  bool _finishing = false;  // no read starts from here on
  bool _finished = false;
  bool _done = false;  // gRPC is done with the call: IsCancelled is final
};

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_CALL_STREAM_H_
