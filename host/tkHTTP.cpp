#include "tkHTTP.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "host/tkIni.h"
#include "lib/tkLog.h"
#include "platform/text/CodePage.h"
#include "platform/text/Number.h"
#include "platform/ui/Desktop.h"

namespace text = tulka::text;
using Clock = std::chrono::steady_clock;

namespace {

// How long one wait for the sockets lasts before pending events run again.
constexpr int PumpInterval = 10;  // ms

const char* DirectionName(TtkWorkMode mode) { return mode == TtkWorkMode::Read ? "接收响应" : "发送请求"; }

int32_t ClampToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The common failures of libcurl in the words of the other messages; its own
// text follows as the detail.
std::string CauseOf(CURLcode result, const std::string& detail) {
  const char* cause = nullptr;
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST: cause = "找不到服务器的主机名"; break;
    case CURLE_COULDNT_CONNECT: cause = "无法连接到服务器"; break;
    case CURLE_PARTIAL_FILE: cause = "数据没有传完连接就断开了"; break;
    case CURLE_GOT_NOTHING: cause = "服务器没有返回任何数据"; break;
    case CURLE_URL_MALFORMAT: cause = "网址格式不对"; break;
    case CURLE_UNSUPPORTED_PROTOCOL: cause = "不支持网址的协议"; break;
    case CURLE_PEER_FAILED_VERIFICATION: cause = "服务器的证书没有通过验证"; break;
    case CURLE_SSL_CONNECT_ERROR: cause = "无法建立安全连接"; break;
    case CURLE_SEND_ERROR: cause = "发送数据出错"; break;
    case CURLE_RECV_ERROR: cause = "接收数据出错"; break;
    default: return detail;
  }
  return fmt::sprintf("%s（%s）", cause, detail);
}

}  // namespace

