// Connections of the real tremlow under an operator's bad day: the open-file
// limit running out or accepting denied, clients whose host vanishes without
// a word, one that floods it with pings, and ones that stall in their
// handshake, beside live clients that only stay silent for long.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "dataservice/connection_listener.h"
#include "dataservice/data.grpc.pb.h"
#include "dataservice/private_net.h"
#include "dataservice/raw_http2.h"
#include "dataservice/tls_handles.h"
#include "dataservice/tremlow_process.h"
#include "dataservice/wire_messages.h"
#include "support/piped_child.h"
#include "support/test_bounded.h"
#include "support/test_tls.h"

namespace {

using fs_test::CountThreadsNamed;
using fs_test::DownloadHello;
using fs_test::PrivateNet;
using fs_test::QuerySize;
using fs_test::TremlowOptions;
using fs_test::TremlowProcess;
using fs_test::UploadBytes;
using fs_test::UploadHello;

constexpr size_t kChunk = 131072;
// A file that exists inside every server's namespace.
const char kConf[] = "/etc/tremlow/tremlow.conf";

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

bool WaitForLog(const TremlowProcess& process, const std::string& what) {
  return PollUntil([&] { return Has(process.Log("system"), what); });
}

// Starts tremlow inside net; the test is skipped when it cannot be had.
bool StartIn(PrivateNet* net, TremlowProcess* process, const TremlowOptions& options) {
  std::string error;
  net->Run([&] { process->Start(options, &error); });
  EXPECT_EQ("", error);
  return error.empty() && process->WaitListening();
}

int OpenDescriptors(pid_t pid) { return ProcEntryCount("/proc/" + std::to_string(pid) + "/fd"); }

// Established TCP connections of the process's namespace on local port,
// IPv4 ones on an IPv6 socket included.
int EstablishedOn(pid_t pid, int port) {
  char want[8];
  snprintf(want, sizeof(want), ":%04X", port);
  int n = 0;
  for (const char* table_name : {"/net/tcp", "/net/tcp6"}) {
    std::istringstream table(fs_test::ReadFile("/proc/" + std::to_string(pid) + table_name));
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0 && state == "01") ++n;
    }
  }
  return n;
}

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return s;
}

// A fingerprint that matches nothing: the chunk comes back with its data.
data::DownloadFpInfo Miss() {
  data::DownloadFpInfo m;
  m.set_ctrl_code(2);
  m.mutable_fpinfo()->set_fingerprint(std::string(16, '\x5a'));
  return m;
}

// Seconds the process's threads named name have been runnable so far, on
// a CPU or queued for one (the kernel's schedstat): a thread that never
// sleeps counts all the time gone by, however busy the machine is. -1 when
// the process is gone.
double RunnableSeconds(pid_t pid, const std::string& name) {
  std::vector<std::string> tasks;
  if (!fs_test::ThreadsNamed(pid, name + "\n", &tasks)) return -1;
  double seconds = 0;
  for (const std::string& task : tasks) {
    std::istringstream fields(fs_test::ReadFile(task + "/schedstat"));
    unsigned long long on_cpu_ns = 0, queued_ns = 0;
    if (!(fields >> on_cpu_ns >> queued_ns)) return -1;
    seconds += static_cast<double>(on_cpu_ns + queued_ns) / 1e9;
  }
  return seconds;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for private namespaces";
    dir_ = fs_test::MakeTempDir("connection");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    if (!dir_.empty()) fs_test::RemoveTree(dir_);
  }
  std::string dir_;
};

