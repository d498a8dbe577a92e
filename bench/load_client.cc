// load_client: drives one transfer case against a running tremlow and
// prints its elapsed time and rate. Every byte that comes back is checked
// against the local copy of the target (the server and this client share the
// host), so a fast wrong answer fails the run instead of being counted.
//
//   load_client --addr=127.0.0.1:PORT download --file=F [--mode=all|match] [--calls=N] [--batch=N]
//   load_client --addr=...  upload        --src=F --dst=G
//   load_client --addr=...  random-upload --src=F --dst=G
//   load_client --addr=...  bitmap        --file=F [--slice=131072] [--pattern=55]
//   load_client --addr=...  stall         --file=F [--downloads=16] [--bitmaps=4] [--slice=4190208]
//                                         --release=PATH [--hold=300]
//   load_client --addr=...  tcp           --file=F          (against bare_server tcp)
//   load_client --addr=-    read          --file=F          (the read ceiling, no server)
//
// --tls-root=PEM makes every connection TLS, trusting only that certificate
// for the name "localhost". Every call has its own connection. --batch=N
// (match mode) hints gRPC to hold each fingerprint but every Nth and the
// last, which flush. "stall" starts its DownLoads (all data) and
// BitMapDownLoads (every slice), prints "STALLED <calls>" on stdout once all
// are under way, reads nothing until PATH exists (or --hold seconds passed),
// then reads and checks every call to its end.
//
// Output: human lines on stderr, then one "RESULT <case> <bytes> <data_bytes>
// <seconds> <MB/s>" line on stdout (MB = 10^6 bytes; bytes = the logical bytes
// covered, data_bytes = payload bytes that crossed the wire). Exit status 0
// only when every call ended OK and every check passed.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "dataservice/data.grpc.pb.h"
#include "foundation/dedup/bs_fingerprint.h"
#include "support/test_bounded.h"
#include "transfer_util.h"

namespace {

constexpr int64_t kChunk = 131072;
// Target flag: the name is a plain path.
constexpr int32_t kPlainPath = 1;
constexpr int32_t kHello = 1;
constexpr int32_t kMatchType = 1;
constexpr int32_t kZeroFlag = 1;

using Clock = std::chrono::steady_clock;

struct Options {
  std::string addr;
  std::string command;
  std::map<std::string, std::string> kv;
  std::string tls_root_pem;  // empty: plaintext

  std::string Get(const std::string& key, const std::string& def = "") const {
    auto it = kv.find(key);
    return it == kv.end() ? def : it->second;
  }
  int64_t GetInt(const std::string& key, int64_t def) const {
    auto it = kv.find(key);
    return it == kv.end() ? def : std::strtoll(it->second.c_str(), nullptr, 10);
  }
};

bool ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.compare(0, 2, "--") == 0) {
      size_t eq = a.find('=');
      if (eq == std::string::npos) return false;
      o->kv[a.substr(2, eq - 2)] = a.substr(eq + 1);
    } else if (o->command.empty()) {
      o->command = a;
    } else {
      return false;
    }
  }
  o->addr = o->Get("addr");
  return !o->addr.empty() && !o->command.empty();
}

using bench::Fd;
using bench::FileSize;
using bench::Fp;
using bench::PreadFull;
using bench::SliceFps;

// Bounded hand-off from a receiving thread to its verifier.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t cap) : cap_(cap) {}
  void Put(T v) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return q_.size() < cap_; });
    q_.push_back(std::move(v));
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> l(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  bool Get(T* v) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return !q_.empty() || closed_; });
    if (q_.empty()) return false;
    *v = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  size_t cap_;
  bool closed_ = false;
};

// Hashes received pieces off the receiving thread, on two threads so the
// check does not cap a fast stream, and compares each with the expected
// fingerprint of its index.
class Verifier {
 public:
  explicit Verifier(const std::vector<std::string>* expected) : expected_(expected), queue_(64) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~Verifier() { Finish(); }
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  void Check(size_t index, std::string data) { queue_.Put(Item{index, std::move(data)}); }
  // Waits for every queued piece; a mismatch, or empty when all held.
  std::string Finish() {
    queue_.Close();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    return error_;
  }

