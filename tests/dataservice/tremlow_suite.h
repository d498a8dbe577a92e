// A test suite whose tests share one running tremlow.
//
// TremlowSuite<Derived> starts the server once per suite (Derived may give
// its own `static TremlowOptions SuiteOptions()`), hands every test a fresh
// scratch directory, a stub and two queries (a size, a log line), and fails
// a test during which the server made a sanitizer report.
#ifndef TREMLOW_TESTS_DATASERVICE_TREMLOW_SUITE_H_
#define TREMLOW_TESTS_DATASERVICE_TREMLOW_SUITE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "dataservice/data.grpc.pb.h"
#include "dataservice/tremlow_process.h"
#include "support/test_bounded.h"

namespace fs_test {

template <typename Derived>
class TremlowSuite : public ::testing::Test {
 protected:
  static TremlowOptions SuiteOptions() { return TremlowOptions(); }

  static void SetUpTestSuite() {
    process_ = new TremlowProcess();
    std::string error;
    if (!process_->Start(Derived::SuiteOptions(), &error) || !process_->WaitServing()) {
      start_error_ = "tremlow did not serve: " + error + "\n" + process_->Describe();
      delete process_;
      process_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete process_;
    process_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(nullptr, process_) << start_error_;
    dir_ = MakeTempDir("suite");
    ASSERT_FALSE(dir_.empty());
    stub_ = data::DataService::NewStub(process_->Channel());
  }
  void TearDown() override {
    RemoveTree(dir_);
    if (process_ == nullptr) return;
    EXPECT_EQ("", process_->NewSanitizerReports());
  }

  // The size the server answers for `name`; the call itself must succeed.
  int64_t QuerySize(const std::string& name) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + kHangBound);
    data::FileInfo req;
    req.set_fname(name);
    data::FileSize resp;
    grpc::Status s = stub_->QueryFileSize(&ctx, req, &resp);
    EXPECT_TRUE(s.ok()) << s.error_message();
    return resp.size();
  }

  // Waits (bounded) for a line of the server's system log that holds `what`.
  bool LogHas(const std::string& what) {
    return PollUntil([&] { return process_->Log("system").find(what) != std::string::npos; });
  }

  static TremlowProcess* process_;
  static std::string start_error_;
  std::string dir_;
  std::unique_ptr<data::DataService::Stub> stub_;
};

template <typename Derived>
TremlowProcess* TremlowSuite<Derived>::process_ = nullptr;
template <typename Derived>
std::string TremlowSuite<Derived>::start_error_;

}  // namespace fs_test

#endif  // TREMLOW_TESTS_DATASERVICE_TREMLOW_SUITE_H_