// Once the descriptors ran out, a server must take new clients again by
// itself as soon as they are free; the connection it already had serves on.
TEST_F(ConnectionTest, RunOutOfDescriptorsThenServeNewClientsAgain) {
  PrivateNet net;
  if (!net.ok()) GTEST_SKIP() << "no private network namespace";
  TremlowProcess process;
  TremlowOptions options;
  options.nofile = "64:64";
  ASSERT_TRUE(StartIn(&net, &process, options)) << process.Describe();
  EXPECT_TRUE(Has(process.Log("system"), "Info: open file limit 64\n")) << process.Log("system");
  const pid_t pid = process.pid();
  const int port = process.port();

  std::shared_ptr<grpc::Channel> before = net.Channel(port);
  ASSERT_NE(nullptr, before);
  ASSERT_TRUE(QuerySize(before, kConf).ok());
  const int idle_descriptors = OpenDescriptors(pid);

  std::vector<int> flood;
  for (int i = 0; i < 80; ++i) {
    int fd = net.Connect("127.0.0.1", port);
    ASSERT_GE(fd, 0) << "connection " << i;
    flood.push_back(fd);
  }
  // The server really ran out.
  EXPECT_TRUE(PollUntil(
      [&] { return Has(process.Log("system") + process.Stderr(), "Too many open files"); }))
      << process.Describe();
  for (int fd : flood) close(fd);

  EXPECT_TRUE(QuerySize(before, kConf).ok());
  // A connection the server could not keep while short ends its call at
  // once, and the next try makes another; one still queued is served in
  // its turn.
  bool served = PollUntil([&] {
    std::shared_ptr<grpc::Channel> channel = net.Channel(port);
    return channel != nullptr && QuerySize(channel, kConf).ok();
  });
  EXPECT_TRUE(served) << "no new client served once the descriptors were free\n" << process.Describe();
  // The listener says so once it has handed the connection on, which gRPC
  // may serve first.
  EXPECT_TRUE(WaitForLog(process, "Info: accepting connections again")) << process.Log("system");
  // The flood's connections, accepted late, are all closed again.
  EXPECT_TRUE(PollUntil([&] { return OpenDescriptors(pid) <= idle_descriptors + 2; }))
      << OpenDescriptors(pid) << " descriptors open, " << idle_descriptors << " when idle";
  EXPECT_TRUE(process.Running());
}

// A soft limit below the hard one is raised to it, and the log says so.
TEST_F(ConnectionTest, SoftOpenFileLimitIsRaisedToTheHard) {
  PrivateNet net;
  if (!net.ok()) GTEST_SKIP() << "no private network namespace";
  TremlowProcess process;
  TremlowOptions options;
  options.nofile = "64:20000";
  ASSERT_TRUE(StartIn(&net, &process, options)) << process.Describe();
  EXPECT_TRUE(Has(process.Log("system"), "Info: open file limit 20000\n")) << process.Log("system");
  std::string limits = fs_test::ReadFile("/proc/" + std::to_string(process.pid()) + "/limits");
  EXPECT_TRUE(Has(limits, "Max open files            20000                20000")) << limits;
}

// An accept that fails for a reason no waiting on one connection mends (a
// sandbox denying it) must not spin on the queued client: the listener
// pauses as for a shortage and says so once.
TEST_F(ConnectionTest, DeniedAcceptPausesAndLogsOnce) {
  PrivateNet net;
  if (!net.ok()) GTEST_SKIP() << "no private network namespace";
  TremlowProcess process;
  TremlowOptions options;
  options.wrapper = {fs_test::TestHelperBinary("deny_accept"), std::to_string(EPERM)};
  ASSERT_TRUE(StartIn(&net, &process, options)) << process.Describe();
  const int queued = net.Connect("127.0.0.1", process.port());
  ASSERT_GE(queued, 0);
  const std::string logged = "Error: can not accept a connection: Operation not permitted; trying again after a pause\n";
  ASSERT_TRUE(WaitForLog(process, logged)) << process.Log("system");

  const double before = RunnableSeconds(process.pid(), "tl-listen");
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double runnable = RunnableSeconds(process.pid(), "tl-listen") - before;
  // A spinning thread would be runnable all 3 s, whatever share of a CPU a
  // loaded machine gives it; pausing up to a second between tries, it
  // sleeps nearly all the time.
  EXPECT_LT(runnable, 1.0) << "listener thread was runnable " << runnable << " s of 3 s";
  const std::string log = process.Log("system");
  EXPECT_EQ(1, fs_test::CountOf(log, logged)) << log;
  EXPECT_TRUE(process.Running());
  close(queued);
}