 private:
  struct Item {
    size_t index = 0;
    std::string data;
  };
  void Loop() {
    Item it;
    while (queue_.Get(&it)) {
      if (it.index < expected_->size() && Fp(it.data.data(), it.data.size()) == (*expected_)[it.index]) continue;
      std::lock_guard<std::mutex> l(mu_);
      if (error_.empty()) error_ = "bytes of piece " + std::to_string(it.index) + " differ from the file";
    }
  }

  const std::vector<std::string>* expected_;
  BoundedQueue<Item> queue_;
  std::mutex mu_;
  std::string error_;  // guarded by mu_ until the threads are joined
  std::vector<std::thread> threads_;
};

std::shared_ptr<grpc::Channel> MakeChannel(const Options& o) {
  grpc::ChannelArguments args;
  // Own connection per channel, so concurrent calls do not share one
  // HTTP/2 connection's flow-control window.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetMaxReceiveMessageSize(-1);
  if (o.tls_root_pem.empty()) return grpc::CreateCustomChannel(o.addr, grpc::InsecureChannelCredentials(), args);
  grpc::SslCredentialsOptions ssl;
  ssl.pem_root_certs = o.tls_root_pem;
  args.SetSslTargetNameOverride("localhost");
  return grpc::CreateCustomChannel(o.addr, grpc::SslCredentials(ssl), args);
}

bool Connect(const std::shared_ptr<grpc::Channel>& ch) {
  return ch->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10));
}

// A stub on a fresh, connected channel; null with *error set when the server
// cannot be reached. The stub keeps its channel alive.
std::unique_ptr<data::DataService::Stub> ConnectedStub(const Options& o, std::string* error) {
  auto ch = MakeChannel(o);
  if (!Connect(ch)) {
    *error = "cannot connect to " + o.addr;
    return nullptr;
  }
  return data::DataService::NewStub(ch);
}

void SetDeadline(grpc::ClientContext* ctx, const Options& o) {
  ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(o.GetInt("timeout", 300)));
}

