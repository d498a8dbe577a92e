#include "platform/net/bl_http_proxy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "support/http_test_server.h"
#include "support/test_bounded.h"
#include "support/test_temp_dir.h"
#include "support/test_tls.h"

namespace {

using bl::BlHttpProxy;
using http_test::Request;
using http_test::Response;
using http_test::Server;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Response Reply(int status, const std::string& body) {
  Response r;
  r.status = status;
  r.body = body;
  return r;
}

TEST(BlHttpProxyTest, BaseUrl) {
  struct Case {
    const char* server;
    int port;
    bool https;
    const char* want;
  } cases[] = {
      {"0.0.0.0", 8080, false, "http://127.0.0.1:8080"},
      {"", 80, false, "http://127.0.0.1:80"},
      {"::", 443, true, "https://[::1]:443"},
      {"fe80::1", 0, false, "http://[fe80::1]"},
      {"[fe80::1]", 9, false, "http://[fe80::1]:9"},
      {"https://host:9/api", 8080, false, "https://host:9/api:8080"},
      {"http://h", 0, true, "http://h"},
      {"10.0.0.2", 0, true, "https://10.0.0.2"},
      // A host whose name holds "http" keeps the scheme asked for.
      {"httpd1", 443, true, "https://httpd1:443"},
      {"myhttp.example", 0, false, "http://myhttp.example"},
      // A scheme in any case is kept as it stands.
      {"HTTPS://host:9", 0, false, "HTTPS://host:9"},
      {"Http://h", 8, true, "Http://h:8"},
      {"hTTp://[::1]:9", 0, true, "hTTp://[::1]:9"},
      // Only an IPv6 address is bracketed.
      {"::1", 9, false, "http://[::1]:9"},
      {"2001:db8::1", 0, true, "https://[2001:db8::1]"},
      {"fe80::1%eth0", 0, false, "http://[fe80::1%eth0]"},
      {"[::1]", 0, true, "https://[::1]"},
      {"host.example", 9, false, "http://host.example:9"},
      {"192.168.1.1", 9, false, "http://192.168.1.1:9"},
      {"a:b:c", 0, false, "http://a:b:c"},
  };
  for (const auto& c : cases) {
    BlHttpProxy proxy(c.server, c.port, c.https);
    EXPECT_EQ(c.want, proxy.GetServer()) << c.server;
    EXPECT_EQ(0, proxy.GetStatusCode());
    EXPECT_EQ(0, proxy.GetResponseCode());
  }
}

TEST(BlHttpProxyTest, UrlEncode) {
  struct Case {
    std::string text;
    bool slash;
    const char* want;
  } cases[] = {
      {"a/b c~", false, "a/b%20c~"},
      {"a/b c~", true, "a%2Fb%20c~"},
      {"AZaz09-_.~", true, "AZaz09-_.~"},
      {"&=?+%#\xff", true, "%26%3D%3F%2B%25%23%FF"},
      {std::string("ab\0cd", 5), true, "ab"},
      {"", true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, BlHttpProxy::UrlEncode(c.text, c.slash)) << c.text;
  }
}

TEST(BlHttpProxyTest, FromHttpTime) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Sat, 29 Feb 2020 23:59:59 GMT", 1583020799},
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},  // weekday: form only
      {"Sun, 06 Nov 1994 08:49:37 UTC", 0},
      {"Sun, 6 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", 0},
      {"Sun, 06 Nov 1994 08:49:37", 0},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nox 1994 08:49:37 GMT", 0},
      {"Sun, 06 Nov 1994 24:49:37 GMT", 0},
      {"Sun,06 Nov 1994 08:49:37 GMT ", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, BlHttpProxy::FromHttpTime(c.text)) << c.text;
  }
}

TEST(BlHttpProxyTest, MethodTextsAndStatusRange) {
  const char* want[] = {"UNKOWN", "GET", "POST", "HEAD", "DELETE", "PUT", "PATCH"};
  for (int i = 0; i < HTTP_MAX; ++i) EXPECT_STREQ(want[i], HttpTypeString[i]);
  EXPECT_FALSE(IsHttpStatusOK(99));
  EXPECT_TRUE(IsHttpStatusOK(100));
  EXPECT_TRUE(IsHttpStatusOK(300));
  EXPECT_FALSE(IsHttpStatusOK(301));

  StringMap m = {{"b", "2"}, {"a", "1"}};
  curl_slist* list = StringMapToCurlList(m);
  ASSERT_NE(nullptr, list);
  EXPECT_STREQ("a:1", list->data);
  EXPECT_STREQ("b:2", list->next->data);
  EXPECT_EQ(nullptr, list->next->next);
  FreeCurlList(list);
  EXPECT_EQ(nullptr, StringMapToCurlList(StringMap()));
}