// A client whose host crashes or drops off the network sends nothing more,
// not even a FIN: its calls must still end, with their threads, and all its
// connections must go, an idle one too, long before the transport's
// two-hour default.
TEST_F(ConnectionTest, CallsOfAVanishedClientEnd) {
  PrivateNet server_net, client_net;
  if (!server_net.ok() || !client_net.ok()) GTEST_SKIP() << "no private network namespace";
  ASSERT_TRUE(server_net.Join(&client_net, "192.0.2.1", "192.0.2.2"));
  TremlowProcess process;
  TremlowOptions options;
  options.conf = "ServerIP = 192.0.2.1\nServerPort = {PORT}\n";
  ASSERT_TRUE(StartIn(&server_net, &process, options)) << process.Describe();
  const pid_t pid = process.pid();
  const std::string source = dir_ + "/source";
  const std::string target = dir_ + "/target";
  fs_test::WriteFile(source, Pattern(64 * kChunk));

  std::shared_ptr<grpc::Channel> channel = client_net.Channel(process.port(), "192.0.2.1");
  ASSERT_NE(nullptr, channel);
  auto stub = data::DataService::NewStub(channel);

  // An upload that sent its hello and 512 KiB.
  grpc::ClientContext upload_ctx;
  data::CommonResult upload_result;
  auto upload = stub->Upload(&upload_ctx, &upload_result);
  ASSERT_TRUE(upload->Write(UploadHello(target)));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(upload->Write(UploadBytes(Pattern(kChunk))));
  // A download that sent only its hello.
  grpc::ClientContext hello_ctx;
  auto hello_only = stub->DownLoad(&hello_ctx);
  ASSERT_TRUE(hello_only->Write(DownloadHello(source)));
  // A download in full flow when the link goes, on a connection of its own:
  // the data it leaves unacknowledged must not be what ends the others.
  std::shared_ptr<grpc::Channel> flowing_channel = client_net.Channel(process.port(), "192.0.2.1");
  ASSERT_NE(nullptr, flowing_channel);
  auto flowing_stub = data::DataService::NewStub(flowing_channel);
  grpc::ClientContext flowing_ctx;
  auto flowing = flowing_stub->DownLoad(&flowing_ctx);
  ASSERT_TRUE(flowing->Write(DownloadHello(source)));
  std::atomic<int> replies(0);
  std::thread reader([&] {
    data::DownloadData reply;
    while (flowing->Write(Miss()) && flowing->Read(&reply)) ++replies;
  });
  // And a connection that made its one call and now rests.
  std::shared_ptr<grpc::Channel> idle_channel = client_net.Channel(process.port(), "192.0.2.1");
  EXPECT_TRUE(idle_channel != nullptr && QuerySize(idle_channel, kConf).ok());
  bool under_way = PollUntil([&] { return CountThreadsNamed(pid, "tl-call") == 3 && replies >= 4; });
  if (!under_way) flowing_ctx.TryCancel();
  if (!under_way) reader.join();
  ASSERT_TRUE(under_way) << process.Describe();
  EXPECT_EQ(3, EstablishedOn(pid, process.port()));

  // The host goes: nothing it sends from now on arrives, its end included.
  ASSERT_TRUE(client_net.Cut());
  upload_ctx.TryCancel();
  hello_ctx.TryCancel();
  flowing_ctx.TryCancel();
  reader.join();

  // The kernel gives up on the vanished peer once its probes, or the data
  // it left unacknowledged, went unanswered this long; the hang bound is on
  // top of it.
  const auto given_up = std::chrono::milliseconds(fs::ConnectionListener::kUnackedTimeoutMs);
  const auto bound = std::chrono::duration_cast<std::chrono::seconds>(given_up + kHangBound);
  const std::string download_finish = "download file(" + source + ") finish";
  bool ended = PollUntil(
      [&] {
        const std::string log = process.Log("system");
        return CountThreadsNamed(pid, "tl-call") == 0 && Has(log, "finish upload file(" + target + ")") &&
               fs_test::CountOf(log, download_finish) == 2 && EstablishedOn(pid, process.port()) == 0;
      },
      bound);
  EXPECT_TRUE(ended) << "calls still held " << bound.count() << " s after the client vanished: "
                     << CountThreadsNamed(pid, "tl-call") << " call threads, "
                     << EstablishedOn(pid, process.port()) << " connections\n"
                     << process.Describe();
  EXPECT_EQ(2, fs_test::CountOf(process.Log("system"), download_finish)) << "both downloads end";
  EXPECT_TRUE(process.Running());
}

