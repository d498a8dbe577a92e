// CallAcceptor takes the streaming calls of the service as they arrive, on
// a completion queue of the server's, and runs each on a thread of its own
// ("tl-call"), which then alone polls the call's own queue (ServerCall). A
// few requests of every method stay posted, so that calls arriving together
// do not wait for each other. When the last call under way ends, the
// memory freed by the calls goes back to the system.
//
// The acceptor owns every call it runs, with its body and its thread, in
// one record. A call's thread frees the call and its body as it ends, and
// joins the thread that ended before it, so the records held are the calls
// under way and at most one more; Shutdown joins them all.
//
// Thread-safety: AddTo, Start and Shutdown are called by one thread, in
// that order; the acceptor's own thread and the calls' threads do the
// rest. CallsHeld may be called from any thread.
#ifndef TREMLOW_DATASERVICE_CALL_ACCEPTOR_H_
#define TREMLOW_DATASERVICE_CALL_ACCEPTOR_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "dataservice/call_stream.h"
#include "platform/sync/bl_mutex.h"
#include "platform/sync/bl_thread_annotations.h"

namespace fs {

// One streaming method of the service.
struct StreamMethod {
  CallKind kind;
  // Posts the service's request for one call of this method.
  std::function<void(ServerCall* call, grpc::ServerCompletionQueue* cq, void* tag)> request;
  // The work of one call.
  std::function<std::unique_ptr<CallBody>()> body;
};

class CallAcceptor {
 public:
  explicit CallAcceptor(std::vector<StreamMethod> methods);
  // Shutdown, if the server was started.
  ~CallAcceptor();
  CallAcceptor(const CallAcceptor&) = delete;
  CallAcceptor& operator=(const CallAcceptor&) = delete;

  // Before the server is built: the queue the requests are posted on.
  void AddTo(grpc::ServerBuilder* builder);
  // Once the server is built: posts the requests and starts taking calls.
  void Start();
  // After the server's Shutdown: ends the acceptor's thread, then joins
  // every call's thread.
  void Shutdown() EXCLUDES(_mu);

  // Records held: calls under way, and the one ended last until its
  // thread is joined. For tests.
  size_t CallsHeld() EXCLUDES(_mu);

 private:
  struct Pending {
    size_t method;
    std::unique_ptr<ServerCall> call;
  };

  // One call from its arrival until its thread is joined.
  struct RunningCall {
    std::unique_ptr<ServerCall> call;  // null once the call is over
    std::unique_ptr<CallBody> body;    // null once the call is over
    std::thread thread;                // set under _mu, before the record is held
  };

  void Post(size_t method);
  void Main();
  // Runs an arrived call on a thread of its own, or refuses it.
  void Launch(std::unique_ptr<Pending> pending) EXCLUDES(_mu);
  // A call's thread.
  void Serve(RunningCall* run) EXCLUDES(_mu);

  const std::vector<StreamMethod> _methods;
  std::unique_ptr<grpc::ServerCompletionQueue> _cq;
  std::thread _thread;

  bl::BlMutex _mu;
  int _running GUARDED_BY(_mu) = 0;  // calls whose thread has not ended
  // The calls whose thread has not ended, until Shutdown takes them.
  std::vector<std::unique_ptr<RunningCall>> _calls GUARDED_BY(_mu);
  // The call whose thread ended last; joined by the next to end.
  std::unique_ptr<RunningCall> _ended GUARDED_BY(_mu);
};

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_CALL_ACCEPTOR_H_