TEST(BlHttpProxyTest, HeadersAndParamsPersist) {
  BlHttpProxy proxy("127.0.0.1", 1, false);
  EXPECT_TRUE(proxy.AddHeader("X-A", "1"));
  EXPECT_TRUE(proxy.AddHeader("X-A", "2"));
  EXPECT_EQ("2", proxy.GetHeaderValue("X-A"));
  EXPECT_EQ("", proxy.GetHeaderValue("x-a"));
  proxy.AddParam("k", "v");
  EXPECT_EQ("v", proxy.GetParamValue("k"));
  EXPECT_EQ("", proxy.GetParamValue("missing"));
  EXPECT_EQ(1u, proxy.GetParams().size());
  // No text may start a header line of its own.
  EXPECT_FALSE(proxy.AddHeader("X-B", "v\r\nX-Evil: 1"));
  EXPECT_FALSE(proxy.AddHeader("X-B", "v\nX-Evil: 1"));
  EXPECT_FALSE(proxy.AddHeader("X-B\r\nX-Evil", "1"));
  EXPECT_FALSE(proxy.SetHeadType("text/plain\r\nX-Evil: 1"));
  EXPECT_EQ(1u, proxy.GetHeaders().size());
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Starts a plain server on ip with the handler.
  void Serve(http_test::Handler handler, const std::string& ip = "127.0.0.1") {
    server_.reset(new Server(ip, std::move(handler)));
    ASSERT_TRUE(server_->Start());
  }
  Request OnlyRequest() {
    auto reqs = server_->Requests();
    EXPECT_EQ(1u, reqs.size());
    return reqs.empty() ? Request() : reqs[0];
  }

  std::unique_ptr<Server> server_;
};

TEST_F(HttpServerTest, GetSendsExactRequestBytes) {
  Serve([](const Request&) { return Reply(200, "hello"); });
  BlHttpProxy proxy("127.0.0.1", server_->port(), false);
  proxy.AddParam("b", "x y");
  proxy.AddParam("a", "1/2");
  proxy.AddHeader("Z-Last", "z");
  proxy.AddHeader("A-First", "1");
  EXPECT_EQ("hello", proxy.Get("/api/v1/items"));
  EXPECT_EQ(0, proxy.GetStatusCode());
  EXPECT_EQ(200, proxy.GetResponseCode());
  Request req = OnlyRequest();
  EXPECT_EQ("GET /api/v1/items?a=1%2F2&b=x%20y HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(server_->port()) + "\r\n"
            "Accept: */*\r\n"
            "A-First: 1\r\n"
            "Content-Type: application/json\r\n"
            "Z-Last: z\r\n"
            "\r\n",
            req.head);
  EXPECT_EQ("", req.body);
  // The content type stays in the object's headers.
  EXPECT_EQ("application/json", proxy.GetHeaderValue("Content-Type"));
}

TEST_F(HttpServerTest, BodiesTravelWithTheirExactLength) {
  Serve([](const Request& r) { return Reply(200, r.method + ":" + r.body); });
  BlHttpProxy proxy("127.0.0.1", server_->port(), false);
  proxy.SetHeadType("application/octet-stream");
  std::string body("a\0b\r\n\0", 6);
  EXPECT_EQ("POST:" + body, proxy.Post("/p", body));
  EXPECT_EQ("PUT:" + body, proxy.Put("/p", body));
  EXPECT_EQ("PATCH:" + body, proxy.Patch("/p", body));
  EXPECT_EQ("DELETE:" + body, proxy.Delete("/p", body));
  std::string big(70000, 'b');
  EXPECT_EQ("POST:" + big, proxy.Post("/big", big));
  for (const auto& r : server_->Requests()) {
    EXPECT_EQ(std::to_string(r.body.size()), r.Header("Content-Length")) << r.method;
    EXPECT_EQ("application/octet-stream", r.Header("Content-Type"));
  }
}

TEST_F(HttpServerTest, EmptyBodySendsNone) {
  Serve([](const Request&) { return Reply(204, ""); });
  BlHttpProxy proxy("127.0.0.1", server_->port(), false);
  EXPECT_EQ("", proxy.Delete("/item/7"));
  EXPECT_EQ(0, proxy.GetStatusCode());
  EXPECT_EQ(204, proxy.GetResponseCode());
  Request req = OnlyRequest();
  EXPECT_EQ("DELETE", req.method);
  EXPECT_EQ("/item/7", req.target);
  EXPECT_FALSE(req.HasHeader("Content-Length"));
  EXPECT_FALSE(req.HasHeader("Transfer-Encoding"));
  EXPECT_EQ("", req.body);
}