// A thread inside gRPC for as long as it lives. The test's own connections
// are read only while one of its threads polls, and a client that pings
// waits for the acks to be read; a client's completion queue or callback
// threads poll all the time.
class TransportReader {
 public:
  TransportReader()
      : thread_([this] {
          void* tag;
          bool ok;
          while (!stop_) cq_.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + std::chrono::milliseconds(100));
        }) {}
  ~TransportReader() {
    stop_ = true;
    thread_.join();
    cq_.Shutdown();
    void* tag;
    bool ok;
    while (cq_.Next(&tag, &ok)) {
    }
  }
  TransportReader(const TransportReader&) = delete;
  TransportReader& operator=(const TransportReader&) = delete;

 private:
  grpc::CompletionQueue cq_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// How long live clients stay silent: past the kernel's first probe (30 s),
// past a server ping and its time-out (50 s), and past the fourth of a
// client's pings 10 s apart.
constexpr auto kSilence = std::chrono::seconds(65);

// A DownLoad and an Upload on one channel that each send half their data,
// stay silent until resume is ready, then send the rest and finish.
class SilentCalls {
 public:
  SilentCalls(std::shared_ptr<grpc::Channel> channel, const std::string& source, const std::string& content,
              const std::string& target, std::shared_future<void> resume)
      : stub_(data::DataService::NewStub(channel)), resume_(std::move(resume)) {
    download_ = std::thread([this, source, content] { download_error_ = Download(source, content); });
    upload_ = std::thread([this, target, content] { upload_error_ = Upload(target, content); });
  }
  ~SilentCalls() { Join(); }
  SilentCalls(const SilentCalls&) = delete;
  SilentCalls& operator=(const SilentCalls&) = delete;

  // Calls that sent their first half and went silent.
  int silent() const { return silent_; }

  // What failed, "" when both calls ended well.
  std::string Join() {
    if (download_.joinable()) download_.join();
    if (upload_.joinable()) upload_.join();
    return download_error_ + upload_error_;
  }

 private:
  static constexpr int kChunks = 8;

  // Resumed once every call went silent, a wait of the hang bound, and the
  // silence after it.
  void GoSilent() {
    ++silent_;
    resume_.wait_for(kHangBound + kSilence);
  }

  std::string Download(const std::string& source, const std::string& content) {
    grpc::ClientContext ctx;
    auto stream = stub_->DownLoad(&ctx);
    std::string got;
    data::DownloadData reply;
    stream->Write(DownloadHello(source));
    for (int i = 0; i < kChunks; ++i) {
      if (i == kChunks / 2) GoSilent();
      if (!stream->Write(Miss()) || !stream->Read(&reply)) break;
      got += reply.data();
    }
    stream->WritesDone();
    while (stream->Read(&reply)) {
    }
    grpc::Status status = stream->Finish();
    std::string error;
    if (!status.ok()) error = " download: " + status.error_message();
    if (got != content) error += " download: " + std::to_string(got.size()) + " bytes differ";
    return error;
  }

