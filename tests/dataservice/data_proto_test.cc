// Pins the wire schema: deployed peers depend on every name, number, type
// and streaming kind, so any drift in data.proto must fail here.

#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "dataservice/data.grpc.pb.h"
#include "dataservice/data.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;

struct FieldRow {
  const char* name;
  int number;
  FieldDescriptor::Type type;
  const char* message_type;  // nullptr unless type is TYPE_MESSAGE
  bool repeated;
};

struct MessageRow {
  const char* name;
  std::vector<FieldRow> fields;  // in declared order
};

constexpr auto kInt32 = FieldDescriptor::TYPE_INT32;
constexpr auto kInt64 = FieldDescriptor::TYPE_INT64;
constexpr auto kString = FieldDescriptor::TYPE_STRING;
constexpr auto kBytes = FieldDescriptor::TYPE_BYTES;
constexpr auto kMessage = FieldDescriptor::TYPE_MESSAGE;

const std::vector<MessageRow>& ExpectedMessages() {
  static const std::vector<MessageRow> rows = {
      {"FpInfo",
       {{"len", 1, kInt32, nullptr, false},
        {"offset", 2, kInt64, nullptr, false},
        {"timestamp", 3, kInt64, nullptr, false},
        {"fingerprint", 4, kBytes, nullptr, false}}},
      {"FileInfo",
       {{"fname", 1, kString, nullptr, false},
        {"file_type", 2, kInt32, nullptr, false}}},
      {"DownloadFpInfo",
       {{"ctrl_code", 1, kInt32, nullptr, false},
        {"type", 2, kInt32, nullptr, false},
        {"fpinfo", 3, kMessage, "data.FpInfo", false},
        {"file_info", 4, kMessage, "data.FileInfo", false}}},
      {"DownloadData",
       {{"ctrl_code", 1, kInt32, nullptr, false},
        {"type", 2, kInt32, nullptr, false},
        {"fpinfo", 3, kMessage, "data.FpInfo", false},
        {"data", 4, kBytes, nullptr, false},
        {"flag", 5, kInt32, nullptr, false}}},
      {"UploadData",
       {{"ctrl_code", 1, kInt32, nullptr, false},
        {"file_info", 2, kMessage, "data.FileInfo", false},
        {"data", 3, kBytes, nullptr, false},
        {"flag", 4, kInt32, nullptr, false}}},
      {"CommonResult", {{"err_code", 1, kInt32, nullptr, false}}},
      {"FileSize", {{"size", 1, kInt64, nullptr, false}}},
      {"ScanDirRequest",
       {{"basic_dir", 1, kString, nullptr, false},
        {"scan_type", 2, kInt32, nullptr, false}}},
      {"ScanResultFileInfo",
       {{"object_name", 1, kString, nullptr, false},
        {"object_type", 2, kInt32, nullptr, false}}},
      {"ScanDirResult",
       {{"basic_dir", 1, kString, nullptr, false},
        {"error_code", 2, kInt32, nullptr, false},
        {"relative_object_list", 3, kMessage, "data.ScanResultFileInfo",
         true}}},
      {"CreateDirRequest",
       {{"basic_dir_path", 1, kString, nullptr, false},
        {"relative_dir_path", 2, kString, nullptr, false},
        {"create_mode", 3, kInt32, nullptr, false}}},
      {"BitmapInfo",
       {{"fname", 1, kString, nullptr, false},
        {"flag", 2, kInt32, nullptr, false},
        {"slice_size", 3, kInt32, nullptr, false},
        {"hex_bitmap", 4, kBytes, nullptr, false}}},
      {"RandomData",
       {{"fname", 1, kString, nullptr, false},
        {"flag", 2, kInt32, nullptr, false},
        {"offset", 4, kInt64, nullptr, false},
        {"data", 3, kBytes, nullptr, false}}},
      {"pErrorInfo",
       {{"err_code", 1, kInt32, nullptr, false},
        {"err_desc", 2, kString, nullptr, false}}},
      {"pDirChild",
       {{"fname", 1, kString, nullptr, false},
        {"mode", 2, kInt32, nullptr, false}}},
      {"pDirChildren",
       {{"children", 1, kMessage, "data.pDirChild", true},
        {"error", 2, kMessage, "data.pErrorInfo", false}}},
      {"pSystemReq", {{"cmd", 1, kString, nullptr, false}}},
      {"pSystemResp",
       {{"result", 1, kString, nullptr, false},
        {"error", 2, kMessage, "data.pErrorInfo", false}}},
      {"pReadAllResp",
       {{"data", 1, kBytes, nullptr, false},
        {"error", 2, kMessage, "data.pErrorInfo", false}}},
  };
  return rows;
}

struct MethodRow {
  const char* name;
  const char* input;
  const char* output;
  bool client_streaming;
  bool server_streaming;
};