std::string EncodeUrl(std::string_view url) {
  // The scheme and the host stay as they are; from the path on, what a URL
  // may not hold is sent percent-encoded as a browser sends it.
  const size_t scheme = url.find("://");
  const size_t start = scheme == url.npos ? 0 : url.find_first_of("/?#", scheme + 3);
  if (start == url.npos) return std::string(url);
  std::string out(url.substr(0, start));
  for (size_t i = start; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    bool keep = c > 0x20 && c < 0x7F && std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) == url.npos;
    if (c == '%') keep = i + 2 < url.size() && IsHexDigit(url[i + 1]) && IsHexDigit(url[i + 2]);  // encoded already
    if (keep)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string TtkHeaderList::Values(std::string_view name) const {
  for (const auto& [n, v] : lines_)
    if (text::equalsIgnoreCase(n, name)) return v;
  return {};
}

void TtkHeaderList::SetValue(const std::string& name, const std::string& value) {
  for (auto& [n, v] : lines_) {
    if (text::equalsIgnoreCase(n, name)) {
      v = value;
      return;
    }
  }
  lines_.emplace_back(name, value);
}

std::string TtkHTTPResponse::Charset() const {
  std::string encoding = ContentEncoding();
  if (!encoding.empty()) return encoding;
  std::string type = ContentType();
  size_t eq = type.find('=');
  return eq == std::string::npos ? std::string() : type.substr(eq + 1);
}

// One request: the libcurl handles, the callbacks' view of the transfer, and
// whatever a callback raised (nothing may be thrown through libcurl).
struct TtkHTTP::Transfer {
  Transfer(TtkHTTP& owner, TStream* src, TStream& dst) : http(owner), source(src), response(dst) {}
  ~Transfer() { Close(); }

  // Ends the transfer and frees the handles; the connection closes here unless
  // the server closed it already.
  void Close() {
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(std::exchange(easy, nullptr));
    if (multi) curl_multi_cleanup(std::exchange(multi, nullptr));
    curl_slist_free_all(std::exchange(headers, nullptr));
  }

  template <class F>
  bool Guard(F&& f) {
    if (failure) return false;
    try {
      f();
      return true;
    } catch (...) {
      failure = std::current_exception();
      return false;
    }
  }

  void Touch() { lastActivity = Clock::now(); }

  // Brings the send direction up to the bytes libcurl has sent; the request
  // body is done when all of it is out.
  void SyncUpload(int64_t ulnow) {
    if (!sending) return;
    if (ulnow > uploaded) {
      http.DoWork(TtkWorkMode::Write, ulnow - uploaded);
      uploaded = ulnow;
    }
    if (uploaded >= bodySize) EndSend();
  }
  void EndSend() {
    if (!sending) return;
    sending = false;
    http.DoWorkEnd(TtkWorkMode::Write);
  }
  void EndReceive() {
    if (!receiving) return;
    receiving = false;
    http.DoWorkEnd(TtkWorkMode::Read);
  }
  // The work that is still open ends, also when the transfer failed.
  void EndOpenWork() {
    EndSend();
    EndReceive();
  }

  static int OnResolverStart(void*, void*, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    return t.Guard([&] { t.http.DoStatus(Status::Resolving); }) ? 0 : 1;
  }

  static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    auto& t = *static_cast<Transfer*>(self);
    if (!t.Guard([&] { t.http.DoStatus(Status::Connecting); })) return CURL_SOCKET_BAD;
    curl_socket_t s = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (s != CURL_SOCKET_BAD) t.sockets.push_back(s);
    return s;
  }

  // Called once the connection (with its TLS handshake) stands, right before
  // the request goes out.
  static int OnPrereq(void* self, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(self);
    // The attempts that lost the race are closed by now: the connected socket
    // is the one with a peer.
    for (curl_socket_t s : t.sockets) {
      sockaddr_storage peer;
      socklen_t length = sizeof peer;
      if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == 0) t.connectedSocket = s;
    }
    t.Touch();
    return t.Guard([&] { t.http.DoStatus(Status::Connected); }) ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
  }

  static int OnCloseSocket(void* self, curl_socket_t s) {
    auto& t = *static_cast<Transfer*>(self);
    std::erase(t.sockets, s);
    if (s != t.connectedSocket) return close(s);
    // The request's work ends before its connection does.
    t.connectedSocket = CURL_SOCKET_BAD;
    t.Guard([&] {
      t.EndOpenWork();
      t.http.DoStatus(Status::Disconnecting);
    });
    int r = close(s);
    t.Guard([&] { t.http.DoStatus(Status::Disconnected); });
    return r;
  }

  static size_t OnRead(char* buffer, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    t.Touch();
    if (!t.sending && !t.sent) {
      t.sending = t.sent = true;
      if (!t.Guard([&] { t.http.DoWorkBegin(TtkWorkMode::Write, t.bodySize); })) return CURL_READFUNC_ABORT;
    }
    return t.source->Read(buffer, size * count);
  }

  static int OnSeek(void* self, curl_off_t offset, int origin) {
    auto& t = *static_cast<Transfer*>(self);
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    t.source->SetPosition(offset);
    t.uploaded = 0;
    return CURL_SEEKFUNC_OK;
  }

  static size_t OnHeader(char* buffer, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    size_t n = size * count;
    t.Touch();
    std::string_view line(buffer, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    TtkHTTPResponse& r = t.http.Response;
    if (t.answered) {
      // Trailers of a chunked body belong to the headers already read.
    } else if (line.starts_with("HTTP/")) {
      // Each answer (an interim one too) starts its own header block.
      r.RawHeaders.Clear();
      // A reason phrase of a Chinese server may be in the code page, as a jsonmessage may.
      r.ResponseText = text::isValidUtf8(line) ? std::string(line) : text::fromCodePage(line);
      size_t blank = line.find(' ');
      r.ResponseCode = blank == line.npos ? 0 : std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
    } else if (!line.empty()) {
      size_t colon = line.find(':');
      if (colon != line.npos)
        r.RawHeaders.Add(std::string(line.substr(0, colon)), std::string(text::trim(line.substr(colon + 1))));
    } else if (r.ResponseCode >= 200) {
      // The final answer's headers are complete: its body comes next.
      curl_off_t length = -1;
      curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      if (t.http.MaxResponseSize > 0 && length > t.http.MaxResponseSize) {
        t.tooLarge = true;
        return 0;
      }
      curl_off_t ulnow = 0;
      curl_easy_getinfo(t.easy, CURLINFO_SIZE_UPLOAD_T, &ulnow);
      bool ok = t.Guard([&] {
        t.SyncUpload(ulnow);
        t.EndSend();
        t.answered = t.receiving = true;
        t.http.DoWorkBegin(TtkWorkMode::Read, length);
      });
      if (!ok) return 0;
    }
    return n;
  }

  static size_t OnWrite(char* buffer, size_t size, size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    size_t n = size * count;
    t.Touch();
    if (t.http.MaxResponseSize > 0 && t.received + static_cast<int64_t>(n) > t.http.MaxResponseSize) {
      t.tooLarge = true;
      return 0;
    }
    t.received += static_cast<int64_t>(n);
    t.response.Write(buffer, n);
    if (!t.Guard([&] { t.http.DoWork(TtkWorkMode::Read, static_cast<int64_t>(n)); })) return 0;
    return n;
  }

  static int OnXferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto& t = *static_cast<Transfer*>(self);
    return t.Guard([&] { t.SyncUpload(ulnow); }) ? 0 : 1;
  }

  static CURLcode OnSslContext(CURL*, void* context, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    if (SSL_CTX_load_verify_locations(static_cast<SSL_CTX*>(context), t.http.CAFile.c_str(), nullptr) == 1)
      return CURLE_OK;
    t.badCAFile = true;
    return CURLE_SSL_CACERT_BADFILE;
  }

  TtkHTTP& http;
  TStream* source;
  TStream& response;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  int64_t bodySize = 0;  // of the request
  curl_socket_t connectedSocket = CURL_SOCKET_BAD;
  bool sending = false, sent = false, receiving = false;
  bool answered = false;  // the final answer's headers are in
  bool tooLarge = false;
  bool badCAFile = false;
  std::vector<curl_socket_t> sockets;  // opened and not yet closed
  int64_t uploaded = 0, received = 0;
  Clock::time_point lastActivity = Clock::now();
  std::exception_ptr failure;
};

