#include "dataservice/call_acceptor.h"

#include <malloc.h>
#include <pthread.h>

#include <system_error>
#include <utility>

#include "platform/log/bl_log.h"
#include "platform/sync/bl_auto_locker.h"

namespace fs {

namespace {

// Requests of every method kept posted.
constexpr int kPostedPerMethod = 4;

}  // namespace

CallAcceptor::CallAcceptor(std::vector<StreamMethod> methods) : _methods(std::move(methods)) {}

CallAcceptor::~CallAcceptor() { Shutdown(); }

void CallAcceptor::AddTo(grpc::ServerBuilder* builder) { _cq = builder->AddCompletionQueue(); }

void CallAcceptor::Start() {
  for (size_t m = 0; m < _methods.size(); ++m) {
    for (int i = 0; i < kPostedPerMethod; ++i) Post(m);
  }
  _thread = std::thread(&CallAcceptor::Main, this);
}

void CallAcceptor::Shutdown() {
  if (_cq == nullptr) return;
  _cq->Shutdown();
  if (_thread.joinable()) _thread.join();
  void* tag = nullptr;
  bool ok = false;
  // Requests the thread never took (it was not started).
  while (_cq->Next(&tag, &ok)) delete static_cast<Pending*>(tag);
  _cq.reset();
  bl::BlAutoLocker lock(&_mu);
  while (_running > 0) _ended.Wait(&_mu);
}

void CallAcceptor::Post(size_t method) {
  Pending* pending = new Pending{method, std::unique_ptr<ServerCall>(new ServerCall(_methods[method].kind))};
  _methods[method].request(pending->call.get(), _cq.get(), pending);
}

void CallAcceptor::Main() {
  pthread_setname_np(pthread_self(), "tl-accept");
  void* tag = nullptr;
  bool ok = false;
  while (_cq->Next(&tag, &ok)) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(tag));
    // A request comes back unanswered only while the server shuts down.
    if (!ok) continue;
    Post(pending->method);
    Launch(std::move(pending));
  }
}

void CallAcceptor::Launch(std::unique_ptr<Pending> pending) {
  std::unique_ptr<CallBody> body = _methods[pending->method].body();
  {
    bl::BlAutoLocker lock(&_mu);
    ++_running;
  }
  // Raw pointers into the thread: when it cannot start, the call and its
  // body are still here to refuse the call with.
  Pending* call = pending.get();
  CallBody* work = body.get();
  try {
    std::thread([this, call, work] {
      pthread_setname_np(pthread_self(), "tl-call");
      call->call->Run(work);
      delete work;
      delete call;
      bool last = false;
      {
        bl::BlAutoLocker lock(&_mu);
        last = --_running == 0;
        _ended.SignalAll();
      }
      // Chunks are allocated on many threads, so glibc spreads them over
      // its arenas and keeps what they freed; without this the idle process
      // would grow with every burst of calls.
      if (last) malloc_trim(0);
    }).detach();
  } catch (const std::system_error& e) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not start a call thread: %s\n", e.what());
    call->call->Refuse(work);
    bl::BlAutoLocker lock(&_mu);
    --_running;
    return;
  }
  pending.release();
  body.release();
}

}  // namespace fs
