// Table-driven checks shared by the daemon client tests: one row per
// operation gives the call, the request it must send, a reply, the result
// for that reply, and the result of a failure. The same rows check the
// request shapes, "no daemon", and hostile replies to reading operations.
#ifndef TREMLOW_TESTS_CONTROLPLANE_PROXY_TABLE_H_
#define TREMLOW_TESTS_CONTROLPLANE_PROXY_TABLE_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controlplane/proxy_fixture.h"
#include "support/daemon_double.h"

namespace proxy_test {

template <typename Client>
struct Op {
  const char* name;
  std::function<std::string(Client&)> call;
  const char* method;
  const char* path;
  std::map<std::string, std::string> query;
  // nullptr: no body; "raw:" + text: exactly text; otherwise JSON compared
  // by value, a top-level "<any>" matching whatever string was sent.
  const char* body;
  const char* reply;
  const char* want;
  const char* fail;
  // Hostile replies must give fail: kAny (every hostile reply), or those of
  // the reply's shape (kList, kArray, kObject); kNone for pass-through.
  int reads;
};

enum HostileKind { kNone = 0, kAny = 1, kList = 2, kArray = 3, kObject = 4 };

inline std::string B(bool v) { return v ? "true" : "false"; }

inline std::string Joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : ",") + s;
  return out;
}

inline std::vector<std::string> AllHostileReplies();

// Replies of other shapes than operations of a kind read.
inline std::vector<std::string> HostileReplies(int kind) {
  const std::vector<std::string> common = {
      "{", std::string(3000, '['), "{\"error\":5}", "{\"error\":{\"code\":\"x\"}}",
      "\"text\"", "5"};
  std::vector<std::string> out = common;
  std::vector<std::string> more;
  if (kind == kList) {
    more = {"[]", "{\"total\":1,\"rows\":5}", "{\"total\":1,\"rows\":[5]}",
            "{\"total\":1,\"rows\":[{\"uuid\":{},\"size\":\"9\","
            "\"extended_attrs\":{\"bound_host\":{\"host_id\":{}}}}]}"};
  } else if (kind == kArray) {
    more = {"{}", "[5,6]",
            "[{\"pool_id\":{},\"lun_id\":[],\"id\":{},\"uri\":{},\"dir\":[],"
            "\"total_size\":\"a\"}]"};
  } else if (kind == kObject) {
    more = {"[]", "{\"lun_id\":{},\"snapshot_id\":[],\"lun_num\":1e20}",
            "{\"lun_id\":[1],\"snapshot_id\":{},\"lun_num\":\"3\"}"};
  } else {
    return AllHostileReplies();
  }
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// Replies of other shapes than any list or object operation reads.
inline std::vector<std::string> AllHostileReplies() {
  return {
      "{",
      "[]",
      "\"text\"",
      "{\"total\":\"1\",\"rows\":[]}",
      "{\"total\":1e400,\"rows\":[{}]}",
      "{\"total\":1,\"rows\":5}",
      "{\"total\":1,\"rows\":[5]}",
      "{\"total\":1,\"rows\":[{\"uuid\":{},\"name\":[],\"host\":{},"
      "\"modules\":7,\"extended_attrs\":9,\"network_id\":\"n\","
      "\"storages\":{},\"instances\":3,\"external_addresses\":1,"
      "\"source_uuid\":[],\"pool_uuid\":{},\"url\":[]}]}",
      "{\"error\":5}",
      "{\"error\":{\"code\":\"x\"}}",
      std::string(3000, '['),
      "[{\"uri\":{},\"dir\":[]}]",
      "[5,6]",
      "{\"lun_id\":{},\"snapshot_id\":[],\"lun_num\":1e20,\"result\":{}}",
      "[{\"pool_id\":{},\"lun_id\":[],\"id\":{},\"total_size\":\"a\"}]",
      "{\"host\":[1]}",
  };
}

inline void ExpectBody(const std::string& sent, const char* want) {
  if (want == nullptr) {
    EXPECT_EQ(sent, "");
    return;
  }
  const std::string w = want;
  if (w.compare(0, 4, "raw:") == 0) {
    EXPECT_EQ(sent, w.substr(4));
    return;
  }
  Json::Value expected, got;
  Json::Reader().parse(w, expected);
  if (!Json::Reader().parse(sent, got)) {
    ADD_FAILURE() << "body is not JSON: " << sent;
    return;
  }
  if (expected.isObject()) {
    for (const std::string& k : expected.getMemberNames()) {
      if (expected[k] == "<any>" && got.isObject() && got[k].isString())
        expected[k] = got[k];
    }
  }
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  EXPECT_EQ(Json::writeString(b, got), Json::writeString(b, expected));
  // Bodies the clients build are jsoncpp's styled text.
  EXPECT_EQ(sent, got.toStyledString());
}

template <typename Client>
void CheckShapes(daemon_double::DaemonDouble& d,
                 const std::vector<Op<Client>>& ops) {
  for (const Op<Client>& op : ops) {
    SCOPED_TRACE(op.name);
    d.ClearRoutes();
    d.ClearLog();
    d.Route(op.method, op.path, daemon_double::JsonReply(op.reply));
    Client c("");
    EXPECT_EQ(op.call(c), op.want);
    const auto calls = d.Calls();
    ASSERT_FALSE(calls.empty());
    const daemon_double::Request& r = calls.back();
    EXPECT_EQ(r.method, op.method);
    EXPECT_EQ(r.path, op.path);
    EXPECT_EQ(r.query, op.query);
    ExpectBody(r.body, op.body);
  }
}

template <typename Client>
void CheckNoDaemon(const std::vector<Op<Client>>& ops) {
  for (const Op<Client>& op : ops) {
    SCOPED_TRACE(op.name);
    Client c("");
    EXPECT_EQ(op.call(c), op.fail);
  }
}

template <typename Client>
void CheckHostile(daemon_double::DaemonDouble& d,
                  const std::vector<Op<Client>>& ops) {
  for (const Op<Client>& op : ops) {
    if (!op.reads) continue;
    for (const std::string& reply : HostileReplies(op.reads)) {
      SCOPED_TRACE(std::string(op.name) + " <- " + reply.substr(0, 80));
      d.ClearRoutes();
      d.Route(op.method, op.path, daemon_double::JsonReply(reply));
      Client c("");
      EXPECT_EQ(op.call(c), op.fail);
    }
  }
}

}  // namespace proxy_test

#endif  // TREMLOW_TESTS_CONTROLPLANE_PROXY_TABLE_H_
