#include "dataservice/call_stream.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/bl_auto_locker.h"
#include "platform/bl_cond_var.h"
#include "platform/bl_log.h"
#include "platform/bl_mutex.h"
#include "platform/bl_thread_annotations.h"

namespace fs {

namespace {

// How many client messages are read ahead of the handler, so that its
// reads rarely wait for a wake-up: one being read, this many waiting.
constexpr size_t kReadAhead = 2;

// Streaming calls under way. When the last one ends, the freed chunk
// memory goes back to the system: chunks are allocated on many threads, so
// glibc spreads them over its arenas and keeps what they freed, and the
// idle process would grow with every burst of calls.
std::atomic<int> g_active_calls{0};

void CallStarts() { g_active_calls.fetch_add(1); }

void CallEnds() {
  if (g_active_calls.fetch_sub(1) == 1) malloc_trim(0);
}

grpc::Status StatusOf(int result) {
  return result == 0 ? grpc::Status::OK : grpc::Status(grpc::StatusCode::CANCELLED, "");
}

// The bridge over either reactor kind. The call's thread runs the body and
// ends with Finish; OnDone, the reactor's last callback, tells the body how
// the call ended and frees both. Reads run ahead of the handler and a
// write runs behind it (one at a time, checked at the next write and
// before Finish), so that gRPC's threads and the call's seldom wait for
// each other.
template <typename Reactor>
class BlockingCall : public Reactor, public CallStream {
 public:
  // `reply` (gRPC's) is the reply of a client-streaming call, else null.
  BlockingCall(grpc::CallbackServerContext* context, grpc::ByteBuffer* reply, std::unique_ptr<CallBody> body)
      : _context(context), _reply(reply), _body(std::move(body)) {}

  // Starts reading and the call's thread; without a thread the call fails
  // at once.
  void Start() {
    CallStarts();
    {
      bl::BlAutoLocker lock(&_mu);
      _reading = true;
    }
    this->StartRead(&_incoming);
    try {
      std::thread(&BlockingCall::Main, this).detach();
    } catch (const std::system_error& e) {
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not start a call thread: %s\n", e.what());
      _result = -1;
      this->Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, ""));
      CallEnds();
    }
  }

  ReadEnd ReadRaw(grpc::ByteBuffer* msg) override {
    bool got = false;
    bool resume = false;
    {
      bl::BlAutoLocker lock(&_mu);
      while (_ready.empty() && !_read_ended) _cv.Wait(&_mu);
      if (!_ready.empty()) {
        got = true;
        msg->Swap(&_ready.front());
        _ready.pop_front();
        resume = !_reading && !_read_ended;
        if (resume) _reading = true;
      }
    }
    if (!got) return _context->IsCancelled() ? ReadEnd::kBroken : ReadEnd::kEnd;
    if (resume) this->StartRead(&_incoming);
    return ReadEnd::kMessage;
  }

  bool IsCancelled() override { return _context->IsCancelled(); }

  void OnReadDone(bool ok) override {
    bool more = false;
    {
      bl::BlAutoLocker lock(&_mu);
      if (ok) {
        _ready.emplace_back();
        _ready.back().Swap(&_incoming);
        more = _ready.size() < kReadAhead;
      } else {
        _read_ended = true;
      }
      _reading = more;
      _cv.SignalAll();
    }
    if (more) this->StartRead(&_incoming);
  }

  void OnDone() override {
    // Every other callback has run: the cancellation state is final now.
    _body->Done(_result, _context->IsCancelled());
    delete this;
  }

 protected:
  // Waits for the write in flight; false when it failed.
  bool WaitWritten() EXCLUDES(_mu) {
    bl::BlAutoLocker lock(&_mu);
    while (_writing) _cv.Wait(&_mu);
    return !_write_failed;
  }
  // Starts writing `msg` once the write before it went out; false, and
  // nothing sent, when that one failed.
  bool StartWriteBehind(const grpc::ByteBuffer& msg) {
    if (!WaitWritten()) return false;
    {
      bl::BlAutoLocker lock(&_mu);
      _outgoing = msg;
      _writing = true;
    }
    StartOutgoingWrite(&_outgoing);
    return true;
  }
  void WriteDone(bool ok) EXCLUDES(_mu) {
    bl::BlAutoLocker lock(&_mu);
    _writing = false;
    if (!ok) _write_failed = true;
    _cv.SignalAll();
  }
  virtual void StartOutgoingWrite(const grpc::ByteBuffer*) {}

 private:
  void Main() {
    pthread_setname_np(pthread_self(), "tl-call");
    _result = _body->Run(this);
    // A reply that did not go out is no success; the reads may stay open.
    if (!WaitWritten() && _result == 0) _result = -1;
    if (_result == 0 && _reply != nullptr) _body->Reply(_reply);
    this->Finish(StatusOf(_result));
    // The reactor may be gone from here on.
    CallEnds();
  }

  grpc::CallbackServerContext* const _context;
  grpc::ByteBuffer* const _reply;
  std::unique_ptr<CallBody> _body;
  int _result = 0;  // set before Finish, read in OnDone

  bl::BlMutex _mu;
  bl::BlCondVar _cv;           // a read or a write completed
  grpc::ByteBuffer _incoming;  // the read in flight (gRPC's while _reading)
  std::deque<grpc::ByteBuffer> _ready GUARDED_BY(_mu);
  bool _reading GUARDED_BY(_mu) = false;
  bool _read_ended GUARDED_BY(_mu) = false;
  grpc::ByteBuffer _outgoing;  // the write in flight (gRPC's while _writing)
  bool _writing GUARDED_BY(_mu) = false;
  bool _write_failed GUARDED_BY(_mu) = false;
};

class DuplexCall : public BlockingCall<grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>> {
 public:
  DuplexCall(grpc::CallbackServerContext* context, std::unique_ptr<CallBody> body)
      : BlockingCall(context, nullptr, std::move(body)) {}

  bool WriteRaw(const grpc::ByteBuffer& msg) override { return StartWriteBehind(msg); }
  void OnWriteDone(bool ok) override { WriteDone(ok); }

 private:
  void StartOutgoingWrite(const grpc::ByteBuffer* msg) override { StartWrite(msg); }
};

class UploadCall : public BlockingCall<grpc::ServerReadReactor<grpc::ByteBuffer>> {
 public:
  using BlockingCall::BlockingCall;
  bool WriteRaw(const grpc::ByteBuffer&) override { return false; }
};

}  // namespace

int StreamFailure(ReadEnd end, const std::string& fname, int broken_result) {
  if (end == ReadEnd::kGarbled) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: a message of the stream of %s can not be parsed\n",
             fname.c_str());
    return -1;
  }
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: the client broke off the stream of %s\n", fname.c_str());
  return broken_result;
}

grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>* StartDuplexCall(grpc::CallbackServerContext* context,
                                                                            std::unique_ptr<CallBody> body) {
  DuplexCall* call = new DuplexCall(context, std::move(body));
  call->Start();
  return call;
}

grpc::ServerReadReactor<grpc::ByteBuffer>* StartUploadCall(grpc::CallbackServerContext* context,
                                                           grpc::ByteBuffer* reply,
                                                           std::unique_ptr<CallBody> body) {
  UploadCall* call = new UploadCall(context, reply, std::move(body));
  call->Start();
  return call;
}

}  // namespace fs