TEST_F(HttpServerTest, StatusRule) {
  struct Case {
    int status;
    int want_status_code;
  } cases[] = {{200, 0}, {204, 0}, {300, 0}, {301, 301}, {404, 404}, {500, 500}};
  for (const auto& c : cases) {
    Serve([&](const Request&) {
      Response r = Reply(c.status, "body of " + std::to_string(c.status));
      if (c.status == 301 || c.status == 300) r.headers.push_back({"Location", "/elsewhere"});
      return r;
    });
    BlHttpProxy proxy("127.0.0.1", server_->port(), false);
    std::string body = proxy.Get("/s");
    EXPECT_EQ(c.want_status_code, proxy.GetStatusCode()) << c.status;
    EXPECT_EQ(c.status, proxy.GetResponseCode()) << c.status;
    if (c.status != 204) {
      EXPECT_EQ("body of " + std::to_string(c.status), body);
    }
    EXPECT_EQ(1u, server_->Requests().size()) << c.status;  // not followed
  }
}

TEST_F(HttpServerTest, FollowsRedirectWhenAsked) {
  Serve([](const Request& r) {
    if (r.target == "/old") {
      Response m = Reply(301, "moved");
      m.headers.push_back({"Location", "/new"});
      return m;
    }
    return Reply(200, "new place");
  });
  BlHttpProxy proxy("127.0.0.1", server_->port(), false);
  proxy.SetFollowRedirect(true);
  EXPECT_EQ("new place", proxy.Get("/old"));
  EXPECT_EQ(0, proxy.GetStatusCode());
  EXPECT_EQ(200, proxy.GetResponseCode());
  EXPECT_EQ(2u, server_->Requests().size());
}

TEST_F(HttpServerTest, HeadAndResponseHeaders) {
  Serve([](const Request& r) {
    Response resp;
    if (r.method == "HEAD") {
      resp = Reply(200, "not sent");
      resp.headers.push_back({"X-Seen", "head"});
      return resp;
    }
    resp.raw =
        "HTTP/1.1 200 OK\r\nContent-Length:12\r\nX-Pad: \t padded \t\r\n"
        "X-Seen: get\r\nConnection: close\r\n\r\nhello world!";
    return resp;
  }, "::1");
  BlHttpProxy proxy("::1", server_->port(), false);
  EXPECT_EQ("hello world!", proxy.Get("/g"));
  EXPECT_EQ("12", proxy.GetResponseHeaderValue("Content-Length"));
  EXPECT_EQ("padded", proxy.GetResponseHeaderValue("X-Pad"));
  EXPECT_EQ("get", proxy.GetResponseHeaderValue("X-Seen"));
  EXPECT_EQ("", proxy.GetResponseHeaderValue("x-seen"));

  EXPECT_EQ("", proxy.Head("/h"));
  EXPECT_EQ(0, proxy.GetStatusCode());
  EXPECT_EQ("head", proxy.GetResponseHeaderValue("X-Seen"));  // replaced
  EXPECT_EQ("padded", proxy.GetResponseHeaderValue("X-Pad"));  // kept
  auto reqs = server_->Requests();
  ASSERT_EQ(2u, reqs.size());
  EXPECT_EQ("HEAD", reqs[1].method);
}

TEST_F(HttpServerTest, GetFileAppends) {
  Serve([](const Request&) { return Reply(200, "more"); });
  TestTempDir dir("bl_http_");
  std::string path = dir.path() + "/out.bin";
  { std::ofstream(path) << "old|"; }
  BlHttpProxy proxy("127.0.0.1", server_->port(), false);
  EXPECT_TRUE(proxy.GetFile("/f", path));
  EXPECT_EQ(0, proxy.GetStatusCode());
  EXPECT_TRUE(proxy.GetFile("/f", path));
  EXPECT_EQ("old|moremore", ReadAll(path));

  // A file that cannot be opened fails the transfer after the response.
  EXPECT_TRUE(proxy.GetFile("/f", dir.path() + "/missing/out.bin"));
  EXPECT_EQ(200, proxy.GetResponseCode());
  EXPECT_NE(0, proxy.GetStatusCode());
}

TEST_F(HttpServerTest, Credentials) {
  Serve([](const Request& r) {
    if (r.target == "/digest" && r.Header("Authorization").empty()) {
      Response c = Reply(401, "");
      c.headers.push_back({"WWW-Authenticate", "Digest realm=\"r\", nonce=\"abc\", qop=\"auth\""});
      return c;
    }
    return Reply(200, r.Header("Authorization"));
  });
  BlHttpProxy basic("127.0.0.1", server_->port(), false);
  basic.SetUserPasswd("user", "secret");
  EXPECT_EQ("Basic dXNlcjpzZWNyZXQ=", basic.Get("/basic"));

  BlHttpProxy digest("127.0.0.1", server_->port(), false);
  digest.SetDigest(true, "user:secret");
  std::string auth = digest.Get("/digest");
  EXPECT_EQ(0u, auth.find("Digest username=\"user\"")) << auth;
  EXPECT_EQ(std::string::npos, auth.find("secret"));
  EXPECT_EQ(0, digest.GetStatusCode());
}

