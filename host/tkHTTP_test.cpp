/*
 * Drives TtkHTTP against the servers of HttpFixture and compares what comes back: the echo of the
 * request, the response stream and properties, the Exception text and the progress events. Most
 * tests walk a table whose rows each get a fresh client and stream, so headers or limits set for
 * one row cannot reach the next. A URL is built by Local from a server name and a path, and the
 * path's query tells the server how to answer. Expected failure texts are put together with Hint,
 * which looks the server's port up in the same fixture. EncodeUrl is tested at the end without any
 * server.
 */
#include "host/tkHTTP.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>

#include "platform/registry/Registry.h"
#include "platform/text/CodePage.h"
#include "platform/ui/HeadlessDesktop.h"
#include "tests/HttpFixture.h"
#include "tests/TestSupport.h"

using tulka::com::ComPtr;

namespace {

// Keeps every text said and every move of the second bar, in order.
class RecordingProgressor : public TtkAbstractDualProgressor {
 public:
  // Texts alone, so that a test can compare the whole sequence of messages without the bar moves
  // between them.
  std::vector<std::string> texts;
  std::vector<std::string> events;  // texts and bar moves together
  // Records first and then passes the call on, because the tests also read the base's own state
  // (GetMax2, GetPosition2, GetActive) after the transfer.
  void SetText(const std::string& S) override {
    texts.push_back(S);
    events.push_back(S);
    TtkAbstractDualProgressor::SetText(S);
  }
  // The event holds the argument as the client passed it, before the base sees it: for an unknown
  // size it reads "max2 -1" while GetMax2 returns 1 afterwards.
  void SetMax2(int32_t V) override {
    events.push_back("max2 " + std::to_string(V));
    TtkAbstractDualProgressor::SetMax2(V);
  }
  void SetPosition2(int32_t V) override {
    events.push_back("pos2 " + std::to_string(V));
    TtkAbstractDualProgressor::SetPosition2(V);
  }
};

// Bytes `from` up to but not including `to` of a fixed sequence. The value depends on the absolute
// index, so Pattern(400, 1000) is exactly the tail of Pattern(0, 1000) and starts with 400 % 251 =
// 149. The period of 251 does not divide a power of two, so a lost or repeated 4096-byte block
// shifts the values and shows.
std::string Pattern(size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) s += static_cast<char>(i % 251);
  return s;
}

std::string Text(const TMemoryStream& s) { return std::string(s.Bytes().begin(), s.Bytes().end()); }

// The loop variable is unsigned on purpose: for a byte above 0x7F a signed char would give a
// negative index into `digits`.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

// Every byte but letters and digits as %XX, for query words.
std::string Percent(std::string_view bytes) {
  // Unsigned again, since isalnum is undefined for negative values. Each other byte becomes "%"
  // and two lower-case digits, so "数" in UTF-8 gives "%e6%95%b0", and code page bytes can travel
  // in a query just as well.
  std::string out;
  for (unsigned char c : bytes) out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : "%" + Hex(std::string(1, static_cast<char>(c)));
  return out;
}

// The header lines the echo path reports, "header Name: value".
bool Saw(const std::string& echo, const std::string& line) { return echo.find("\n" + line + "\n") != echo.npos; }

class HttpTest : public ::testing::Test {
 public:
  // Runs before each test body, so every test starts with a desktop of its own; setDesktop takes
  // over the ownership.
  void SetUp() override {
    tulka::ui::setDesktop(std::make_unique<tulka::ui::HeadlessDesktop>());
  }
  // Public because the timer callback of the re-entry test calls it through a plain HttpTest
  // pointer, which protected access would not allow.
  std::string Local(const std::string& server, const std::string& path) { return fixture_.Url(server, path); }
  // The ending of failures that point at the server or the connection. The tables expect messages
  // about a missing document, a jsonmessage, the size limit or a bad request header without it.
  std::string Hint(const std::string& server) {
    return "，请检查远程服务器127.0.0.1端口" + std::to_string(fixture_.Port(server)) + "是否正常运行";
  }
  // The message a failed GET raises; "" when it succeeded.
  std::string GetFails(TtkHTTP& http, const std::string& url, TMemoryStream& out) {
    // Catches Exception alone; anything else thrown leaves the helper and fails the test. `out`
    // keeps whatever was written before the failure, which the callers check as well.
    try {
      http.Get(url, out);
    } catch (const Exception& e) {
      return e.message();
    }
    return {};
  }