TtkHTTP::TtkHTTP() {
  GlobalInit();
  TtkIni& ini = TtkIni::Instance();
  ConnectTimeout = ini.ReadInteger("HTTP", "ConnectTimeout", DefaultConnectTimeout);
  ReadTimeout = ini.ReadInteger("HTTP", "ReadTimeout", DefaultReadTimeout);
  CAFile = ini.ReadString("HTTP", "CAFile", "");
}

TtkHTTP::~TtkHTTP() = default;

void TtkHTTP::Get(const std::string& url, TStream& response, int64_t rangeStart) {
  operation_ = "接收";
  trackedMode_ = TtkWorkMode::Read;
  requestSize_ = 0;
  Perform(url, nullptr, response, rangeStart);
}

void TtkHTTP::Post(const std::string& url, TStream& source, TStream& response) {
  operation_ = "接收";
  trackedMode_ = TtkWorkMode::Read;
  requestSize_ = 0;
  Perform(url, &source, response, 0);
}

void TtkHTTP::DoStatus(Status status) {
  if (!Progressor) return;
  switch (status) {
    case Status::Resolving: Progressor->Say("正在查找主机 " + host_); break;
    case Status::Connecting: Progressor->Say("正在连接到 " + host_); break;
    case Status::Connected: Progressor->Say("已经连接到 " + host_); break;
    case Status::Disconnecting: Progressor->Say("正在断开连接"); break;
    case Status::Disconnected: Progressor->Say("已经断开连接"); break;
  }
}

void TtkHTTP::DoWorkBegin(TtkWorkMode mode, int64_t countMax) {
  if (!Progressor) return;
  if (mode == trackedMode_) {
    Progressor->Say("正在" + operation_);
    Progressor->SetMax2(ClampToInt32(countMax));
    Progressor->ResetPosition2();
  } else {
    requestSize_ = countMax;
    Progressor->Say(std::string("正在") + DirectionName(mode));
  }
}

void TtkHTTP::DoWork(TtkWorkMode mode, int64_t count) {
  if (!Progressor) return;
  if (mode == trackedMode_ && Progressor->GetMax2() >= Progressor->GetPosition2()) {
    Progressor->SetPosition2(AdvancePosition(Progressor->GetPosition2(), count));
    return;
  }
  // The total shown is the request's size, so only the send direction has one.
  std::string total = mode == TtkWorkMode::Write && requestSize_ > 0 ? "/" + std::to_string(requestSize_) : "";
  Progressor->Say(fmt::sprintf("正在%s (%d%s)", DirectionName(mode), count, total));
}

void TtkHTTP::DoWorkEnd(TtkWorkMode mode) {
  if (!Progressor) return;
  if (mode == trackedMode_) {
    Progressor->Say("完成" + operation_);
    Progressor->CompletePosition2();
  } else {
    Progressor->Say(std::string("完成") + DirectionName(mode));
  }
}