const std::vector<MethodRow>& ExpectedMethods() {
  static const std::vector<MethodRow> rows = {
      {"DownLoad", "data.DownloadFpInfo", "data.DownloadData", true, true},
      {"Upload", "data.UploadData", "data.CommonResult", true, false},
      {"ScanDir", "data.ScanDirRequest", "data.ScanDirResult", false, false},
      {"CreateDir", "data.CreateDirRequest", "data.CommonResult", false,
       false},
      {"QueryFileSize", "data.FileInfo", "data.FileSize", false, false},
      {"BitMapDownLoad", "data.BitmapInfo", "data.RandomData", true, true},
      {"RandomUpload", "data.RandomData", "data.CommonResult", true, false},
      {"gGetChildren", "data.FileInfo", "data.pDirChildren", false, false},
      {"gSystem", "data.pSystemReq", "data.pSystemResp", false, false},
      {"gReadAll", "data.FileInfo", "data.pReadAllResp", false, false},
  };
  return rows;
}

const FileDescriptor* SchemaFile() {
  return data::FpInfo::descriptor()->file();
}

TEST(DataProtoTest, FileHoldsExactlyTheDeclaredTypes) {
  const FileDescriptor* file = SchemaFile();
  EXPECT_EQ("data.proto", file->name());
  EXPECT_EQ("data", file->package());
  EXPECT_EQ(FileDescriptor::SYNTAX_PROTO3, file->syntax());
  EXPECT_EQ(0, file->dependency_count());
  EXPECT_EQ(0, file->enum_type_count());
  EXPECT_EQ(1, file->service_count());

  const auto& expected = ExpectedMessages();
  ASSERT_EQ(static_cast<int>(expected.size()), file->message_type_count());
  for (int i = 0; i < file->message_type_count(); ++i) {
    EXPECT_EQ(expected[i].name, file->message_type(i)->name())
        << "message #" << i;
  }
}

TEST(DataProtoTest, EveryFieldMatchesNameNumberTypeAndLabel) {
  const FileDescriptor* file = SchemaFile();
  for (const MessageRow& msg : ExpectedMessages()) {
    SCOPED_TRACE(msg.name);
    const Descriptor* d = file->FindMessageTypeByName(msg.name);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(0, d->nested_type_count());
    EXPECT_EQ(0, d->enum_type_count());
    EXPECT_EQ(0, d->oneof_decl_count());
    ASSERT_EQ(static_cast<int>(msg.fields.size()), d->field_count());
    for (int i = 0; i < d->field_count(); ++i) {
      const FieldRow& want = msg.fields[i];
      const FieldDescriptor* f = d->field(i);
      SCOPED_TRACE(want.name);
      EXPECT_EQ(want.name, f->name());
      EXPECT_EQ(want.number, f->number());
      EXPECT_EQ(want.type, f->type());
      EXPECT_EQ(want.repeated, f->is_repeated());
      if (want.message_type != nullptr) {
        ASSERT_NE(nullptr, f->message_type());
        EXPECT_EQ(want.message_type, f->message_type()->full_name());
        // Singular message fields keep presence; lists have none.
        EXPECT_EQ(!want.repeated, f->has_presence());
      } else {
        // Scalars use implicit presence: zero and empty are not sent.
        EXPECT_FALSE(f->has_presence());
      }
    }
  }
}

TEST(DataProtoTest, ServiceMethodsKeepNamesTypesAndStreamingKinds) {
  const ServiceDescriptor* svc = SchemaFile()->service(0);
  EXPECT_EQ("data.DataService", svc->full_name());
  EXPECT_STREQ("data.DataService", data::DataService::service_full_name());

  const auto& expected = ExpectedMethods();
  ASSERT_EQ(static_cast<int>(expected.size()), svc->method_count());
  for (int i = 0; i < svc->method_count(); ++i) {
    const MethodRow& want = expected[i];
    const MethodDescriptor* m = svc->method(i);
    SCOPED_TRACE(want.name);
    EXPECT_EQ(want.name, m->name());
    EXPECT_EQ(std::string("data.DataService.") + want.name, m->full_name());
    EXPECT_EQ(want.input, m->input_type()->full_name());
    EXPECT_EQ(want.output, m->output_type()->full_name());
    EXPECT_EQ(want.client_streaming, m->client_streaming());
    EXPECT_EQ(want.server_streaming, m->server_streaming());
  }
}

TEST(DataProtoTest, RandomDataCarriesOffsetAsFieldFourAndDataAsThree) {
  data::RandomData msg;
  msg.set_offset(5);
  msg.set_data("x");
  // Tag bytes: field 3 length-delimited (0x1a), field 4 varint (0x20).
  const std::string want = std::string("\x1a\x01x\x20\x05", 5);
  EXPECT_EQ(want, msg.SerializeAsString());

  data::RandomData back;
  ASSERT_TRUE(back.ParseFromString(want));
  EXPECT_EQ(5, back.offset());
  EXPECT_EQ("x", back.data());
}

TEST(DataProtoTest, UnsetFieldsAreNotSentAndReadAsZero) {
  data::DownloadData sent;
  sent.set_type(1);
  data::DownloadData got;
  ASSERT_TRUE(got.ParseFromString(sent.SerializeAsString()));
  EXPECT_EQ(0, got.ctrl_code());
  EXPECT_EQ(1, got.type());
  EXPECT_FALSE(got.has_fpinfo());
  EXPECT_EQ(0, got.fpinfo().len());
  EXPECT_TRUE(data::BitmapInfo().SerializeAsString().empty());
}

}  // namespace