// Holds stalled calls before their first read until Release. Thread-safe.
class StallGate {
 public:
  explicit StallGate(int calls) : calls_(calls) {}
  // A call at its stall point: waits for Release.
  void Hold() {
    std::unique_lock<std::mutex> l(mu_);
    ++held_;
    cv_.notify_all();
    cv_.wait(l, [&] { return released_; });
  }
  // A call that has returned, held before or not.
  void Ended() {
    std::lock_guard<std::mutex> l(mu_);
    ++ended_;
    cv_.notify_all();
  }
  // True once every call is held or has ended early (no held call can end
  // before the release); false when time runs out.
  bool WaitAllHeld(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [&] { return held_ + ended_ >= calls_; });
  }
  int held() {
    std::lock_guard<std::mutex> l(mu_);
    return held_;
  }
  void Release() {
    std::lock_guard<std::mutex> l(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const int calls_;
  int held_ = 0;
  int ended_ = 0;
  bool released_ = false;
};

// A call's status that is not OK joins its error, whatever else went wrong.
void AddStatus(const grpc::Status& st, std::string* error) {
  if (st.ok()) return;
  if (!error->empty()) *error += "; ";
  *error += "call ended with status " + std::to_string(st.error_code()) + " " + st.error_message();
}

struct Outcome {
  bool ok = false;
  std::string error;
  int64_t bytes = 0;       // logical bytes covered
  int64_t data_bytes = 0;  // payload bytes received or sent
};

// One DownLoad of `file`: "all" sends only the hello and half-closes, so
// every chunk comes back as data or a zero flag; "match" streams the
// fingerprints of every chunk, so every chunk must come back as a match.
// With a gate, the call holds there before its first read.
Outcome DownloadOnce(const Options& o, const std::string& file, bool match, const std::vector<std::string>& fps,
                     int64_t size, StallGate* gate = nullptr) {
  Outcome out;
  auto stub = ConnectedStub(o, &out.error);
  if (!stub) return out;
  grpc::ClientContext ctx;
  SetDeadline(&ctx, o);
  auto stream = stub->DownLoad(&ctx);

  data::DownloadFpInfo hello;
  hello.mutable_file_info()->set_fname(file);
  hello.mutable_file_info()->set_file_type(kPlainPath);
  if (!stream->Write(hello)) {
    out.error = "hello not sent";
    stream->Finish();
    return out;
  }
  std::thread writer;
  if (match) {
    // The server reads one message per chunk before it answers that chunk,
    // so the fingerprints go out from their own thread, ahead of the replies.
    const size_t batch = static_cast<size_t>(std::max<int64_t>(1, o.GetInt("batch", 1)));
    writer = std::thread([&, batch] {
      for (size_t i = 0; i < fps.size(); ++i) {
        data::DownloadFpInfo m;
        m.set_ctrl_code(2);
        data::FpInfo* fp = m.mutable_fpinfo();
        fp->set_len(static_cast<int32_t>(std::min<int64_t>(kChunk, size - static_cast<int64_t>(i) * kChunk)));
        fp->set_offset(static_cast<int64_t>(i) * kChunk);
        fp->set_timestamp(424242);
        fp->set_fingerprint(fps[i]);
        const bool flush = (i + 1) % batch == 0 || i + 1 == fps.size();
        if (!stream->Write(m, flush ? grpc::WriteOptions() : grpc::WriteOptions().set_buffer_hint())) return;
      }
      stream->WritesDone();
    });
  } else {
    stream->WritesDone();
  }

  const std::string zero_fp = bs::FingerPrint::ZeroFp(static_cast<int32_t>(kChunk)).String();
  std::string error;
  if (gate != nullptr) gate->Hold();
  {
    Verifier verifier(&fps);
    data::DownloadData reply;
    size_t index = 0;
    while (error.empty() && stream->Read(&reply)) {
      if (index >= fps.size()) {
        error = "more replies than chunks";
        break;
      }
      const int64_t len = std::min<int64_t>(kChunk, size - static_cast<int64_t>(index) * kChunk);
      const data::FpInfo& fp = reply.fpinfo();
      if (fp.fingerprint() != fps[index]) {
        error = "fingerprint of chunk " + std::to_string(index) + " is not the file's";
      } else if (match) {
        if (reply.type() != kMatchType || !reply.data().empty() || fp.len() != len ||
            fp.offset() != static_cast<int64_t>(index) * kChunk || fp.timestamp() != 424242) {
          error = "chunk " + std::to_string(index) + " is not an echoed match";
        }
      } else if (reply.type() != 0 || fp.len() != len) {
        error = "chunk " + std::to_string(index) + " is not a miss of its length";
      } else if (reply.flag() & kZeroFlag) {
        if (!reply.data().empty() || len != kChunk || fps[index] != zero_fp) {
          error = "chunk " + std::to_string(index) + " flagged zero but is not";
        }
      } else if (static_cast<int64_t>(reply.data().size()) != len) {
        error = "chunk " + std::to_string(index) + " carries " + std::to_string(reply.data().size()) + " bytes";
      } else {
        out.data_bytes += len;
        verifier.Check(index, std::move(*reply.mutable_data()));
      }
      out.bytes += len;
      ++index;
    }
    if (!error.empty()) ctx.TryCancel();
    std::string verr = verifier.Finish();
    if (error.empty()) error = verr;
    if (error.empty() && index != fps.size()) {
      error = "got " + std::to_string(index) + " of " + std::to_string(fps.size()) + " chunks";
    }
  }
  if (writer.joinable()) writer.join();
  grpc::Status st = stream->Finish();
  AddStatus(st, &error);
  out.error = error;
  out.ok = error.empty();
  return out;
}

// Streams the source file in 131072-byte messages; `random` uses
// RandomUpload with explicit offsets, otherwise Upload.
Outcome UploadOnce(const Options& o, bool random) {
  Outcome out;
  const std::string src = o.Get("src"), dst = o.Get("dst");
  Fd fd(open(src.c_str(), O_RDONLY));
  if (fd.get() < 0 || dst.empty()) {
    out.error = "cannot open --src, or no --dst";
    return out;
  }
  // A fresh target each run: a repeat must not find its pages waiting.
  unlink(dst.c_str());
  auto stub = ConnectedStub(o, &out.error);
  if (!stub) return out;
  grpc::ClientContext ctx;
  SetDeadline(&ctx, o);
  data::CommonResult result;
  bool sent = true;
  grpc::Status st;
  if (random) {
    auto w = stub->RandomUpload(&ctx, &result);
    data::RandomData m;
    m.set_fname(dst);
    m.set_flag(kPlainPath);
    sent = w->Write(m);
    // One message reused, read straight into its bytes: no allocation or
    // copy per message on the client's side of the measurement.
    data::RandomData d;
    std::string* payload = d.mutable_data();
    for (int64_t off = 0; sent;) {
      payload->resize(static_cast<size_t>(kChunk));
      ssize_t n = read(fd.get(), &(*payload)[0], payload->size());
      if (n < 0) {
        out.error = "source read failed";
        break;
      }
      if (n == 0) break;
      payload->resize(static_cast<size_t>(n));
      d.set_offset(off);
      sent = w->Write(d);
      off += n;
      out.data_bytes += n;
    }
    w->WritesDone();
    st = w->Finish();
  } else {
    auto w = stub->Upload(&ctx, &result);
    data::UploadData m;
    m.set_ctrl_code(kHello);
    m.mutable_file_info()->set_fname(dst);
    m.mutable_file_info()->set_file_type(kPlainPath);
    sent = w->Write(m);
    data::UploadData d;
    d.set_ctrl_code(2);
    std::string* payload = d.mutable_data();
    while (sent) {
      payload->resize(static_cast<size_t>(kChunk));
      ssize_t n = read(fd.get(), &(*payload)[0], payload->size());
      if (n < 0) {
        out.error = "source read failed";
        break;
      }
      if (n == 0) break;
      payload->resize(static_cast<size_t>(n));
      sent = w->Write(d);
      out.data_bytes += n;
    }
    w->WritesDone();
    st = w->Finish();
  }
  out.bytes = out.data_bytes;
  if (out.error.empty() && !sent) out.error = "stream broke while sending";
  if (out.error.empty() && !st.ok()) {
    out.error = "call ended with status " + std::to_string(st.error_code()) + " " + st.error_message();
  }
  if (out.error.empty() && result.err_code() != 0) out.error = "err_code " + std::to_string(result.err_code());
  out.ok = out.error.empty();
  return out;
}

// After an upload: the target must hold exactly the source's bytes.
std::string CompareFiles(const std::string& a, const std::string& b) {
  int64_t sa = FileSize(a), sb = FileSize(b);
  if (sa < 0 || sa != sb) return "size " + std::to_string(sb) + " instead of " + std::to_string(sa);
  Fd fa(open(a.c_str(), O_RDONLY)), fb(open(b.c_str(), O_RDONLY));
  if (fa.get() < 0 || fb.get() < 0) return "cannot reopen files";
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (int64_t off = 0; off < sa; off += static_cast<int64_t>(ba.size())) {
    ssize_t na = PreadFull(fa.get(), ba.data(), ba.size(), off);
    ssize_t nb = PreadFull(fb.get(), bb.data(), bb.size(), off);
    if (na != nb || na < 0 || memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) {
      return "contents differ near offset " + std::to_string(off);
    }
  }
  return "";
}

// BitMapDownLoad of the slices a repeated pattern byte marks. With a gate,
// the call holds there before its first read.
Outcome BitmapOnce(const Options& o, const std::vector<std::string>& fps, int64_t size, int64_t slice,
                   StallGate* gate = nullptr) {
  Outcome out;
  const std::string file = o.Get("file");
  const uint8_t pattern = static_cast<uint8_t>(std::strtoul(o.Get("pattern", "55").c_str(), nullptr, 16));
  const size_t nslices = fps.size();
  // The pattern over every slice; bits past the last slice stay clear.
  std::string bits((nslices + 7) / 8, static_cast<char>(pattern));
  if (nslices % 8 != 0) bits.back() = static_cast<char>(pattern & ((1u << (nslices % 8)) - 1));
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bits) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  std::vector<size_t> marked;
  for (size_t i = 0; i < nslices; ++i) {
    if (static_cast<uint8_t>(bits[i / 8]) & (1u << (i % 8))) marked.push_back(i);
  }

  auto stub = ConnectedStub(o, &out.error);
  if (!stub) return out;
  grpc::ClientContext ctx;
  SetDeadline(&ctx, o);
  auto stream = stub->BitMapDownLoad(&ctx);
  data::BitmapInfo req;
  req.set_fname(file);
  req.set_flag(kPlainPath);
  req.set_slice_size(static_cast<int32_t>(slice));
  req.set_hex_bitmap(hex);
  std::string error;
  if (!stream->Write(req) || !stream->WritesDone()) error = "request not sent";
  if (gate != nullptr) gate->Hold();
  {
    Verifier verifier(&fps);
    data::RandomData reply;
    size_t got = 0;
    while (error.empty() && stream->Read(&reply)) {
      if (got >= marked.size()) {
        error = "more slices than marked";
        break;
      }
      const size_t idx = marked[got];
      const int64_t off = static_cast<int64_t>(idx) * slice;
      const int64_t len = std::min<int64_t>(slice, size - off);
      if (reply.offset() != off || static_cast<int64_t>(reply.data().size()) != len) {
        error = "slice " + std::to_string(got) + " at offset " + std::to_string(reply.offset()) + " with " +
                std::to_string(reply.data().size()) + " bytes, expected offset " + std::to_string(off);
        break;
      }
      out.data_bytes += len;
      verifier.Check(idx, std::move(*reply.mutable_data()));
      ++got;
    }
    if (!error.empty()) ctx.TryCancel();
    std::string verr = verifier.Finish();
    if (error.empty()) error = verr;
    if (error.empty() && got != marked.size()) {
      error = "got " + std::to_string(got) + " of " + std::to_string(marked.size()) + " slices";
    }
  }
  grpc::Status st = stream->Finish();
  AddStatus(st, &error);
  out.bytes = out.data_bytes;
  out.error = error;
  out.ok = error.empty();
  return out;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

int Report(const std::string& name, const Outcome& r, double secs) {
  if (!r.ok) {
    std::fprintf(stderr, "%s: FAILED: %s\n", name.c_str(), r.error.c_str());
    return 1;
  }
  double mbps = secs > 0 ? static_cast<double>(r.bytes) / secs / 1e6 : 0;
  std::fprintf(stderr, "%s: %lld bytes (%lld payload) in %.3f s = %.1f MB/s, verified\n", name.c_str(),
               static_cast<long long>(r.bytes), static_cast<long long>(r.data_bytes), secs, mbps);
  std::printf("RESULT %s %lld %lld %.6f %.1f\n", name.c_str(), static_cast<long long>(r.bytes),
              static_cast<long long>(r.data_bytes), secs, mbps);
  std::fflush(stdout);
  return 0;
}

// Sums the calls' outcomes; the first error found stands for all, with a
// count of the others.
Outcome Total(const std::vector<Outcome>& outs) {
  Outcome total;
  total.ok = true;
  size_t failed = 0;
  for (const auto& r : outs) {
    total.bytes += r.bytes;
    total.data_bytes += r.data_bytes;
    if (r.ok) continue;
    if (failed++ == 0) total.error = r.error;
    total.ok = false;
  }
  if (failed > 1) total.error += " (and " + std::to_string(failed - 1) + " more of " + std::to_string(outs.size()) + " calls failed)";
  return total;
}

int RunDownload(const Options& o) {
  const std::string file = o.Get("file");
  const std::string mode = o.Get("mode", "all");
  const int calls = static_cast<int>(o.GetInt("calls", 1));
  if (file.empty() || (mode != "all" && mode != "match") || calls < 1) {
    std::fprintf(stderr, "download needs --file, --mode=all|match, --calls>=1\n");
    return 2;
  }
  std::vector<std::string> fps;
  int64_t size = 0;
  if (!SliceFps(file, kChunk, &fps, &size)) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return 1;
  }
  std::vector<Outcome> outs(static_cast<size_t>(calls));
  auto t0 = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i) {
    threads.emplace_back([&, i] { outs[static_cast<size_t>(i)] = DownloadOnce(o, file, mode == "match", fps, size); });
  }
  for (auto& t : threads) t.join();
  double secs = Seconds(t0, Clock::now());
  Outcome total = Total(outs);
  std::string name = o.Get("name", "download-" + mode + (calls > 1 ? "-x" + std::to_string(calls) : ""));
  return Report(name, total, secs);
}

