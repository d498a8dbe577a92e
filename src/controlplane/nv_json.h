// Type-checked reading of the daemons' JSON replies, and the styled text of
// request bodies.
//
// A reply of another shape than an operation reads must fail that operation,
// never throw or end the process. NvJsonReader reads members leniently where
// a member is missing (an empty text, 0, false, an empty list) and marks the
// whole read failed at the first value of another type or out of range of
// the type read; the caller checks ok() once after reading.
//
// Thread-safety: a reader belongs to one thread.
#ifndef TREMLOW_CONTROLPLANE_NV_JSON_H_
#define TREMLOW_CONTROLPLANE_NV_JSON_H_

#include <json/json.h>

#include <cstdint>
#include <string>

// Parses text with the default reader settings (any value as the root);
// false for text that is not JSON, never an exception.
bool NvParseJson(const std::string& text, Json::Value* root);

// jsoncpp's styled text of value.
std::string NvStyled(const Json::Value& value);

// For a parsed reply: true with *code when root is an object with "error";
// *code is then its "code" (missing reads 0), and readable is false when
// the envelope has another shape (counted as an error by the callers).
bool NvErrorEnvelope(const Json::Value& root, int64_t* code, bool* readable);

class NvJsonReader {
 public:
  bool ok() const { return _ok; }
  void Fail() { _ok = false; }

  // value must be an object (or null: every member missing). key missing:
  // the null value. Otherwise the member itself.
  const Json::Value& Member(const Json::Value& value, const char* key);
  // The member as an object, array or either; missing gives null, another
  // type fails.
  const Json::Value& Object(const Json::Value& value, const char* key);
  const Json::Value& Array(const Json::Value& value, const char* key);
  // value itself must be an array (null counts as empty).
  const Json::Value& AsArray(const Json::Value& value);
  const Json::Value& AsObject(const Json::Value& value);

  // A string as it is, a number or a boolean as its JSON text; missing
  // gives ""; an object or an array fails.
  std::string Text(const Json::Value& value, const char* key);
  std::string AsText(const Json::Value& value);
  // An integral number in range (a real is cut toward zero when in range);
  // missing gives 0; anything else fails.
  int Int(const Json::Value& value, const char* key);
  int64_t Int64(const Json::Value& value, const char* key);
  uint64_t UInt64(const Json::Value& value, const char* key);
  // Any finite number; missing gives 0.
  double Double(const Json::Value& value, const char* key);
  // A boolean; missing gives false; anything else fails.
  bool Bool(const Json::Value& value, const char* key);

 private:
  bool _ok = true;
};

#endif  // TREMLOW_CONTROLPLANE_NV_JSON_H_
