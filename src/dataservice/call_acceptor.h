// CallAcceptor takes the streaming calls of the service as they arrive, on
// a completion queue of the server's, and runs each on a thread of its own
// ("tl-call"), which then alone polls the call's own queue (ServerCall). A
// few requests of every method stay posted, so that calls arriving together
// do not wait for each other. When the last call under way ends, the
// memory freed by the calls goes back to the system.
//
// Thread-safety: AddTo, Start and Shutdown are called by one thread, in
// that order; the acceptor's own thread does the rest.
#ifndef TREMLOW_DATASERVICE_CALL_ACCEPTOR_H_
#define TREMLOW_DATASERVICE_CALL_ACCEPTOR_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "dataservice/call_stream.h"
#include "platform/sync/bl_cond_var.h"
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
  // After the server's Shutdown: ends the acceptor's thread, then waits
  // for every call's thread to end.
  void Shutdown() EXCLUDES(_mu);

 private:
  struct Pending {
    size_t method;
    std::unique_ptr<ServerCall> call;
  };

  void Post(size_t method);
  void Main();
  // Runs an arrived call on a thread of its own, or refuses it.
  void Launch(std::unique_ptr<Pending> pending) EXCLUDES(_mu);

  const std::vector<StreamMethod> _methods;
  std::unique_ptr<grpc::ServerCompletionQueue> _cq;
  std::thread _thread;

  bl::BlMutex _mu;
  bl::BlCondVar _ended;  // a call's thread ended
  int _running GUARDED_BY(_mu) = 0;
};

}  // namespace fs

#endif  // TREMLOW_DATASERVICE_CALL_ACCEPTOR_H_