int RunUpload(const Options& o, bool random) {
  unlink(o.Get("dst").c_str());
  auto t0 = Clock::now();
  Outcome r = UploadOnce(o, random);
  double secs = Seconds(t0, Clock::now());
  if (r.ok) {
    std::string diff = CompareFiles(o.Get("src"), o.Get("dst"));
    if (!diff.empty()) {
      r.ok = false;
      r.error = "target check: " + diff;
    }
  }
  return Report(o.Get("name", random ? "random-upload" : "upload"), r, secs);
}

int RunBitmap(const Options& o) {
  const std::string file = o.Get("file");
  const int64_t slice = o.GetInt("slice", kChunk);
  std::vector<std::string> fps;
  int64_t size = 0;
  if (file.empty() || slice <= 0 || !SliceFps(file, slice, &fps, &size)) {
    std::fprintf(stderr, "bitmap needs a readable --file and --slice>0\n");
    return 2;
  }
  auto t0 = Clock::now();
  Outcome r = BitmapOnce(o, fps, size, slice);
  double secs = Seconds(t0, Clock::now());
  return Report(o.Get("name", "bitmap"), r, secs);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

int RunStall(const Options& o) {
  const std::string file = o.Get("file"), release = o.Get("release");
  const int downloads = static_cast<int>(o.GetInt("downloads", 16));
  const int bitmaps = static_cast<int>(o.GetInt("bitmaps", 4));
  const int64_t slice = o.GetInt("slice", (4 << 20) - 4096);  // the largest served
  const int64_t hold = o.GetInt("hold", 300);
  std::vector<std::string> chunk_fps, slice_fps;
  int64_t size = 0;
  if (file.empty() || release.empty() || downloads < 0 || bitmaps < 0 || downloads + bitmaps == 0 || slice <= 0 ||
      !SliceFps(file, kChunk, &chunk_fps, &size) || !SliceFps(file, slice, &slice_fps, &size)) {
    std::fprintf(stderr, "stall needs a readable --file, --release, calls and --slice>0\n");
    return 2;
  }
  Options bitmap_opts = o;
  bitmap_opts.kv["pattern"] = "ff";
  const int calls = downloads + bitmaps;
  StallGate gate(calls);
  std::vector<Outcome> outs(static_cast<size_t>(calls));
  std::vector<std::thread> threads;
  for (int i = 0; i < calls; ++i) {
    threads.emplace_back([&, i] {
      Outcome& out = outs[static_cast<size_t>(i)];
      if (i < downloads) {
        out = DownloadOnce(o, file, false, chunk_fps, size, &gate);
      } else {
        out = BitmapOnce(bitmap_opts, slice_fps, size, slice, &gate);
      }
      gate.Ended();
    });
  }
  const auto hold_until = Clock::now() + std::chrono::seconds(hold);
  if (gate.WaitAllHeld(std::chrono::seconds(hold))) {
    std::printf("STALLED %d\n", gate.held());
    std::fflush(stdout);
    PollUntil([&] { return Exists(release); },
              std::chrono::duration_cast<std::chrono::milliseconds>(hold_until - Clock::now()));
  }
  std::fprintf(stderr, "stall: %d of %d calls held; releasing\n", gate.held(), calls);
  auto t0 = Clock::now();
  gate.Release();
  for (auto& t : threads) t.join();
  double secs = Seconds(t0, Clock::now());
  return Report(o.Get("name", "stall"), Total(outs), secs);
}

// The read ceiling: the file in the 128 KiB reads cat makes, nothing else.
int RunRead(const Options& o) {
  Fd fd(open(o.Get("file").c_str(), O_RDONLY));
  if (fd.get() < 0) {
    std::fprintf(stderr, "read needs a readable --file\n");
    return 2;
  }
  Outcome r;
  std::vector<char> buf(static_cast<size_t>(kChunk));
  auto t0 = Clock::now();
  for (;;) {
    ssize_t n = read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      r.error = "read failed";
      break;
    }
    if (n == 0) break;
    r.bytes += n;
  }
  double secs = Seconds(t0, Clock::now());
  if (r.error.empty() && r.bytes != FileSize(o.Get("file"))) r.error = "the file changed size";
  r.data_bytes = r.bytes;
  r.ok = r.error.empty();
  return Report(o.Get("name", "read"), r, secs);
}