  std::string Upload(const std::string& target, const std::string& content) {
    grpc::ClientContext ctx;
    data::CommonResult result;
    auto stream = stub_->Upload(&ctx, &result);
    stream->Write(UploadHello(target));
    for (int i = 0; i < kChunks; ++i) {
      if (i == kChunks / 2) GoSilent();
      if (!stream->Write(UploadBytes(content.substr(i * kChunk, kChunk)))) break;
    }
    stream->WritesDone();
    grpc::Status status = stream->Finish();
    if (!status.ok() || result.err_code() != 0) {
      return " upload: " + status.error_message() + " err_code " + std::to_string(result.err_code());
    }
    if (fs_test::ReadFile(target) != content) return " upload: the target differs";
    return "";
  }

  std::unique_ptr<data::DataService::Stub> stub_;
  std::shared_future<void> resume_;
  std::atomic<int> silent_{0};
  std::string download_error_, upload_error_;
  std::thread download_, upload_;
};

// The line that ends a round of idle_channels.py's calls. Each call says
// when it is done, and each is waited for on its own: a round of many calls
// takes as long as the machine needs, while a hang still ends the wait.
bool ReadRoundEnd(PipedChild* child, const std::string& round, std::string* said) {
  const std::string progress = round + " call ";
  for (;;) {
    if (!child->ReadLine(kHangBound, said)) return false;
    if (said->compare(0, progress.size(), progress) != 0) return true;
  }
}

// A live client keeps its connections however long its code stays silent,
// and may check them with pings of its own. None is cut through a long
// silence: not the idle connections of a grpcio process that reads them
// only now and then, one at a time; not calls that stay silent, with or
// without the client's own pings every 10 s; not an idle connection so
// pinged.
TEST_F(ConnectionTest, LiveClientsSilentForLongAreNotCut) {
  PrivateNet net;
  if (!net.ok()) GTEST_SKIP() << "no private network namespace";
  TremlowProcess process;
  ASSERT_TRUE(StartIn(&net, &process, TremlowOptions())) << process.Describe();
  const pid_t pid = process.pid();
  const int port = process.port();
  const std::string source = dir_ + "/source";
  const std::string content = Pattern(8 * kChunk);
  fs_test::WriteFile(source, content);
  const int kIdleChannels = 500;

  PipedChild idle_channels;
  bool started = false;
  net.Run([&] {
    started = idle_channels.Start({"/usr/bin/python3", TREMLOW_SOURCE_DIR "/tests/dataservice/idle_channels.py",
                                   "127.0.0.1:" + std::to_string(port), std::to_string(kIdleChannels), kConf},
                                  dir_ + "/idle_channels.stderr");
  });
  ASSERT_TRUE(started);
  std::string said;
  ASSERT_TRUE(ReadRoundEnd(&idle_channels, "first", &said)) << idle_channels.Stderr();
  ASSERT_EQ("first 0", said) << idle_channels.Stderr();

  TransportReader transport_reader;
  grpc::ChannelArguments pinging;
  pinging.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 10000);
  pinging.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  pinging.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  pinging.SetInt(GRPC_ARG_HTTP2_MIN_SENT_PING_INTERVAL_WITHOUT_DATA_MS, 10000);
  std::shared_ptr<grpc::Channel> idle_pinging = net.Channel(port, "127.0.0.1", pinging);
  ASSERT_TRUE(idle_pinging != nullptr && QuerySize(idle_pinging, kConf).ok());

  const struct {
    const char* client;
    grpc::ChannelArguments args;
  } kCallers[] = {{"a client without pings of its own", grpc::ChannelArguments()},
                  {"a client that pings every 10 s", pinging}};
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  std::vector<std::unique_ptr<SilentCalls>> calls;
  for (size_t i = 0; i < sizeof(kCallers) / sizeof(kCallers[0]); ++i) {
    calls.push_back(std::make_unique<SilentCalls>(net.Channel(port, "127.0.0.1", kCallers[i].args), source,
                                                  content, dir_ + "/uploaded" + std::to_string(i), resumed));
  }
  EXPECT_TRUE(PollUntil([&] {
    for (const auto& c : calls) {
      if (c->silent() != 2) return false;
    }
    return true;
  }));

  std::this_thread::sleep_for(kSilence);
  const int established = EstablishedOn(pid, port);
  resume.set_value();
  const grpc::Status idle_pinging_status = QuerySize(idle_pinging, kConf);
  const bool asked = idle_channels.WriteLine("again");
  const bool answered = asked && ReadRoundEnd(&idle_channels, "second", &said);
  std::vector<std::string> errors;
  for (const auto& c : calls) errors.push_back(c->Join());

  EXPECT_EQ(kIdleChannels + 1 + static_cast<int>(calls.size()), established)
      << "connections still up after the silence: " << kIdleChannels << " idle grpcio ones, an idle one that pings, "
      << calls.size() << " with silent calls";
  EXPECT_TRUE(answered) << idle_channels.Stderr();
  EXPECT_EQ("second 0", said) << idle_channels.Stderr();
  EXPECT_TRUE(idle_pinging_status.ok()) << "an idle connection that pings: " << idle_pinging_status.error_message();
  for (size_t i = 0; i < errors.size(); ++i) EXPECT_EQ("", errors[i]) << kCallers[i].client;
  EXPECT_TRUE(process.Running()) << process.Describe();
}

