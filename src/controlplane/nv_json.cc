#include "controlplane/nv_json.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>

bool NvParseJson(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errs;
  Json::Value value;
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errs))
      return false;
  } catch (const std::exception&) {
    // Nesting beyond the reader's limit throws.
    return false;
  }
  root->swap(value);
  return true;
}

bool NvErrorEnvelope(const Json::Value& root, int64_t* code, bool* readable) {
  *code = 0;
  *readable = true;
  if (!root.isObject() || !root.isMember("error")) return false;
  NvJsonReader r;
  *code = r.Int64(root["error"], "code");
  *readable = r.ok();
  return true;
}

std::string NvStyled(const Json::Value& value) { return value.toStyledString(); }

namespace {

const Json::Value& Null() {
  static const Json::Value* null_value = new Json::Value();
  return *null_value;
}

// The number as an integer of [lo, hi]; reals cut toward zero.
template <typename T>
bool ToInt(const Json::Value& v, T* out) {
  if (v.isNull()) {
    *out = 0;
    return true;
  }
  if (!v.isNumeric() || v.isBool()) return false;
  if (v.isInt64()) {
    const int64_t n = v.asInt64();
    if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        (n > 0 && static_cast<uint64_t>(n) >
                      static_cast<uint64_t>(std::numeric_limits<T>::max())))
      return false;
    *out = static_cast<T>(n);
    return true;
  }
  if (v.isUInt64()) {
    const uint64_t n = v.asUInt64();
    if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) return false;
    *out = static_cast<T>(n);
    return true;
  }
  const double d = std::trunc(v.asDouble());
  // Doubles just below 2^63 / 2^64 still round up to the bound: keep strictly
  // below it.
  if (!std::isfinite(d) ||
      d < static_cast<double>(std::numeric_limits<T>::min()) ||
      d >= static_cast<double>(std::numeric_limits<T>::max()))
    return false;
  *out = static_cast<T>(d);
  return true;
}

}  // namespace

const Json::Value& NvJsonReader::Member(const Json::Value& value,
                                        const char* key) {
  if (value.isNull()) return Null();
  if (!value.isObject()) {
    _ok = false;
    return Null();
  }
  const Json::Value* m = value.find(key, key + strlen(key));
  return m == nullptr ? Null() : *m;
}

const Json::Value& NvJsonReader::Object(const Json::Value& value,
                                        const char* key) {
  return AsObject(Member(value, key));
}

const Json::Value& NvJsonReader::Array(const Json::Value& value,
                                       const char* key) {
  return AsArray(Member(value, key));
}

const Json::Value& NvJsonReader::AsArray(const Json::Value& value) {
  if (value.isNull() || value.isArray()) return value;
  _ok = false;
  return Null();
}

const Json::Value& NvJsonReader::AsObject(const Json::Value& value) {
  if (value.isNull() || value.isObject()) return value;
  _ok = false;
  return Null();
}

std::string NvJsonReader::AsText(const Json::Value& v) {
  if (v.isNull()) return std::string();
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "true" : "false";
  if (v.isNumeric()) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
  }
  _ok = false;
  return std::string();
}

std::string NvJsonReader::Text(const Json::Value& value, const char* key) {
  return AsText(Member(value, key));
}

int NvJsonReader::Int(const Json::Value& value, const char* key) {
  int out = 0;
  if (!ToInt(Member(value, key), &out)) _ok = false;
  return out;
}

int64_t NvJsonReader::Int64(const Json::Value& value, const char* key) {
  int64_t out = 0;
  if (!ToInt(Member(value, key), &out)) _ok = false;
  return out;
}

uint64_t NvJsonReader::UInt64(const Json::Value& value, const char* key) {
  uint64_t out = 0;
  if (!ToInt(Member(value, key), &out)) _ok = false;
  return out;
}

double NvJsonReader::Double(const Json::Value& value, const char* key) {
  const Json::Value& v = Member(value, key);
  if (v.isNull()) return 0;
  if (!v.isNumeric() || v.isBool() || !std::isfinite(v.asDouble())) {
    _ok = false;
    return 0;
  }
  return v.asDouble();
}

bool NvJsonReader::Bool(const Json::Value& value, const char* key) {
  const Json::Value& v = Member(value, key);
  if (v.isNull()) return false;
  if (!v.isBool()) {
    _ok = false;
    return false;
  }
  return v.asBool();
}
