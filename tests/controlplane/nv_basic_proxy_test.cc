#include "controlplane/nv_basic_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "controlplane/proxy_fixture.h"
#include "platform/bl_function.h"
#include "platform/bl_time.h"

namespace {

using daemon_double::JsonReply;
using daemon_double::Reply;
using proxy_test::ProxyTest;

std::string Sha256sum(const std::string& text) {
  std::string out;
  bl::BlFunction::ExeSystem(
      "printf '%s' " + bl::BlFunction::ShellQuote(text) + " | sha256sum", &out);
  return out.substr(0, 64);
}

int64_t Now() { return bl::BlTime::Now(bl::BlTime::REALTIME).ToSeconds(); }

std::string ChallengeBody(const std::string& challenge, int64_t expires) {
  Json::Value v;
  v["challenge"] = challenge;
  v["expires"] = static_cast<Json::Int64>(expires);
  return Json::FastWriter().write(v);
}

using NvTransportTest = ProxyTest;

TEST_F(NvTransportTest, AuthValueMatchesSha256sum) {
  NvBackupdProxy p("");
  p.SetChallengeKey("c-42 x");
  p.SetExpireTime(static_cast<int>(Now() + 1000));
  const std::string pass_hex = Sha256sum(proxy_test::Passphrase());
  ASSERT_EQ(pass_hex.size(), 64u);
  EXPECT_EQ(p._GetAuthHeader(), Sha256sum("c-42 x" + pass_hex) + "c-42 x");
  // No challenge to be had: the 64 digits over the passphrase digest alone.
  d().Stop();
  p.SetChallengeKey("");
  EXPECT_EQ(p._GetAuthHeader(), Sha256sum(pass_hex));
  EXPECT_EQ(p.GetChallengeKey(), "");
}

TEST_F(NvTransportTest, OneChallengePerClassSharedByObjects) {
  d().Route("GET", "/x", JsonReply("{\"ok\":1}"));
  NvBackupdProxy a("");
  NvBackupdProxy b("");
  std::string out;
  EXPECT_TRUE(a.NvGet("/x", nullptr, &out));
  EXPECT_EQ(out, "{\"ok\":1}");
  EXPECT_TRUE(b.NvGet("/x", nullptr, nullptr));
  EXPECT_TRUE(a.NvGet("/x", nullptr, nullptr));
  EXPECT_EQ(d().ChallengeFetches(), 1);
  NvStoragedProxy s("");
  EXPECT_TRUE(s.NvGet("/x", nullptr, nullptr));
  EXPECT_EQ(d().ChallengeFetches(), 2);
  for (const auto& r : d().Calls()) {
    EXPECT_TRUE(r.auth_ok);
    EXPECT_EQ(r.headers.at("x-legacy-norvane"), "true");
    EXPECT_EQ(r.headers.at("content-type"), "application/json");
  }
}

TEST_F(NvTransportTest, ChallengeUsedUntilTenSecondsPastExpiry) {
  d().Route("GET", "/x", JsonReply("{}"));
  struct Case {
    int64_t expires_from_now;
    int fetches_for_three_requests;
  } cases[] = {{300, 1}, {-5, 1}, {-11, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires_from_now);
    proxy_test::ResetCaches();
    d().ClearLog();
    d().Route("GET", daemon_double::kChallengePath,
              JsonReply(ChallengeBody("w", Now() + c.expires_from_now)));
    NvBackupdProxy p("");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(p.NvGet("/x", nullptr, nullptr));
    EXPECT_EQ(d().ChallengeFetches(), c.fetches_for_three_requests);
  }
}

TEST_F(NvTransportTest, ExpiryBeyond32BitsIsCutToItsLowBits) {
  d().Route("GET", "/x", JsonReply("{}"));
  const int64_t low = Now() + 300;
  d().Route("GET", daemon_double::kChallengePath,
            JsonReply(ChallengeBody("big", (int64_t{1} << 32) + low)));
  NvBackupdProxy p("");
  EXPECT_TRUE(p.NvGet("/x", nullptr, nullptr));
  EXPECT_EQ(p.GetExpireTime(), static_cast<int>(low));
  // A cut value that is negative never expires in the cache.
  proxy_test::ResetCaches();
  d().Route("GET", daemon_double::kChallengePath,
            JsonReply(ChallengeBody("neg", 0xF0000000LL)));
  EXPECT_TRUE(p.NvGet("/x", nullptr, nullptr));
  EXPECT_LT(p.GetExpireTime(), 0);
  EXPECT_FALSE(p._CheckChallengeExpired());
}

TEST_F(NvTransportTest, OneRetryAfter401) {
  NvBackupdProxy p("");
  d().Route("POST", "/r", {JsonReply("", 401), JsonReply("{\"n\":2}")});
  std::string out;
  EXPECT_TRUE(p.NvPost("/r", nullptr, "{}", &out));
  EXPECT_EQ(out, "{\"n\":2}");
  EXPECT_EQ(d().ChallengeFetches(), 2);  // the 401 dropped the cache

  d().Route("POST", "/r", JsonReply("", 401));
  out = "untouched";
  EXPECT_FALSE(p.NvPost("/r", nullptr, "{}", &out));
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(d().Log("POST", "/r").size(), 4u);

  // A challenge the daemon forgot: refused by its check, fetched again, sent.
  d().Route("POST", "/r", JsonReply("{}"));
  d().RevokeChallenges();
  EXPECT_TRUE(p.NvPost("/r", nullptr, "{}", nullptr));
}

TEST_F(NvTransportTest, StatusesMethodsAndEnvelopes) {
  NvBackupdProxy p("");
  d().Route("DELETE", "/d", JsonReply("{\"error\":{\"code\":7}}", 404));
  d().Route("GET", "/d", JsonReply("{}", 404));
  d().Route("GET", "/e", JsonReply("{\"error\":{\"code\":3,\"desc\":\"x\"}}"));
  d().Route("GET", "/z", JsonReply("{\"error\":{\"code\":0}}"));
  d().Route("GET", "/empty", JsonReply(""));
  d().Route("GET", "/text", JsonReply("not json"));
  d().Route("GET", "/500", JsonReply("{}", 500));
  std::string out = "untouched";
  EXPECT_TRUE(p.NvDelete("/d", nullptr, "", &out));
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(p.NvGet("/d", nullptr, &out));
  EXPECT_FALSE(p.NvGet("/e", nullptr, &out));
  EXPECT_FALSE(p.NvGet("/text", nullptr, &out));
  EXPECT_FALSE(p.NvGet("/500", nullptr, &out));
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(p.NvGet("/z", nullptr, &out));
  EXPECT_TRUE(p.NvGet("/empty", nullptr, &out));
  EXPECT_EQ(out, "");
  const size_t sent = d().Calls().size();
  for (const char* m : {"GET", "patch", "", "Get"})
    EXPECT_FALSE(p.NvDoHttp(m, "/z", nullptr, "", nullptr)) << m;
  EXPECT_EQ(d().Calls().size(), sent);
}

TEST_F(NvTransportTest, QueryValuesArriveDecoded) {
  NvBackupdProxy p("");
  d().Route("GET", "/q", JsonReply("{}"));
  UrlParams q = {{"path", "/a b&c=d?%"}, {"k\xc3\xa9y", "v+1"}};
  EXPECT_TRUE(p.NvGet("/q", &q, nullptr));
  auto log = d().Log("GET", "/q");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].query, (std::map<std::string, std::string>(q.begin(), q.end())));
}