// A client that pings without pause is told to calm down and is cut off
// after a few pings, however often live clients may ping.
TEST_F(ConnectionTest, APingFloodIsRefused) {
  PrivateNet net;
  if (!net.ok()) GTEST_SKIP() << "no private network namespace";
  TremlowProcess process;
  ASSERT_TRUE(StartIn(&net, &process, TremlowOptions())) << process.Describe();
  const int fd = net.Connect("127.0.0.1", process.port());
  ASSERT_GE(fd, 0);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  ASSERT_TRUE(fs_test::SendAll(fd, std::string(fs_test::kHttp2Preface) +
                                       fs_test::Http2FrameBytes(fs_test::kHttp2Settings, 0, 0, "")));
  const auto ping = [](int n) {
    return fs_test::Http2FrameBytes(fs_test::kHttp2Ping, 0, 0, "ping" + std::to_string(1000 + n));
  };
  fs_test::Http2Frame goaway;
  bool refused = false;
  // Takes the server's frames up to the answer to ping n, or the refusal;
  // with n 0 up to the refusal only. False when the connection ended first.
  const auto until_answered = [&](int n) {
    const std::string opaque = "ping" + std::to_string(1000 + n);
    fs_test::Http2Frame frame;
    while (fs_test::ReceiveHttp2Frame(fd, kHangBound, &frame)) {
      if (frame.type == fs_test::kHttp2Goaway) {
        goaway = frame;
        refused = true;
        return true;
      }
      const bool ack = frame.type == fs_test::kHttp2Ping && frame.flags == fs_test::kHttp2Ack;
      if (n != 0 && ack && frame.payload == opaque) return true;
    }
    return false;
  };
  ASSERT_TRUE(fs_test::SendAll(fd, ping(1)));
  ASSERT_TRUE(until_answered(1)) << process.Describe();
  ASSERT_FALSE(refused) << "a first ping is welcome";
  // The rest in one go: closer together than any live client's pings,
  // however long the machine takes to answer each. The answers to those
  // before the refusal may still come ahead of it.
  const int kMostPings = 10;
  std::string flood;
  for (int n = 2; n <= kMostPings; ++n) flood += ping(n);
  ASSERT_TRUE(fs_test::SendAll(fd, flood));
  ASSERT_TRUE(until_answered(0)) << "no GOAWAY after " << kMostPings << " pings\n" << process.Describe();
  ASSERT_GE(goaway.payload.size(), 8u);
  EXPECT_EQ(0xbu, fs_test::Http2Word(goaway.payload, 4)) << "ENHANCE_YOUR_CALM";
  EXPECT_EQ("too_many_pings", goaway.payload.substr(8));
  EXPECT_TRUE(process.Running());
}

