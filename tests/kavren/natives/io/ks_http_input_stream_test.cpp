// "HttpInputStream" over an HTTP file whose exchange is scripted here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "../natives_test_support.h"
#include "kavren/ks_native_object.h"
#include "kavren/natives/io/ks_streams.h"
#include "system/s_http_file.h"

namespace {

using natives_test::NativesMachineTest;

// Records what the binding hands over; answers the queries from fields.
class ScriptedExchange : public MSystem::SHttpFileInterface {
 public:
  std::u16string url, verb, headers;
  std::string sent;
  int32_t sends = 0;
  std::string body = "hello";
  size_t offset = 0;
  bool dated = true;

  int32_t SetRequest(const char16_t* u, const char16_t* v) override {
    url = u;
    verb = v;
    return 0;
  }
  int32_t SetSendData(const void* bytes, int32_t count) override {
    ++sends;
    sent.assign(static_cast<const char*>(bytes ? bytes : ""), bytes ? size_t(count) : 0);
    return 0;
  }
  int32_t AddHeader(const char16_t* line) override {
    headers += line;
    return 0;
  }
  MSystem::SFileInterface* Duplicate() override { return nullptr; }
  int32_t Connect(uint32_t) override { return 0; }
  int32_t SendRequest() override { return 0; }
  int32_t QueryStatusCode(int32_t& status) override {
    status = 200;
    return 0;
  }
  int32_t QueryContentType(MSystem::SString& type) override {
    type = u"text/plain";
    return 0;
  }
  int32_t QueryContentDate(MSystem::SDateTime& date) override {
    if (!dated) return 1;
    date = MSystem::SDateTime{};
    date.year = 2024;
    date.month = 5;
    date.day = 6;
    return 0;
  }
  uint32_t Read(void* buffer, uint32_t bytes) override {
    const size_t n = std::min<size_t>(bytes, body.size() - offset);
    body.copy(static_cast<char*>(buffer), n, offset);
    offset += n;
    return uint32_t(n);
  }
};

class HttpInputStreamTest : public NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x01 | 0x02; }
  void SetUp() override {
    NativesMachineTest::SetUp();
    exchange = new ScriptedExchange;
    auto* stream = new Kavren::KSNativeObject(nullptr, vm->FindClass(u"HttpInputStream"));
    stream->SetNativeObject(Kavren::AsEngineObject(new MSystem::SHttpFile(exchange)));
    ctx->ReleaseObject(vm->CreateMember(ctx, u"h", stream));
  }
  ScriptedExchange* exchange = nullptr;
};

TEST_F(HttpInputStreamTest, RequestMembersForwardTheirArguments) {
  EXPECT_EQ(Run(u"return \"\" + h.setRequest(\"http://x/a\") + h.addHeader(\"A: b\") + h.connect() + "
                u"h.sendRequest() + h.queryStatusCode() + h.queryContentType();"),
            u"truetruetruetrue200text/plain");
  EXPECT_EQ(exchange->url, u"http://x/a");
  EXPECT_EQ(exchange->verb, u"GET");
  EXPECT_EQ(exchange->headers, u"A: b");
  EXPECT_EQ(Run(u"var b = new byte[5]; var n = h.read(b); return \"\" + n + b[0] + h.read();"), u"5104-1");
  EXPECT_EQ(Run(u"var d = h.queryContentDate(); return \"\" + d.getYear() + d.getMonth();"), u"1244");
  exchange->dated = false;
  EXPECT_EQ(Run(u"return h.queryContentDate();"), u"!HTTP コンテンツ日付を取得できません");
  EXPECT_EQ(Run(u"return h.queryContentLastModified();"), u"!HTTP コンテンツ更新日時を取得できません");
  EXPECT_EQ(Run(u"return h.queryContentLength();"), u"!HTTP コンテンツ長を取得できません");
  EXPECT_EQ(Run(u"return h.readLine();"), u"!readLine の this が InputStream ではありません");
}

// A count beyond the buffer sends nothing; -1 stops at the first zero
// byte inside the buffer and never scans past it.
TEST_F(HttpInputStreamTest, SendCountsStayInsideTheBuffer) {
  const struct {
    const char16_t* script;
    const char16_t* result;
    const char* sent;
    int32_t sends;
    size_t bytes;
  } cases[] = {
      {u"ArrayBuffer a = new ArrayBuffer(10); Uint8Pointer p = new Uint8Pointer(1); p = a; "
       "return h.setSendData(p, 100);", u"false", "", 0, 0},
      {u"ArrayBuffer a = new ArrayBuffer(4); Uint8Pointer p = new Uint8Pointer(1); p = a; p[0] = 65; p[1] = 66; "
       "return h.setSendData(p);",
       u"true", "AB", 1, 2},
      {u"ArrayBuffer a = new ArrayBuffer(3); Uint8Pointer p = new Uint8Pointer(1); p = a; p[0] = 65; p[1] = 66; "
       "p[2] = 67; return h.setSendData(p, -1);",
       u"true", "ABC", 1, 3},
      {u"ArrayBuffer a = new ArrayBuffer(3); Uint8Pointer p = new Uint8Pointer(1); p = a; "
       "return h.setSendData(p, -7);", u"false", "", 0, 0},
      {u"ArrayBuffer a = new ArrayBuffer(3); Uint8Pointer p = new Uint8Pointer(1); p = a; p[0] = 90; "
       "return h.setSendData(p, 2);", u"true", "Z", 1, 2},
  };
  for (const auto& c : cases) {
    exchange->sent.clear();
    exchange->sends = 0;
    EXPECT_EQ(Run(c.script), c.result) << std::u16string(c.script).size();
    EXPECT_EQ(exchange->sends, c.sends);
    if (c.sends) {
      EXPECT_EQ(exchange->sent.substr(0, std::string(c.sent).size()), c.sent);
      EXPECT_EQ(exchange->sent.size(), c.bytes);
    }
  }
  EXPECT_EQ(Run(u"var o = new Object(); o.f = h.connect; return o.f();"), u"!this が HttpInputStream ではありません");
}

}  // namespace
