// Brief checks of the test double itself, through plain libcurl, so the
// client tests stand on a double known to speak HTTP/1.1 as they expect.
#include "support/daemon_double.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <string>

namespace {

using daemon_double::DaemonDouble;
using daemon_double::JsonReply;
using daemon_double::Options;
using daemon_double::Reply;

size_t Collect(char* p, size_t s, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, s * n);
  return s * n;
}

struct Answer {
  CURLcode rc;
  long status;
  std::string body;
};

Answer Call(const std::string& method, const std::string& url,
            const std::string& body, const std::string& auth) {
  CURL* c = curl_easy_init();
  Answer a{CURLE_OK, 0, ""};
  curl_slist* h = nullptr;
  if (!auth.empty())
    h = curl_slist_append(h, ("X-Backupd-Local-Auth: " + auth).c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
  if (!body.empty()) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(body.size()));
  }
  a.rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  curl_slist_free_all(h);
  curl_easy_cleanup(c);
  return a;
}

TEST(DaemonDoubleTest, ChallengeAuthRoutesLogAndFaults) {
  Options o;
  o.passphrase = "shared secret";
  DaemonDouble d(o);
  ASSERT_TRUE(d.Start());
  const std::string base = "http://127.0.0.1:" + std::to_string(d.port());
  d.Route("POST", "/x", {JsonReply("{\"n\":1}"), JsonReply("{\"n\":2}")});

  // Without a valid value: 401 and the route is not consumed.
  Answer a = Call("POST", base + "/x", "b", "");
  EXPECT_EQ(a.status, 401);
  a = Call("GET", base + daemon_double::kChallengePath, "", "");
  ASSERT_EQ(a.status, 200);
  Json::Value ch;
  Json::Reader().parse(a.body, ch);
  const std::string auth =
      DaemonDouble::AuthValue("shared secret", ch["challenge"].asString());
  EXPECT_GT(ch["expires"].asInt64(), time(nullptr));

  // A large body goes through 100-continue; scripted replies in order, the
  // last one repeating.
  const std::string big(3 * 1024 * 1024, 'z');
  a = Call("POST", base + "/x?k=a%20b&e=", big, auth);
  EXPECT_EQ(a.body, "{\"n\":1}");
  EXPECT_EQ(Call("POST", base + "/x", "s", auth).body, "{\"n\":2}");
  EXPECT_EQ(Call("POST", base + "/x", "s", auth).body, "{\"n\":2}");
  auto log = d.Log("POST", "/x");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_FALSE(log[0].auth_ok);
  EXPECT_TRUE(log[1].auth_ok);
  EXPECT_TRUE(log[1].expected_continue);
  EXPECT_EQ(log[1].body.size(), big.size());
  EXPECT_EQ(log[1].query.at("k"), "a b");
  EXPECT_EQ(log[1].query.at("e"), "");
  EXPECT_EQ(d.ChallengeFetches(), 1);

  // A value over a revoked challenge is refused again.
  d.RevokeChallenges();
  EXPECT_EQ(Call("POST", base + "/x", "s", auth).status, 401);

  // Dropped connection: no response at all. Delay: the answer comes late.
  Options open = o;
  open.check_auth = false;
  DaemonDouble e(open);
  ASSERT_TRUE(e.Start());
  const std::string ebase = "http://127.0.0.1:" + std::to_string(e.port());
  Reply drop;
  drop.drop = true;
  e.Route("GET", "/drop", drop);
  a = Call("GET", ebase + "/drop", "", "");
  EXPECT_NE(a.rc, CURLE_OK);
  EXPECT_EQ(a.status, 0);
  Reply slow = JsonReply("late");
  slow.delay_ms = 300;
  e.Route("GET", "/slow", slow);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("GET", ebase + "/slow", "", "").body, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(Call("GET", ebase + "/none", "", "").status, 404);
}

TEST(DaemonDoubleTest, AuthValueMatchesSha256sum) {
  // echo -n "pw" | sha256sum, then echo -n "c1<that>" | sha256sum
  EXPECT_EQ(DaemonDouble::Sha256Hex("pw"),
            "30c952fab122c3f9759f02a6d95c3758b246b4fee239957b2d4fee46e26170c4");
  EXPECT_EQ(DaemonDouble::AuthValue("pw", "c1"),
            DaemonDouble::Sha256Hex(
                "c130c952fab122c3f9759f02a6d95c3758b246b4fee239957b2d4fee46e26170c4") +
                "c1");
}

}  // namespace