// A TLS client over memory, whose records the test sends, or leaves unsent,
// by hand.
class HandTlsClient {
 public:
  explicit HandTlsClient(int max_version) : _ctx(SSL_CTX_new(TLS_client_method())), _ssl(SSL_new(_ctx.get())) {
    static const unsigned char kH2[] = {2, 'h', '2'};
    SSL_set_alpn_protos(_ssl.get(), kH2, sizeof(kH2));
    if (max_version != 0) SSL_set_max_proto_version(_ssl.get(), max_version);
    SSL_set_verify(_ssl.get(), SSL_VERIFY_NONE, nullptr);
    // The connection owns both.
    SSL_set_bio(_ssl.get(), _in, _out);
    SSL_set_connect_state(_ssl.get());
  }

  // Goes on with the handshake on what came in; true once it completed.
  bool Step() { return SSL_do_handshake(_ssl.get()) == 1; }
  void Received(const std::string& bytes) { BIO_write(_in, bytes.data(), static_cast<int>(bytes.size())); }
  // What the client would send by now.
  std::string Outgoing() {
    std::string bytes;
    char buf[4096];
    int n;
    while ((n = BIO_read(_out, buf, sizeof(buf))) > 0) bytes.append(buf, static_cast<size_t>(n));
    return bytes;
  }
  void Write(const std::string& plain) { SSL_write(_ssl.get(), plain.data(), static_cast<int>(plain.size())); }

 private:
  fs::SslCtxPtr _ctx;
  fs::SslPtr _ssl;
  BIO* const _in = BIO_new(BIO_s_mem());
  BIO* const _out = BIO_new(BIO_s_mem());
};

// How far a client takes what the server sent.
enum class Until {
  kClientAnswers,  // until the client has something to send back
  kHandshakeDone,  // until the client's side of the handshake completed
};

// Takes what the server sends into client until it got as far as until
// says, or the server sent nothing within the hang bound; what the client sends before
// (a second hello, when the server asks for another group) goes out, and
// what it would send then is left in *last, unsent.
bool Receive(int fd, HandTlsClient* client, Until until, std::string* last) {
  for (;;) {
    const bool done = client->Step();
    *last = client->Outgoing();
    if (until == Until::kHandshakeDone ? done : !last->empty()) return true;
    if (!fs_test::SendAll(fd, *last)) return false;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kHangBound).count())) <= 0) return false;
    char buf[16384];
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    client->Received(std::string(buf, static_cast<size_t>(n)));
  }
}

int ConnectToLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// True once the peer closed the connection; what it sent is taken.
bool ClosedByPeer(int fd) {
  char buf[16384];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }
}