// The whole file over a bare loopback TCP (or TLS) connection, each
// 131072-byte piece checked against the file's fingerprint of it on the
// verifier thread, as the DownLoad cases check theirs.
int RunTcp(const Options& o) {
  std::vector<std::string> fps;
  int64_t size = 0;
  if (!SliceFps(o.Get("file"), kChunk, &fps, &size)) {
    std::fprintf(stderr, "tcp needs a readable --file\n");
    return 2;
  }
  bench::SslCtx ctx;
  if (!o.Get("tls-root").empty()) {
    ctx = bench::ClientTlsContext(o.Get("tls-root"));
    if (!ctx) {
      std::fprintf(stderr, "cannot load %s\n", o.Get("tls-root").c_str());
      return 2;
    }
  }
  Outcome r;
  auto t0 = Clock::now();
  {
    bench::WireStream s;
    Verifier verifier(&fps);
    const char request = 1;
    size_t index = 0;
    if (!s.Connect(o.addr, ctx.get()) || !s.WriteAll(&request, 1)) {
      r.error = "cannot connect to " + o.addr;
    }
    for (bool end = false; r.error.empty() && !end;) {
      std::string piece(static_cast<size_t>(kChunk), '\0');
      size_t filled = 0;
      while (filled < piece.size()) {
        ssize_t n = s.Read(&piece[filled], piece.size() - filled);
        if (n < 0) r.error = "read failed";
        if (n <= 0) {
          end = true;
          break;
        }
        filled += static_cast<size_t>(n);
      }
      if (filled == 0) break;
      piece.resize(filled);
      r.data_bytes += static_cast<int64_t>(filled);
      verifier.Check(index++, std::move(piece));
    }
    std::string verr = verifier.Finish();
    if (r.error.empty()) r.error = verr;
  }
  double secs = Seconds(t0, Clock::now());
  if (r.error.empty() && r.data_bytes != size) {
    r.error = "got " + std::to_string(r.data_bytes) + " of " + std::to_string(size) + " bytes";
  }
  r.bytes = r.data_bytes;
  r.ok = r.error.empty();
  return Report(o.Get("name", "tcp"), r, secs);
}

}  // namespace

