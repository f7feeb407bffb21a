// The HTTP client of the report data downloads, over libcurl (OpenSSL). One
// client serves one request: its user sets the request headers and the
// progress sink, calls Get or Post, reads the response properties and frees it.
//
// Both calls block the calling (user interface) thread, letting pending events
// of the main loop run while they wait, and report the connection's status and
// the transfer's progress to the sink as they happen. Every failure raises one
// Exception whose message names the operation and the cause, as
// "接收失败，连接被拒绝，请检查远程服务器h端口8080是否正常运行".
//
// https needs nothing attached: the server's certificate chain is verified
// against the system's trusted roots (plus CAFile when set) and its name
// against the URL's host, with TLS 1.2 or later. Only http and https are
// spoken, redirects are not followed and bodies are not decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/tkProgressorIntf.h"
#include "lib/tkClasses.h"

// Header lines in their order; names match without regard to ASCII case.
class TtkHeaderList {
 public:
  // The first value of `name`, or "".
  std::string Values(std::string_view name) const;
  // Replaces the first line of `name` or appends one.
  void SetValue(const std::string& name, const std::string& value);
  void Add(std::string name, std::string value) { lines_.emplace_back(std::move(name), std::move(value)); }
  void Clear() { lines_.clear(); }
  const std::vector<std::pair<std::string, std::string>>& Lines() const { return lines_; }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

struct TtkHTTPRequest {
  std::string ContentType;      // sent as "Content-Type" when not empty
  std::string ContentEncoding;  // sent as "Content-Encoding" when not empty
  TtkHeaderList CustomHeaders;  // sent after those, in order
};

struct TtkHTTPResponse {
  int ResponseCode = 0;      // 0 when no answer came
  std::string ResponseText;  // the status line, "HTTP/1.1 404 Not Found"
  TtkHeaderList RawHeaders;  // the header lines of the final answer
  std::string ContentType() const { return RawHeaders.Values("Content-Type"); }
  std::string ContentEncoding() const { return RawHeaders.Values("Content-Encoding"); }
  // The charset the body is written in: the content encoding, else the part
  // of the content type after its first "=", else "".
  std::string Charset() const;
};

// Transfer directions.
enum class TtkWorkMode { Read, Write };  // receive, send

// A URL as a browser sends it: from the path on, blanks, quotes, control
// characters, bytes outside ASCII and the other characters a URL may not hold
// percent-encoded; what is percent-encoded already stays as it is.
std::string EncodeUrl(std::string_view url);

class TtkHTTP {
 public:
  // Time-outs and the extra CA file start from the settings, section "HTTP" of
  // TtkIni: "ConnectTimeout" and "ReadTimeout" in milliseconds, "CAFile".
  TtkHTTP();
  ~TtkHTTP();
  TtkHTTP(const TtkHTTP&) = delete;
  TtkHTTP& operator=(const TtkHTTP&) = delete;

  // GET of `url` into `response` (written from its position); a range start
  // above 0 asks for the document from that byte on.
  void Get(const std::string& url, TStream& response, int64_t rangeStart = 0);
  // POST of the whole of `source` to `url`, the answer going into `response`.
  void Post(const std::string& url, TStream& source, TStream& response);

  TtkHTTPRequest Request;
  TtkHTTPResponse Response;  // of the last request, also when it failed
  tulka::com::ComPtr<ItkDualProgressor> Progressor;  // may stay empty

  // Limit of the connection phase (resolving, connecting, TLS handshake), and
  // of a wait without any byte moving once connected. Values below 1 take the
  // defaults.
  int ConnectTimeout = DefaultConnectTimeout;
  int ReadTimeout = DefaultReadTimeout;
  // PEM certificates trusted besides the system's roots; "" for none.
  std::string CAFile;
  // A response body longer than this fails the request; 0 for no limit.
  int64_t MaxResponseSize = 0;

  // The host and port of the last request's URL.
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

  static constexpr int DefaultConnectTimeout = 30000;
  static constexpr int DefaultReadTimeout = 300000;  // slow report queries send nothing for minutes

 private:
  struct Transfer;  // one request's libcurl state and callbacks
  enum class Status { Resolving, Connecting, Connected, Disconnecting, Disconnected };

  void Perform(const std::string& url, TStream* source, TStream& response, int64_t rangeStart);
  void DoStatus(Status status);
  void DoWorkBegin(TtkWorkMode mode, int64_t countMax);
  void DoWork(TtkWorkMode mode, int64_t count);
  void DoWorkEnd(TtkWorkMode mode);

  std::string operation_;  // always "接收"
  TtkWorkMode trackedMode_ = TtkWorkMode::Read;
  int64_t requestSize_ = 0;
  std::string host_;
  int port_ = 0;
};
