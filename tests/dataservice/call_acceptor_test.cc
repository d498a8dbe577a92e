#include "dataservice/call_acceptor.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "dataservice/call_stream.h"
#include "dataservice/data.grpc.pb.h"
#include "support/test_bounded.h"

namespace fs {
namespace {

typedef data::DataService::WithRawMethod_DownLoad<data::DataService::Service> RawDownLoadService;

// What the bodies of a test's calls went through.
class Tally {
 public:
  void Count(int* field) {
    std::lock_guard<std::mutex> lock(mu_);
    ++*field;
    changed_.notify_all();
  }
  // Bounded: false when `*field` did not reach `n`.
  bool WaitFor(const int* field, int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, kHangBound, [&] { return *field >= n; });
  }
  int Get(const int* field) {
    std::lock_guard<std::mutex> lock(mu_);
    return *field;
  }
  void Set(int* field, int value) {
    std::lock_guard<std::mutex> lock(mu_);
    *field = value;
  }

  int running = 0;
  int done = 0;
  int freed = 0;
  int last_result = 0;  // told to the last body done
  int raise = 0;        // what the next bodies throw: 0 nothing, 1 a std::exception, 2 an int

 private:
  std::mutex mu_;
  std::condition_variable changed_;
};

// Reads until the client half-closes or the call breaks, unless the tally
// says to throw.
class DrainBody : public CallBody {
 public:
  explicit DrainBody(Tally* tally) : tally_(tally) {}
  ~DrainBody() override { tally_->Count(&tally_->freed); }
  int Run(CallStream* stream) override {
    tally_->Count(&tally_->running);
    switch (tally_->Get(&tally_->raise)) {
      case 1:
        throw std::runtime_error("injected");
      case 2:
        throw 2;
    }
    grpc::ByteBuffer msg;
    while (stream->ReadRaw(&msg) == ReadEnd::kMessage) {
    }
    return 0;
  }
  void Done(int result, bool) override {
    tally_->Set(&tally_->last_result, result);
    tally_->Count(&tally_->done);
  }

 private:
  Tally* const tally_;
};

// An acceptor serving DownLoad with DrainBody on a loopback server.
class CallAcceptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<StreamMethod> methods;
    methods.push_back({CallKind::kDuplex,
                       [this](ServerCall* call, grpc::ServerCompletionQueue* cq, void* tag) {
                         service_.RequestDownLoad(call->context(), call->duplex(), call->cq(), cq, tag);
                       },
                       [this] { return std::unique_ptr<CallBody>(new DrainBody(&tally_)); }});
    acceptor_.reset(new CallAcceptor(std::move(methods)));
    grpc::ServerBuilder builder;
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service_);
    acceptor_->AddTo(&builder);
    server_ = builder.BuildAndStart();
    ASSERT_NE(nullptr, server_);
    ASSERT_NE(0, port);
    acceptor_->Start();
    stub_ = data::DataService::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  }

  void TearDown() override {
    if (server_ != nullptr) server_->Shutdown(std::chrono::system_clock::now());
    acceptor_.reset();
  }

  // Held by the client until it half-closes.
  struct Client {
    grpc::ClientContext ctx;
    std::unique_ptr<grpc::ClientReaderWriter<data::DownloadFpInfo, data::DownloadData>> stream;
  };

  std::unique_ptr<Client> Open() {
    std::unique_ptr<Client> client(new Client);
    client->ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
    client->stream = stub_->DownLoad(&client->ctx);
    return client;
  }

  // Records the acceptor holds once the calls' threads settled (bounded).
  size_t SettledCallsHeld(size_t at_most) {
    PollUntil([&] { return acceptor_->CallsHeld() <= at_most; });
    return acceptor_->CallsHeld();
  }

  Tally tally_;
  RawDownLoadService service_;
  std::unique_ptr<CallAcceptor> acceptor_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<data::DataService::Stub> stub_;
};

TEST_F(CallAcceptorTest, CallsServedOneAfterAnotherLeaveOneRecordBehind) {
  constexpr int kCalls = 50;
  for (int i = 0; i < kCalls; ++i) {
    std::unique_ptr<Client> client = Open();
    ASSERT_TRUE(client->stream->WritesDone());
    ASSERT_TRUE(client->stream->Finish().ok()) << i;
  }
  // Only the last call's record waits, without its call and body, for
  // the next call to end or Shutdown to join its thread.
  EXPECT_EQ(1u, SettledCallsHeld(1));
  EXPECT_EQ(kCalls, tally_.Get(&tally_.done));
  EXPECT_EQ(kCalls, tally_.Get(&tally_.freed));

  server_->Shutdown(std::chrono::system_clock::now());
  acceptor_->Shutdown();
  EXPECT_EQ(0u, acceptor_->CallsHeld());
}

TEST_F(CallAcceptorTest, ShutdownJoinsCallsStillUnderWay) {
  constexpr int kCalls = 8;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kCalls; ++i) clients.push_back(Open());
  // One call ends first, so that a record waits to be joined too.
  ASSERT_TRUE(clients[0]->stream->WritesDone());
  ASSERT_TRUE(clients[0]->stream->Finish().ok());
  ASSERT_TRUE(tally_.WaitFor(&tally_.running, kCalls));
  EXPECT_EQ(static_cast<size_t>(kCalls), acceptor_->CallsHeld());

  EXPECT_TRUE(ReturnsWithin(kHangBound, [this] { server_->Shutdown(std::chrono::system_clock::now()); }))
      << "the server's shutdown hangs";
  EXPECT_TRUE(ReturnsWithin(kHangBound, [this] { acceptor_->Shutdown(); }))
      << "the acceptor's shutdown hangs";
  EXPECT_EQ(kCalls, tally_.Get(&tally_.done));
  EXPECT_EQ(kCalls, tally_.Get(&tally_.freed));
  EXPECT_EQ(0u, acceptor_->CallsHeld());
  for (size_t i = 1; i < clients.size(); ++i) EXPECT_FALSE(clients[i]->stream->Finish().ok()) << i;
}

// An exception from a call's body fails that call alone: it ends CANCELLED
// with result -1, its thread ends, and the next call is served.
TEST_F(CallAcceptorTest, ABodyThatThrowsFailsItsCallAlone) {
  struct Case {
    const char* what;
    int raise;
  } cases[] = {
      {"a std::exception", 1},
      {"anything else", 2},
  };
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tally_.Set(&tally_.raise, c.raise);
    std::unique_ptr<Client> client = Open();
    client->stream->WritesDone();
    EXPECT_EQ(grpc::StatusCode::CANCELLED, client->stream->Finish().error_code());
    ASSERT_TRUE(tally_.WaitFor(&tally_.done, ++calls));
    EXPECT_EQ(-1, tally_.Get(&tally_.last_result));
  }
  tally_.Set(&tally_.raise, 0);
  std::unique_ptr<Client> client = Open();
  ASSERT_TRUE(client->stream->WritesDone());
  EXPECT_TRUE(client->stream->Finish().ok());
  ASSERT_TRUE(tally_.WaitFor(&tally_.done, ++calls));
  EXPECT_EQ(0, tally_.Get(&tally_.last_result));
  // The failed calls' threads ended and were joined like any other.
  EXPECT_EQ(1u, SettledCallsHeld(1));
  EXPECT_EQ(calls, tally_.Get(&tally_.freed));
}

}  // namespace
}  // namespace fs