TEST_F(HttpServerTest, ServerThatNeverAnswersTimesOut) {
  Serve([](const Request&) {
    Response r;
    r.never_answer = true;
    return r;
  });
  BlHttpProxy proxy("127.0.0.1", server_->port(), false);
  proxy.SetTimeOut(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ("", proxy.Get("/slow"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, kHangBound);
  EXPECT_EQ(0, proxy.GetStatusCode());
  EXPECT_EQ(0, proxy.GetResponseCode());
}

TEST_F(HttpServerTest, NoResponseIsRecognisableAfterAnEarlierOne) {
  Serve([](const Request&) { return Reply(404, "nope"); });
  BlHttpProxy proxy("127.0.0.1", server_->port(), false);
  EXPECT_EQ("nope", proxy.Get("/x"));
  EXPECT_EQ(404, proxy.GetStatusCode());
  server_->Stop();
  EXPECT_EQ("", proxy.Get("/x"));  // refused now
  EXPECT_EQ(0, proxy.GetStatusCode());
  EXPECT_EQ(0, proxy.GetResponseCode());
}

TEST(BlHttpProxyTest, ClosedPortGivesNoResponse) {
  int port = http_test::ClosedPort();
  ASSERT_GT(port, 0);
  BlHttpProxy proxy("127.0.0.1", port, false);
  EXPECT_EQ("", proxy.Post("/x", "{}"));
  EXPECT_EQ(0, proxy.GetStatusCode());
  EXPECT_EQ(0, proxy.GetResponseCode());
}

TEST(BlHttpProxyTlsTest, TrustedOnlyThroughTheCaFile) {
  TestTempDir dir("bl_http_tls_");
  std::string cert, key;
  if (!MakeTlsPair(dir.path(), &cert, &key)) GTEST_SKIP() << "openssl is not available";
  std::string cert_file = dir.path() + "/tls.crt";
  for (const char* ip : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(ip);
    Server server(ip, [](const Request& r) { return Reply(200, "secure " + r.target); },
                  cert_file, dir.path() + "/tls.key");
    ASSERT_TRUE(server.Start());

    BlHttpProxy untrusted(ip, server.port(), true);
    EXPECT_EQ("", untrusted.Get("/a"));
    EXPECT_EQ(0, untrusted.GetResponseCode());
    EXPECT_EQ(0, untrusted.GetStatusCode());

    BlHttpProxy trusted(ip, server.port(), true);
    trusted.SetCaFile(cert_file);
    EXPECT_EQ("secure /a", trusted.Get("/a"));
    EXPECT_EQ(0, trusted.GetStatusCode());
    EXPECT_EQ(200, trusted.GetResponseCode());

    // The process-wide setting reaches objects built after it.
    BlHttpProxy::SetDefaultCaFile(cert_file);
    BlHttpProxy by_default(ip, server.port(), true);
    BlHttpProxy::SetDefaultCaFile("");
    EXPECT_EQ("secure /b", by_default.Get("/b"));

    // Plain HTTP against the TLS port gets no HTTP response.
    BlHttpProxy plain(ip, server.port(), false);
    plain.SetTimeOut(5);
    EXPECT_EQ("", plain.Get("/c"));
    EXPECT_EQ(0, plain.GetResponseCode());
  }

  // A certificate for another name fails the host check even when trusted.
  std::string other_dir = dir.path() + "/other";
  ASSERT_EQ(0, system(("mkdir -p '" + other_dir + "' && openssl req -x509 -newkey rsa:2048 "
                       "-nodes -days 2 -subj /CN=other.invalid -addext "
                       "subjectAltName=DNS:other.invalid -keyout '" + other_dir +
                       "/k.pem' -out '" + other_dir + "/c.pem' >/dev/null 2>&1").c_str()));
  Server wrong_name("127.0.0.1", [](const Request&) { return Reply(200, "x"); },
                    other_dir + "/c.pem", other_dir + "/k.pem");
  ASSERT_TRUE(wrong_name.Start());
  BlHttpProxy proxy("127.0.0.1", wrong_name.port(), true);
  proxy.SetCaFile(other_dir + "/c.pem");
  EXPECT_EQ("", proxy.Get("/"));
  EXPECT_EQ(0, proxy.GetResponseCode());
}

}  // namespace