void TtkHTTP::Perform(const std::string& address, TStream* source, TStream& response, int64_t rangeStart) {
  const std::string url = EncodeUrl(address);
  Response = TtkHTTPResponse();
  host_.clear();
  port_ = 0;
  if (CURLU* u = curl_url()) {
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
      char* part = nullptr;
      if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) host_ = part;
      curl_free(part);
      part = nullptr;
      if (curl_url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) port_ = std::atoi(part);
      curl_free(part);
    }
    curl_url_cleanup(u);
  }
  const std::string hint = fmt::sprintf("，请检查远程服务器%s端口%d是否正常运行", host_, port_);
  auto fail = [&](const std::string& cause) -> void { throw Exception(fmt::sprintf("%s失败，%s", operation_, cause)); };

  // Header texts come from documents: a line break in one would smuggle in
  // headers of its own.
  std::vector<std::pair<std::string, std::string>> lines;
  if (!Request.ContentType.empty()) lines.emplace_back("Content-Type", Request.ContentType);
  if (!Request.ContentEncoding.empty()) lines.emplace_back("Content-Encoding", Request.ContentEncoding);
  for (const auto& line : Request.CustomHeaders.Lines()) lines.push_back(line);
  for (const auto& [name, value] : lines) {
    if (name.empty() || name.find(':') != name.npos || HasLineBreakOrNul(name) || HasLineBreakOrNul(value))
      fail(fmt::sprintf("请求头“%s”含有不允许的字符", name));
  }

  Transfer t(*this, source, response);
  t.easy = curl_easy_init();
  t.multi = curl_multi_init();
  if (!t.easy || !t.multi) fail("无法创建网络连接" + hint);
  CURL* h = t.easy;

  // Without a content type libcurl would announce a form; "Expect:" keeps it
  // from waiting for a "100 Continue" that many servers never send.
  if (source && Request.ContentType.empty()) t.headers = curl_slist_append(t.headers, "Content-Type:");
  t.headers = curl_slist_append(t.headers, "Expect:");
  for (const auto& [name, value] : lines)
    t.headers = curl_slist_append(t.headers, (name + (value.empty() ? ";" : ": " + value)).c_str());

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // as the system always did: straight to the server
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headers);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(ConnectTimeout > 0 ? ConnectTimeout
                                                                                       : DefaultConnectTimeout));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!CAFile.empty()) {
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &Transfer::OnSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
  }
  curl_easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, &Transfer::OnResolverStart);
  curl_easy_setopt(h, CURLOPT_RESOLVER_START_DATA, &t);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Transfer::OnOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Transfer::OnPrereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::OnCloseSocket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::OnXferInfo);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (source) {
    source->SetPosition(0);
    t.bodySize = source->Size();
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.bodySize));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &Transfer::OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &t);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &Transfer::OnSeek);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &t);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (rangeStart > 0) curl_easy_setopt(h, CURLOPT_RANGE, (std::to_string(rangeStart) + "-").c_str());
  }
  curl_multi_add_handle(t.multi, h);
  CURLcode result = CURLE_OK;
  bool done = false, idle = false;
  const auto readLimit = std::chrono::milliseconds(ReadTimeout > 0 ? ReadTimeout : DefaultReadTimeout);
  while (!done) {
    int running = 0;
    curl_multi_perform(t.multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(t.multi, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (t.failure) break;
    // Once connected, a wait without a byte moving is bounded too.
    if (t.connectedSocket != CURL_SOCKET_BAD && Clock::now() - t.lastActivity > readLimit) {
      idle = true;
      break;
    }
    t.Guard([] { tulka::ui::desktop().processMessages(); });
    if (t.failure) break;
    curl_multi_poll(t.multi, nullptr, 0, PumpInterval, nullptr);
  }

  long osError = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osError);
  std::string message = t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(result));
  t.Guard([&] { t.EndOpenWork(); });
  t.Close();

  if (t.failure) {
    // An error of the sink or of an event run while waiting ends the request too.
    message = tulka::com::exceptionText(t.failure);
  } else if (t.badCAFile) {
    message = fmt::sprintf("无法读取CA证书文件%s", CAFile);
  } else if (t.tooLarge) {
    fail(fmt::sprintf("数据大小超过上限%d字节", MaxResponseSize));
  } else if (!idle && result == CURLE_OK) {
    if (Response.ResponseCode >= 200 && Response.ResponseCode < 300) return;
    message = Response.ResponseText;
  }

  std::string jsonMessage(text::trim(Response.RawHeaders.Values("jsonmessage")));
  if (!jsonMessage.empty()) {
    // Servers send the text as UTF-8; bytes that are not are taken in the code page.
    fail("服务器返回错误：" + (text::isValidUtf8(jsonMessage) ? jsonMessage : text::fromCodePage(jsonMessage)));
  }
  if (t.failure) fail(message + hint);
  // The connection stands but the server says nothing (a slow report query,
  // or a server that hangs): not the connection's fault.
  if (idle) fail(fmt::sprintf("服务器已有%s秒没有发送任何数据", text::formatGeneral(readLimit.count() / 1000.0)) + hint);
  if (result == CURLE_OPERATION_TIMEDOUT || osError == ETIMEDOUT) fail("连接超时" + hint);
  if (result == CURLE_COULDNT_CONNECT && osError == ECONNREFUSED) fail("连接被拒绝" + hint);
  if ((result == CURLE_RECV_ERROR || result == CURLE_SEND_ERROR || result == CURLE_SSL_CONNECT_ERROR) &&
      (osError == ECONNRESET || osError == EPIPE))
    fail("对方断开连接" + hint);
  if (result == CURLE_OK && Response.ResponseCode == 404) fail("文件不存在");
  fail(CauseOf(result, message) + hint);
}
