#include "dataservice/call_stream.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/bl_log.h"

namespace fs {

namespace {

// One reactor callback handed to the thread that waits for it.
class Handoff {
 public:
  void Post(bool ok) {
    std::lock_guard<std::mutex> lock(_mu);
    _ok = ok;
    _done = true;
    _cv.notify_one();
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(_mu);
    _cv.wait(lock, [this] { return _done; });
    _done = false;
    return _ok;
  }

 private:
  std::mutex _mu;
  std::condition_variable _cv;
  bool _done = false;
  bool _ok = false;
};

grpc::Status StatusOf(int result) {
  return result == 0 ? grpc::Status::OK : grpc::Status(grpc::StatusCode::CANCELLED, "");
}

// The bridge over either reactor kind. The call's thread runs the body and
// ends with Finish; OnDone, the reactor's last callback, tells the body how
// the call ended and frees both.
template <typename Reactor>
class BlockingCall : public Reactor, public CallStream {
 public:
  // `reply` (gRPC's) is the reply of a client-streaming call, else null.
  BlockingCall(grpc::CallbackServerContext* context, grpc::ByteBuffer* reply, std::unique_ptr<CallBody> body)
      : _context(context), _reply(reply), _body(std::move(body)) {}

  // Starts the call's thread; without one the call fails at once.
  void Start() {
    try {
      std::thread(&BlockingCall::Main, this).detach();
    } catch (const std::system_error& e) {
      TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not start a call thread: %s\n", e.what());
      _result = -1;
      this->Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, ""));
    }
  }

  ReadEnd ReadRaw(grpc::ByteBuffer* msg) override {
    this->StartRead(msg);
    if (_read.Wait()) return ReadEnd::kMessage;
    return _context->IsCancelled() ? ReadEnd::kBroken : ReadEnd::kEnd;
  }

  bool IsCancelled() override { return _context->IsCancelled(); }

  void OnReadDone(bool ok) override { _read.Post(ok); }

  void OnDone() override {
    // Every other callback has run: the cancellation state is final now.
    _body->Done(_result, _context->IsCancelled());
    delete this;
  }

 protected:
  Handoff _write;

 private:
  void Main() {
    pthread_setname_np(pthread_self(), "tl-call");
    _result = _body->Run(this);
    if (_result == 0 && _reply != nullptr) _body->Reply(_reply);
    this->Finish(StatusOf(_result));
    // The reactor may be gone from here on.
  }

  grpc::CallbackServerContext* const _context;
  grpc::ByteBuffer* const _reply;
  std::unique_ptr<CallBody> _body;
  Handoff _read;
  int _result = 0;  // set before Finish, read in OnDone
};

class DuplexCall : public BlockingCall<grpc::ServerBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer>> {
 public:
  DuplexCall(grpc::CallbackServerContext* context, std::unique_ptr<CallBody> body)
      : BlockingCall(context, nullptr, std::move(body)) {}

  bool WriteRaw(const grpc::ByteBuffer& msg) override {
    StartWrite(&msg);
    return _write.Wait();
  }
  void OnWriteDone(bool ok) override { _write.Post(ok); }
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