  // Members of the test object, which googletest builds anew for each test and before its body
  // runs. The registry is therefore in place before any client's constructor reads its settings.
  HttpFixture fixture_;
  tulka::test::TempRegistry registry_{"httpreg"};
};

TEST_F(HttpTest, RequestsReachTheServerWithTheirHeadersAndBody) {
  // Code page bytes followed by 300 plain ones. The echo gives the body in hex, so a conversion to
  // UTF-8 on the way would change both the digits and the expected Content-Length.
  const std::string body = tulka::text::toCodePage("{\"单号\":\"A1\"}") + std::string(300, 'x');
  struct Case {
    const char* name;
    std::function<void(TtkHTTP&, TMemoryStream&)> run;
    std::vector<std::string> seen, unseen;  // lines the echo must and must not hold
  } cases[] = {
      {"plain GET",
       [&](TtkHTTP& h, TMemoryStream& out) { h.Get(Local("http", "/echo"), out); },
       {"method GET", "body "},
       {"header Range: bytes=0-", "header Content-Type: application/x-www-form-urlencoded"}},
      {"GET with a range start",
       [&](TtkHTTP& h, TMemoryStream& out) { h.Get(Local("http", "/echo"), out, 100); },
       {"method GET", "header Range: bytes=100-"},
       {}},
      {"POST of the detail request",
       [&](TtkHTTP& h, TMemoryStream& out) {
         h.Request.ContentType = "application/json";
         h.Request.ContentEncoding = "gb2312";
         h.Request.CustomHeaders.SetValue("X-JSONFormat", "true");
         h.Request.CustomHeaders.SetValue("Cookie", "sid=7; user=王");
         TMemoryStream source(std::vector<uint8_t>(body.begin(), body.end()));
         source.SetPosition(5);  // the whole stream goes, wherever it stood
         h.Post(Local("http", "/echo"), source, out);
       },
       {"method POST", "header Content-Type: application/json", "header Content-Encoding: gb2312",
        "header X-JSONFormat: true", "header Content-Length: " + std::to_string(body.size()),
        "body " + Hex(body)},
       {"header Expect: 100-continue"}},
      {"POST without a content type",
       [&](TtkHTTP& h, TMemoryStream& out) {
         // libcurl gives a POST without a type the form type by itself; this row requires that
         // header to stay away. The bytes 'a' and 'b' are 0x61 and 0x62, hence "body 6162".
         TMemoryStream source(std::vector<uint8_t>{'a', 'b'});
         h.Post(Local("http", "/echo"), source, out);
       },
       {"method POST", "body 6162"},
       {"header Content-Type: application/x-www-form-urlencoded"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TtkHTTP http;
    TMemoryStream out;
    c.run(http, out);
    // The added line break lets the first line of the echo be found by the same "\n" + line search
    // as the later ones.
    std::string echo = "\n" + Text(out);
    EXPECT_EQ(http.Response.ResponseCode, 200);
    // A prefix match, unlike Saw: no line break is required after the text. That is why "body " in
    // the plain GET row accepts a body line whatever follows.
    for (const std::string& line : c.seen) EXPECT_NE(echo.find("\n" + line), echo.npos) << line << echo;
    for (const std::string& line : c.unseen) EXPECT_EQ(echo.find("\n" + line), echo.npos) << line << echo;
  }
  // The cookie's bytes go out as given (the echo shows them as Latin-1 text).
  TtkHTTP http;
  TMemoryStream out;
  http.Request.CustomHeaders.SetValue("Cookie", "sid=7");
  http.Request.CustomHeaders.SetValue("cookie", "sid=8");  // one header, replaced
  http.Get(Local("http", "/echo"), out);
  EXPECT_TRUE(Saw("\n" + Text(out), "header Cookie: sid=8")) << Text(out);
}

TEST_F(HttpTest, BodiesArriveAsSentWithTheirTypeAndCharset) {
  const std::string text = "数据：单价12元";
  const std::string t = Percent(text);
  struct Case {
    std::string path;
    // What the client must hand back. The body is compared byte for byte, so the gbk row expects
    // code page bytes and not UTF-8. The charset is everything after the first "=" of the type:
    // "application/json; charset=utf-8; q=1" gives "utf-8; q=1".
    std::string body, contentType, charset;
    int64_t rangeStart = 0;
    // 200 unless the row asks for a range; the one starting at byte 400 expects 206 and the
    // remaining 600 bytes.
    int code = 200;
  } cases[] = {
      {"/text?charset=utf-8&ctype=application/json;%20charset=utf-8&t=" + t, text,
       "application/json; charset=utf-8", "utf-8"},
      {"/text?charset=gbk&ctype=application/json;%20charset=gbk&t=" + t, tulka::text::toCodePage(text),
       "application/json; charset=gbk", "gbk"},
      {"/text?charset=utf-8&ctype=application/json;%20charset=utf-8;%20q=1&t=x", "x",
       "application/json; charset=utf-8; q=1", "utf-8; q=1"},
      {"/text?charset=utf-8&ctype=application/json&cenc=UTF-8&t=x", "x", "application/json", "UTF-8"},
      {"/text?charset=utf-8&ctype=text/plain&t=", "", "text/plain", ""},
      {"/bytes/1000", Pattern(0, 1000), "application/octet-stream", ""},
      {"/bytes/1000", Pattern(400, 1000), "application/octet-stream", "", 400, 206},
      {"/bytes/70000?chunked=1&pieces=7", Pattern(0, 70000), "application/octet-stream", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TtkHTTP http;
    TMemoryStream out;
    http.Get(Local("http", c.path), out, c.rangeStart);
    EXPECT_EQ(Text(out), c.body);
    EXPECT_EQ(http.Response.ResponseCode, c.code);
    EXPECT_EQ(http.Response.ContentType(), c.contentType);
    EXPECT_EQ(http.Response.Charset(), c.charset);
  }

  // A picture comes as its bytes: a PNG signature and the end chunk.
  TtkHTTP http;
  TMemoryStream out;
  out.Write("kept", 4);  // written on from the stream's position
  http.Get(Local("http", "/image.png"), out);
  std::string png = Text(out);
  EXPECT_EQ(http.Response.ContentType(), "image/png");
  // Must stop the test when it fails: with fewer than 8 bytes, size() - 8 below would wrap around
  // and substr would throw.
  ASSERT_GT(png.size(), 20u);
  // Four bytes of "kept" and the eight of the PNG signature make the 12.
  EXPECT_EQ(png.substr(0, 12), "kept\x89PNG\r\n\x1a\n");
  // The closing chunk carries no data, so its type name is followed by a 4-byte checksum alone and
  // starts 8 bytes before the end.
  EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

TEST_F(HttpTest, FailuresNameTheOperationAndTheCause) {
  const std::string percentGbk = Percent(tulka::text::toCodePage("数据不存在"));
  struct Case {
    const char* name;
    std::string url;
    // The exact text, or "" where the wording is left open. Time-outs are cut to 700 ms, which the
    // message shows as 0.7秒, well before the 10-second stalls end. The row closing after 0.2
    // seconds keeps the default time-out, so it meets the close and not the time-out.
    std::string message;
    std::function<void(TtkHTTP&)> setup = nullptr;
    // What the stream holds after the failure; error answers write their body too. With a limit of
    // 150 and ten pieces of 100, the first piece fits and the second would make 200, so 100 bytes
    // remain. When the length is announced, the request fails before anything is written.
    std::string partialBody = "";
  } cases[] = {
      {"refused", Local("refused", "/"), "接收失败，连接被拒绝" + Hint("refused")},
      {"not found", Local("http", "/status/404"), "接收失败，文件不存在", nullptr, "error body"},
      {"jsonmessage in UTF-8", Local("http", "/status/500?jsonmessage=%E6%95%B0%E6%8D%AE%E4%B8%8D%E5%AD%98%E5%9C%A8"),
       "接收失败，服务器返回错误：数据不存在", nullptr, "error body"},
      {"jsonmessage in the code page", Local("http", "/status/500?jsonmessage=" + percentGbk),
       "接收失败，服务器返回错误：数据不存在", nullptr, "error body"},
      {"jsonmessage before not found", Local("http", "/status/404?jsonmessage=gone"), "接收失败，服务器返回错误：gone", nullptr, "error body"},
      {"blank jsonmessage", Local("http", "/status/500?jsonmessage=%20"),
       "接收失败，HTTP/1.1 500 Internal Server Error" + Hint("http"), nullptr, "error body"},
      {"server error", Local("http", "/status/503"), "接收失败，HTTP/1.1 503 Service Unavailable" + Hint("http"), nullptr, "error body"},
      {"a reason in UTF-8", Local("http", "/status/500?reason=%E6%9C%8D%E5%8A%A1%E5%99%A8%E5%BF%99"),
       "接收失败，HTTP/1.1 500 服务器忙" + Hint("http"), nullptr, "error body"},
      {"a reason in the code page", Local("http", "/status/500?reason=" + Percent(tulka::text::toCodePage("服务器忙"))),
       "接收失败，HTTP/1.1 500 服务器忙" + Hint("http"), nullptr, "error body"},
      {"redirect not followed", Local("http", "/status/302"), "接收失败，HTTP/1.1 302 Found" + Hint("http"), nullptr, "error body"},
      {"reset", Local("http", "/reset"), "接收失败，对方断开连接" + Hint("http")},
      // Silence after the connection stands is the server's, not the connection's.
      {"no answer", Local("http", "/stall?seconds=10"), "接收失败，服务器已有0.7秒没有发送任何数据" + Hint("http"),
       [](TtkHTTP& h) { h.ReadTimeout = 700; }},
      {"stall in the body", Local("http", "/stall?after=3000&seconds=10"),
       "接收失败，服务器已有0.7秒没有发送任何数据" + Hint("http"), [](TtkHTTP& h) { h.ReadTimeout = 700; },
       Pattern(0, 3000)},
      // libcurl's own words follow the cause as its detail.
      {"closed in the body", Local("http", "/stall?after=3000&seconds=0.2"),
       "接收失败，数据没有传完连接就断开了（transfer closed with 3000 bytes remaining to read）" + Hint("http"), nullptr,
       Pattern(0, 3000)},
      {"handshake never answered", Local("silent", "/"), "接收失败，连接超时" + Hint("silent"),
       [](TtkHTTP& h) { h.ConnectTimeout = 700; }},
      {"too large, announced", Local("http", "/bytes/1000"), "接收失败，数据大小超过上限100字节",
       [](TtkHTTP& h) { h.MaxResponseSize = 100; }},
      {"too large, chunked", Local("http", "/bytes/1000?chunked=1&pieces=10&delay=20"), "接收失败，数据大小超过上限150字节",
       [](TtkHTTP& h) { h.MaxResponseSize = 150; }, Pattern(0, 100)},
      {"line break in a header", Local("http", "/echo"), "接收失败，请求头“Cookie”含有不允许的字符",
       [](TtkHTTP& h) { h.Request.CustomHeaders.SetValue("Cookie", "a=1\r\nX-Admin: 1"); }},
      {"local file", "file:///etc/hostname", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TtkHTTP http;
    // Limits and headers must be in place before the request; rows without a setup hold an empty
    // function, which tests as false.
    if (c.setup) c.setup(http);
    TMemoryStream out;
    std::string message = GetFails(http, c.url, out);
    // Here only the opening words are compared. A request that succeeded would return "" from
    // GetFails and so fail the starts_with check.
    if (c.message.empty()) {
      // Only http and https are spoken: no local file is read.
      EXPECT_TRUE(message.starts_with("接收失败，")) << message;
      EXPECT_EQ(out.Size(), 0);
    } else {
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(Text(out), c.partialBody);
    }
  }
}

TEST_F(HttpTest, HttpsVerifiesTheChainTheNameAndTheVersion) {
  const std::string ca = fixture_.CAFile();
  struct Case {
    const char* name;
    std::string server;
    std::string caFile;
    // A single word is enough, since the detail comes from the TLS library and its wording differs
    // between versions.
    std::string fault;  // a word of the failure's text; "" for success
  } cases[] = {
      {"trusted", "https", ca, ""},
      {"unknown CA", "https", "", "certificate"},
      {"wrong host name", "wronghost", ca, "127.0.0.1"},
      {"TLS 1.1 only", "tls11", ca, "protocol"},
      {"unreadable CA file", "https", "/nonexistent/ca.pem", "CA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TtkHTTP http;
    http.CAFile = c.caFile;
    TMemoryStream out;
    std::string message = GetFails(http, Local(c.server, "/echo"), out);
    if (c.fault.empty()) {
      EXPECT_EQ(message, "");
      std::string echo = "\n" + Text(out);
      // Either version is accepted because the two sides negotiate it from what their TLS
      // libraries support.
      EXPECT_TRUE(Saw(echo, "tls TLSv1.3") || Saw(echo, "tls TLSv1.2")) << echo;
    } else {
      EXPECT_TRUE(message.starts_with("接收失败，")) << message;
      EXPECT_TRUE(message.ends_with(Hint(c.server))) << message;
      EXPECT_NE(message.find(c.fault), message.npos) << message;
      // Verification belongs to the handshake, which comes before the request is sent, so no byte
      // of an answer can have arrived.
      EXPECT_EQ(out.Size(), 0);
    }
  }

  // The CA file of the settings reaches every new client.
  ASSERT_TRUE(tulka::registry::writeValue(tulka::registry::Hive::CurrentUser, "Software\\Wendo\\Tulka\\HTTP", "CAFile",
                                          ca)
                  .ok());
  // Built after the value is written, because the constructor takes the settings over; the clients
  // above set CAFile by hand instead.
  TtkHTTP http;
  EXPECT_EQ(http.CAFile, ca);
  TMemoryStream out;
  TMemoryStream source(std::vector<uint8_t>{'{', '}'});
  // Not wrapped in a try: an Exception fails the test. Success shows that the CA file is really
  // used, as the same server is refused without it in the table.
  http.Post(Local("https", "/echo"), source, out);
  EXPECT_TRUE(Saw("\n" + Text(out), "body 7b7d")) << Text(out);
}

TEST_F(HttpTest, StatusAndProgressFollowTheTransfer) {
  struct Case {
    const char* name;
    std::string server, path;
    std::string post;  // a body to POST; GET when empty
    // The complete list in order. A refused connection ends after the second text and reports no
    // disconnecting, while a reset one was connected and so reports it, but never a receiving
    // step.
    std::vector<std::string> texts;
  } cases[] = {
      {"GET of a known size", "http", "/bytes/200000", "",
       {"正在查找主机 127.0.0.1", "正在连接到 127.0.0.1", "已经连接到 127.0.0.1", "正在接收", "完成接收",
        "正在断开连接", "已经断开连接"}},
      {"POST of 300 bytes", "http", "/bytes/10", std::string(300, 'p'),
       {"正在查找主机 127.0.0.1", "正在连接到 127.0.0.1", "已经连接到 127.0.0.1", "正在发送请求",
        "正在发送请求 (300/300)", "完成发送请求", "正在接收", "完成接收", "正在断开连接", "已经断开连接"}},
      {"GET over https", "https", "/bytes/10", "",
       {"正在查找主机 127.0.0.1", "正在连接到 127.0.0.1", "已经连接到 127.0.0.1", "正在接收", "完成接收",
        "正在断开连接", "已经断开连接"}},
      {"refused", "refused", "/", "", {"正在查找主机 127.0.0.1", "正在连接到 127.0.0.1"}},
      {"reset", "http", "/reset", "",
       {"正在查找主机 127.0.0.1", "正在连接到 127.0.0.1", "已经连接到 127.0.0.1", "正在断开连接",
        "已经断开连接"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The raw pointer is for reading the records afterwards; it stays valid as long as
    // http.Progressor holds the object, to the end of this loop pass.
    auto* progressor = new RecordingProgressor;
    TtkHTTP http;
    http.CAFile = fixture_.CAFile();
    http.Progressor = ComPtr<ItkDualProgressor>(progressor);
    TMemoryStream out;
    // Two rows are meant to fail, so the exception is dropped here and the texts alone decide.
    try {
      if (c.post.empty()) {
        http.Get(Local(c.server, c.path), out);
      } else {
        TMemoryStream source(std::vector<uint8_t>(c.post.begin(), c.post.end()));
        http.Post(Local(c.server, c.path), source, out);
      }
    } catch (const Exception&) {
    }
    EXPECT_EQ(progressor->texts, c.texts);
    // Leaves out the refused row with its two texts. The reset row has five and does enter; its
    // stream is empty, so both bar values are expected to be 0.
    if (c.texts.size() > 4) {
      // A known size moves the second bar from 0 to the size, saying nothing.
      EXPECT_EQ(progressor->GetMax2(), out.Size());
      EXPECT_EQ(progressor->GetPosition2(), out.Size());
      EXPECT_TRUE(progressor->GetActive());
    }
  }
}

TEST_F(HttpTest, AnUnknownSizeShowsTheStepsAfterTheFirst) {
  auto* progressor = new RecordingProgressor;
  TtkHTTP http;
  http.Progressor = ComPtr<ItkDualProgressor>(progressor);
  TMemoryStream out;
  // The pauses between the pieces make them arrive in separate reads, giving several steps to
  // observe.
  http.Get(Local("http", "/bytes/12000?chunked=1&pieces=3&delay=60"), out);
  ASSERT_EQ(out.Size(), 12000);

  // After "正在接收": the bar's maximum 1, back to 0, the first step moves the
  // bar past its maximum, every later step is a text with its own count.
  const auto& e = progressor->events;
  auto begin = std::find(e.begin(), e.end(), "正在接收");
  ASSERT_NE(begin, e.end());
  // The least that can follow: "正在接收", the maximum, the 0, the first step, one later step and
  // "完成接收" make six, so the indexes below stay inside the vector.
  ASSERT_GE(e.end() - begin, 6);
  EXPECT_EQ(begin[1], "max2 -1");
  EXPECT_EQ(begin[2], "pos2 0");
  ASSERT_TRUE(begin[3].starts_with("pos2 "));
  // "pos2 " is five characters long; the number behind it is the first step's byte count.
  int64_t total = std::stoll(begin[3].substr(5));
  int steps = 0;
  auto it = begin + 4;
  for (; it != e.end() && it->starts_with("正在接收响应 ("); ++it, ++steps) {
    EXPECT_TRUE(it->ends_with(")")) << *it;
    EXPECT_EQ(it->find('/'), it->npos) << *it;  // no total of the request beside it
    // The prefix length is taken in bytes, as each Chinese character needs three in UTF-8; stoll
    // then stops at the closing bracket.
    total += std::stoll(it->substr(std::string("正在接收响应 (").size()));
  }
  // Not an exact number, since the network may join or split the server's pieces.
  EXPECT_GE(steps, 1);
  // Shows that each text counts its own step. Three steps of 4000 add up to 12000, whereas running
  // totals would give 4000 + 8000 + 12000 = 24000.
  EXPECT_EQ(total, 12000);
  ASSERT_NE(it, e.end());
  EXPECT_EQ(*it, "完成接收");
  EXPECT_EQ(progressor->GetMax2(), 1);
  EXPECT_EQ(progressor->GetPosition2(), std::stoi(begin[3].substr(5)));  // left above its maximum
}

TEST_F(HttpTest, WaitsLetPendingEventsRunAndReenter) {
  // A timer of the main loop fires while the download waits, and runs a
  // second request of its own in the middle of the first.
  struct State {
    // The callback is a plain C function pointer and cannot capture, so all it needs travels in
    // this struct through the user data pointer.
    HttpTest* test;
    int ticks = 0;
    std::string nested;
  } state{this, 0, {}};
  guint timer = g_timeout_add(
      20,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<State*>(p);
        // Equality starts the inner request once; later ticks merely count. GLib does not dispatch
        // a source again while its callback is running, so this timer rests during the inner
        // request.
        if (++s->ticks == 2) {
          TtkHTTP inner;
          TMemoryStream out;
          inner.Get(s->test->Local("http", "/text?t=inner"), out);
          s->nested = Text(out);
        }
        return G_SOURCE_CONTINUE;
      },
      &state);
  TtkHTTP http;
  TMemoryStream out;
  http.Get(Local("http", "/bytes/3000?chunked=1&pieces=3&delay=150"), out);
  // The timer keeps itself attached by returning G_SOURCE_CONTINUE and points at `state` on this
  // stack frame, so it has to go before the function returns.
  g_source_remove(timer);
  EXPECT_EQ(out.Size(), 3000);
  EXPECT_GE(state.ticks, 2);
  EXPECT_EQ(state.nested, "inner");
}

TEST_F(HttpTest, AFailingSinkEndsTheRequest) {
  struct Throwing : TtkAbstractDualProgressor {
    void SetText(const std::string& S) override {
      // Thrown in the middle of the transfer, from inside the client's own report. The expected
      // message carries these words as the cause, between the usual opening and the server hint.
      if (S == "正在接收") throw Exception("进度窗口已关闭");
      TtkAbstractDualProgressor::SetText(S);
    }
  };
  TtkHTTP http;
  http.Progressor = ComPtr<ItkDualProgressor>(new Throwing);
  TMemoryStream out;
  EXPECT_EQ(GetFails(http, Local("http", "/bytes/100"), out), "接收失败，进度窗口已关闭" + Hint("http"));
}

}  // namespace

TEST(EncodeUrl, AsABrowserSendsIt) {
  struct Case {
    // A "%" stays when two hexadecimal digits follow and otherwise becomes "%25": "%E4" is kept,
    // while "%zz" turns into "%25zz" and a cut-off "%4" into "%254". Other bytes are encoded one
    // by one, so "明" gives three groups.
    const char *url, *sent;
  } cases[] = {
      {"http://h:1/a b/明细.json?单号=A 1&x=%E4%B8%80", "http://h:1/a%20b/%E6%98%8E%E7%BB%86.json?%E5%8D%95%E5%8F%B7=A%201&x=%E4%B8%80"},
      {"http://h/p?q=\"<x>\"|{}`^\\", "http://h/p?q=%22%3Cx%3E%22%7C%7B%7D%60%5E%5C"},
      {"http://h/100%?a=%zz&b=%4", "http://h/100%25?a=%25zz&b=%254"},  // a "%" that encodes nothing
      {"http://h/a\tb\x7f", "http://h/a%09b%7F"},
      {"http://h", "http://h"},
      {"http://h/ok-_.~!$&'()*+,;=:@/?#frag", "http://h/ok-_.~!$&'()*+,;=:@/?#frag"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeUrl(c.url), c.sent) << c.url;
}