int main(int argc, char** argv) {
  // Chunk-sized buffers come and go per message; keep them on the heap and
  // the heap untrimmed, so the client's page faults do not pose as the
  // server's cost. 32 MiB is the largest threshold glibc takes.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  mallopt(M_ARENA_MAX, 4);
  Options o;
  if (!ParseArgs(argc, argv, &o)) {
    std::fprintf(stderr,
                 "usage: load_client --addr=HOST:PORT download|upload|random-upload|bitmap|stall|tcp|read "
                 "[--key=value ...]\n");
    return 2;
  }
  if (!o.Get("tls-root").empty() && o.command != "tcp") {
    o.tls_root_pem = bench::ReadWhole(o.Get("tls-root"));
    if (o.tls_root_pem.empty()) {
      std::fprintf(stderr, "cannot read %s\n", o.Get("tls-root").c_str());
      return 2;
    }
  }
  if (o.command == "download") return RunDownload(o);
  if (o.command == "upload") return RunUpload(o, false);
  if (o.command == "random-upload") return RunUpload(o, true);
  if (o.command == "bitmap") return RunBitmap(o);
  if (o.command == "stall") return RunStall(o);
  if (o.command == "tcp") return RunTcp(o);
  if (o.command == "read") return RunRead(o);
  std::fprintf(stderr, "unknown case %s\n", o.command.c_str());
  return 2;
}