// A connection that stalls anywhere in its handshake holds descriptors and
// a place among the server's connections; gRPC closes it at its bound on a
// server's handshake, 2 minutes from the accept to the client's HTTP/2
// SETTINGS, however its bytes trickle in, on a plaintext server and a TLS
// one alike. Only the start-up trial's own server waits longer. Every form
// stalls at once, and each is watched until the server closes it.
TEST_F(ConnectionTest, ConnectionsStalledInTheirHandshakeAreClosed) {
  std::string cert, key;
  if (!MakeTlsPair(dir_, &cert, &key)) GTEST_SKIP() << "openssl is not available";
  TremlowProcess plain, tls;
  TremlowOptions tls_options;
  tls_options.opt_files = {{"server.crt", cert}, {"server.key", key}};
  std::string error;
  ASSERT_TRUE(plain.Start(TremlowOptions(), &error)) << error;
  ASSERT_TRUE(tls.Start(tls_options, &error)) << error;
  ASSERT_TRUE(plain.WaitListening()) << plain.Describe();
  ASSERT_TRUE(tls.WaitListening()) << tls.Describe();

  const std::string preface = fs_test::kHttp2Preface;
  // Sends what stalls the connection; false when the server did not play
  // its part.
  using Stall = std::function<bool(int fd)>;
  const Stall nothing = [](int) { return true; };
  const auto sends = [](const std::string& bytes) -> Stall {
    return [=](int fd) { return fs_test::SendAll(fd, bytes); };
  };
  // A TLS client that sends its hello, or the first part of it.
  const auto hello = [](size_t part_of_two) -> Stall {
    return [=](int fd) {
      HandTlsClient client(0);
      client.Step();
      const std::string bytes = client.Outgoing();
      return !bytes.empty() && fs_test::SendAll(fd, bytes.substr(0, bytes.size() * part_of_two / 2));
    };
  };
  // One that takes the server's whole first flight and sends nothing back:
  // its key exchange in TLS 1.2, after ServerHelloDone; its Finished in TLS
  // 1.3, its side of the handshake complete.
  const auto after_servers_flight = [](int max_version, Until until) -> Stall {
    return [=](int fd) {
      HandTlsClient client(max_version);
      std::string next;
      client.Step();
      return fs_test::SendAll(fd, client.Outgoing()) && Receive(fd, &client, until, &next);
    };
  };
  // One whose handshake completes, then sends what comes over TLS.
  const auto over_tls = [](const std::string& plain_bytes) -> Stall {
    return [=](int fd) {
      HandTlsClient client(0);
      std::string next;
      client.Step();
      if (!fs_test::SendAll(fd, client.Outgoing()) || !Receive(fd, &client, Until::kHandshakeDone, &next)) {
        return false;
      }
      client.Write(plain_bytes);
      return fs_test::SendAll(fd, next + client.Outgoing());
    };
  };
  struct Case {
    const char* name;
    TremlowProcess* server;
    Stall stall;
  };
  const Case cases[] = {
      {"plaintext, sends nothing", &plain, nothing},
      {"plaintext, half the preface", &plain, sends(preface.substr(0, preface.size() / 2))},
      {"plaintext, the preface without SETTINGS", &plain, sends(preface)},
      {"TLS, sends nothing", &tls, nothing},
      {"TLS, half a ClientHello", &tls, hello(1)},
      {"TLS, a whole ClientHello", &tls, hello(2)},
      {"TLS 1.2, stops after ServerHelloDone", &tls, after_servers_flight(TLS1_2_VERSION, Until::kClientAnswers)},
      {"TLS 1.3, stops after the server's Finished", &tls, after_servers_flight(TLS1_3_VERSION, Until::kHandshakeDone)},
      {"TLS done, half the preface", &tls, over_tls(preface.substr(0, preface.size() / 2))},
      {"TLS done, the preface without SETTINGS", &tls, over_tls(preface)},
  };
  using Clock = std::chrono::steady_clock;
  struct Stalled {
    int fd = -1;
    Clock::time_point since;
    Clock::duration held{-1};  // until the server closed it; -1 while open
  };
  std::vector<Stalled> stalled;
  for (const Case& c : cases) {
    Stalled s;
    s.since = Clock::now();
    s.fd = ConnectToLoopback(c.server->port());
    EXPECT_GE(s.fd, 0) << c.name;
    if (s.fd >= 0) {
      EXPECT_TRUE(c.stall(s.fd)) << c.name;
    }
    stalled.push_back(s);
  }
  // gRPC's two minutes, and time to spare for a busy machine's timers. The
  // wait begins once every connection stalled, so each has had as long.
  const auto kClosedWithin = std::chrono::seconds(150);
  PollUntil([&] {
    bool all = true;
    for (Stalled& s : stalled) {
      if (s.fd >= 0 && s.held.count() < 0 && ClosedByPeer(s.fd)) s.held = Clock::now() - s.since;
      all = all && (s.fd < 0 || s.held.count() >= 0);
    }
    return all;
  }, std::chrono::duration_cast<std::chrono::milliseconds>(kClosedWithin));
  for (size_t i = 0; i < stalled.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (stalled[i].fd < 0) continue;
    const auto open_for = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - stalled[i].since);
    EXPECT_GE(stalled[i].held.count(), 0) << "still open after " << open_for.count() << " s";
    close(stalled[i].fd);
  }
  EXPECT_TRUE(plain.Running()) << plain.Describe();
  EXPECT_TRUE(tls.Running()) << tls.Describe();
}

}  // namespace