TEST_F(NvTransportTest, NoResponseIsAFailure) {
  NvBackupdProxy p("");
  Reply drop;
  drop.drop = true;
  d().Route("POST", "/drop", drop);
  // An answer that comes only when the double stops, long after the time-out.
  Reply slow = JsonReply("{}");
  slow.delay_ms = 10 * 60 * 1000;
  d().Route("PUT", "/slow", slow);
  EXPECT_FALSE(p.NvPost("/drop", nullptr, "{}", nullptr));
  p.SetTimeOut(1);
  EXPECT_FALSE(p.NvPut("/slow", nullptr, "{}", nullptr));
  d().Stop();
  EXPECT_FALSE(p.NvGet("/x", nullptr, nullptr));
  EXPECT_FALSE(p.NvDelete("/x", nullptr, "", nullptr));
}

TEST_F(NvTransportTest, HostileChallengesAreFailedFetches) {
  d().Route("GET", "/x", JsonReply("{}"));
  const int64_t later = Now() + 300;
  const std::string bodies[] = {
      ChallengeBody("a\r\nX-Evil: 1", later),
      ChallengeBody("a\nb", later),
      ChallengeBody(std::string("a\0b", 3), later),
      "{\"challenge\":{\"x\":1},\"expires\":" + std::to_string(later) + "}",
      "{\"challenge\":\"ok\",\"expires\":-5}",
      "{\"challenge\":\"ok\",\"expires\":\"soon\"}",
      "{\"challenge\":\"ok\",\"expires\":1e400}",
      "[\"challenge\"]",
      "{\"challenge\":",
      std::string(5000, '['),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 60));
    proxy_test::ResetCaches();
    d().ClearLog();
    d().Route("GET", daemon_double::kChallengePath, JsonReply(body));
    NvBackupdProxy p("");
    EXPECT_FALSE(p.NvGet("/x", nullptr, nullptr));
    EXPECT_EQ(p.GetChallengeKey(), "");
    for (const auto& r : d().Calls()) {
      EXPECT_EQ(r.headers.count("x-evil"), 0u);
      EXPECT_EQ(r.headers.at("x-backupd-local-auth").size(), 64u);
    }
  }
}

TEST_F(NvTransportTest, CheckErrorAndCheckEmpty) {
  NvBackupdProxy p("");
  struct Case {
    const char* reply;
    bool error;
    bool empty;
  } cases[] = {
      {"", false, true},
      {"{\"error\":{\"code\":0}}", false, true},
      {"{\"error\":{\"code\":3}}", true, true},
      {"{\"error\":{}}", false, true},
      {"{\"error\":{\"code\":\"3\"}}", true, true},
      {"{\"error\":{\"code\":1e30}}", true, true},
      {"{\"error\":5}", true, true},
      {"[1,2]", false, true},
      {"17", false, true},
      {"nope", true, true},
      {"{\"total\":0,\"rows\":[]}", false, true},
      {"{\"total\":1}", false, false},
      {"{\"total\":\"1\"}", false, true},
      {"{\"total\":-3}", false, true},
      {"{\"total\":1e300}", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(p._CheckError(c.reply, nullptr), c.error);
    EXPECT_EQ(p._CheckEmpty(c.reply), c.empty);
  }
}

TEST_F(NvTransportTest, ThreadsShareTheChallenge) {
  d().Route("GET", "/t", JsonReply("{\"ok\":true}"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 40; ++i) {
        NvBackupdProxy p("");
        std::string out;
        if (!p.NvGet("/t", nullptr, &out) || out != "{\"ok\":true}") ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(d().ChallengeFetches(), 8);
  EXPECT_EQ(d().Calls().size(), 320u);
}

}  // namespace
