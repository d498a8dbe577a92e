#include "dataservice/call_acceptor.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <string>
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
  // No call starts any more. A call still under way finds its record gone
  // and leaves its thread to be joined here.
  std::vector<std::unique_ptr<RunningCall>> calls;
  {
    bl::BlAutoLocker lock(&_mu);
    calls.swap(_calls);
    if (_ended != nullptr) calls.push_back(std::move(_ended));
  }
  for (const std::unique_ptr<RunningCall>& run : calls) run->thread.join();
}

size_t CallAcceptor::CallsHeld() {
  bl::BlAutoLocker lock(&_mu);
  return _calls.size() + (_ended != nullptr ? 1 : 0);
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
  std::unique_ptr<RunningCall> run(new RunningCall);
  run->call = std::move(pending->call);
  run->body = _methods[pending->method].body();
  std::string error;
  {
    // Held while the thread starts: it takes the lock before anyone may
    // join it, so its std::thread is in place by then.
    bl::BlAutoLocker lock(&_mu);
    try {
      run->thread = std::thread(&CallAcceptor::Serve, this, run.get());
      ++_running;
      _calls.push_back(std::move(run));
      return;
    } catch (const std::system_error& e) {
      error = e.what();
    }
  }
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: can not start a call thread: %s\n", error.c_str());
  run->call->Refuse(run->body.get());
}

void CallAcceptor::Serve(RunningCall* run) {
  pthread_setname_np(pthread_self(), "tl-call");
  run->call->Run(run->body.get());
  // Freed now, not when the thread is joined, so that the last call's
  // memory is among what goes back below.
  run->body.reset();
  run->call.reset();
  std::unique_ptr<RunningCall> previous;
  bool last = false;
  {
    bl::BlAutoLocker lock(&_mu);
    last = --_running == 0;
    auto it = std::find_if(_calls.begin(), _calls.end(),
                           [run](const std::unique_ptr<RunningCall>& held) { return held.get() == run; });
    if (it != _calls.end()) {
      previous = std::move(_ended);
      _ended = std::move(*it);
      _calls.erase(it);
    }
  }
  // It ended before this one took the lock: the join does not wait long.
  if (previous != nullptr) previous->thread.join();
  previous.reset();
  // Chunks are allocated on many threads, so glibc spreads them over
  // its arenas and keeps what they freed; without this the idle process
  // would grow with every burst of calls.
  if (last) malloc_trim(0);
}

}  // namespace fs
