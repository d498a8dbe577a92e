#include "dataservice/call_stream.h"

#include <exception>
#include <utility>

#include "platform/log/bl_log.h"

namespace fs {

namespace {

// How many client messages are read ahead of the handler: one being read,
// up to this many waiting.
constexpr size_t kReadAhead = 2;

grpc::Status StatusOf(int result) {
  return result == 0 ? grpc::Status::OK : grpc::Status(grpc::StatusCode::CANCELLED, "");
}

void* TagOf(intptr_t tag) { return reinterpret_cast<void*>(tag); }

// Runs `work`, a part of the call's body; false when it threw. Escaping the
// call's thread the exception would end the process with every call under
// way; caught, it fails this call alone.
template <typename Work>
bool BodyReturns(Work work) {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: the call failed: %s\n", e.what());
  } catch (...) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: the call failed: unknown exception\n");
  }
  return false;
}

}  // namespace

ServerCall::ServerCall(CallKind kind) : _kind(kind), _duplex(&_context), _upload(&_context) {
  // Before the request: the call's end is then reported on its own queue.
  _context.AsyncNotifyWhenDone(TagOf(kDoneTag));
}

ServerCall::~ServerCall() {
  _cq.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (_cq.Next(&tag, &ok)) {
  }
}

void ServerCall::Run(CallBody* body) {
  StartRead();
  int result = -1;
  BodyReturns([&] { result = body->Run(this); });
  // A reply that did not go out is no success; the reads may stay open.
  if (!WaitWritten() && result == 0) result = -1;
  grpc::ByteBuffer reply;
  if (result == 0 && _kind == CallKind::kUpload && !BodyReturns([&] { body->Reply(&reply); })) result = -1;
  Finish(StatusOf(result), reply);
  BodyReturns([&] { body->Done(result, _context.IsCancelled()); });
}

void ServerCall::Refuse(CallBody* body) {
  Finish(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, ""), grpc::ByteBuffer());
  BodyReturns([&] { body->Done(-1, _context.IsCancelled()); });
}

void ServerCall::Finish(const grpc::Status& status, const grpc::ByteBuffer& reply) {
  _finishing = true;
  if (_kind == CallKind::kUpload) {
    if (status.ok()) {
      _upload.Finish(reply, status, TagOf(kFinishTag));
    } else {
      _upload.FinishWithError(status, TagOf(kFinishTag));
    }
  } else {
    _duplex.Finish(status, TagOf(kFinishTag));
  }
  // A read still in flight fails once the call is over.
  while (!_finished || !_done || _reading || _writing) Pump();
}

ReadEnd ServerCall::ReadRaw(grpc::ByteBuffer* msg) {
  while (_ready.empty() && !_read_ended) {
    if (!_reading) StartRead();
    Pump();
  }
  if (_ready.empty()) {
    PollNow();
    return _done && _context.IsCancelled() ? ReadEnd::kBroken : ReadEnd::kEnd;
  }
  msg->Swap(&_ready.front());
  _ready.pop_front();
  if (!_reading && !_read_ended) StartRead();
  return ReadEnd::kMessage;
}

bool ServerCall::WriteRaw(const grpc::ByteBuffer& msg) {
  if (_kind != CallKind::kDuplex || !WaitWritten()) return false;
  _writing = true;
  _duplex.Write(msg, TagOf(kWriteTag));
  return true;
}

bool ServerCall::IsCancelled() {
  PollNow();
  return _done && _context.IsCancelled();
}

void ServerCall::StartRead() {
  if (_finishing) return;
  _reading = true;
  if (_kind == CallKind::kUpload) {
    _upload.Read(&_incoming, TagOf(kReadTag));
  } else {
    _duplex.Read(&_incoming, TagOf(kReadTag));
  }
}

bool ServerCall::WaitWritten() {
  while (_writing) Pump();
  return !_write_failed;
}

void ServerCall::Pump() {
  void* tag = nullptr;
  bool ok = false;
  if (_cq.Next(&tag, &ok)) {
    Note(tag, ok);
    return;
  }
  // Only a queue shut down comes back empty, and this one is shut down
  // once the call is over: nothing is in flight any more.
  _reading = _writing = false;
  _read_ended = _write_failed = _finished = _done = true;
}

void ServerCall::PollNow() {
  void* tag = nullptr;
  bool ok = false;
  while (_cq.AsyncNext(&tag, &ok, gpr_time_0(GPR_CLOCK_MONOTONIC)) == grpc::CompletionQueue::GOT_EVENT) {
    Note(tag, ok);
  }
}

void ServerCall::Note(void* tag, bool ok) {
  switch (static_cast<Tag>(reinterpret_cast<intptr_t>(tag))) {
    case kReadTag:
      _reading = false;
      if (ok) {
        _ready.emplace_back();
        _ready.back().Swap(&_incoming);
        if (_ready.size() < kReadAhead) StartRead();
      } else {
        _read_ended = true;
      }
      break;
    case kWriteTag:
      _writing = false;
      if (!ok) _write_failed = true;
      break;
    case kFinishTag:
      _finished = true;
      break;
    case kDoneTag:
      _done = true;
      break;
  }
}

int StreamFailure(ReadEnd end, const std::string& fname, int broken_result) {
  if (end == ReadEnd::kGarbled) {
    TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: a message of the stream of %s can not be parsed\n",
             fname.c_str());
    return -1;
  }
  TraceLog(__FILE__, __LINE__, __FUNCTION__, "Error: the client broke off the stream of %s\n", fname.c_str());
  return broken_result;
}

}  // namespace fs
