// Any report data document, or any detail data text as a download answers it,
// through TthJsonDataReader into a RecordingEngine: a load either ends or
// raises the system's exception, and what reached the engine is a data set
// whose every row has a cell per column. The first byte picks the case: even,
// the rest is the document (detail data embedded); odd, the rest is the
// detail text a loopback server answers for a fixed document, its bits saying
// full data mode, POST, and a UTF-8 answer.
//
// Only loopback addresses can be reached from here: a document names any
// address it likes, and a fuzzer must not talk to the world.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "host/thDataReader.h"
#include "host/trRecordingEngine.h"
#include "tests/TestSupport.h"

using namespace tulka::com;

namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool Loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24 == 127;
  if (address->sa_family == AF_INET6)
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return address->sa_family == AF_UNIX;
}

// The detail text the server answers, and how.
std::mutex Mutex;
std::string Answer;
bool Utf8 = false;
int Port = 0;

void Serve(int listener) {
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    // The request ends with its headers, and a POST with the body their length names.
    std::string request;
    char buffer[4096];
    size_t end = std::string::npos, length = 0;
    while (end == std::string::npos || request.size() < end + 4 + length) {
      ssize_t n = read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
      if (end == std::string::npos && (end = request.find("\r\n\r\n")) != std::string::npos) {
        size_t at = request.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
      }
    }
    std::string response;
    {
      std::lock_guard<std::mutex> hold(Mutex);
      response = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json" +
                 std::string(Utf8 ? "; charset=utf-8" : "") + "\r\nContent-Length: " + std::to_string(Answer.size()) +
                 "\r\n\r\n" + Answer;
    }
    for (size_t sent = 0; sent < response.size();) {
      ssize_t n = write(client, response.data() + sent, response.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(client);
  }
}

std::string FixedDocument(bool fullDataMode, bool post) {
  return R"({"reportName": "R", "masterFields": [{"name": "单号", "value": "A1"}], "gridList": [{)"
         R"j("reportField": "明细", "rowNoExpr": " + '.' + STRING(qty)", )j"
         R"("detailDataUrl": "http://127.0.0.1:)" + std::to_string(Port) + R"(/detail", )" +
         (fullDataMode ? R"("fullDataMode": true, )" : "") + (post ? R"("detailParams": {"page": 1}, )" : "") +
         R"("detailFields": [{"name": "行号"}, {"name": "货品", "dataField": "name"}, )"
         R"({"name": "数量", "dataField": "qty", "columnType": "Number", "decimalDigits": 2}, )"
         R"({"name": "比例", "dataField": "rate", "columnType": "Percent", "decimalDigits": 1}, )"
         R"({"name": "状态", "dataField": "state", "columnType": "DropDown", "itemData": {"1": "开", "2": "关"}}]}]})";
}

}  // namespace

// Connections and name look-ups of the whole process go through these.
extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
  static auto real = reinterpret_cast<int (*)(int, const sockaddr*, socklen_t)>(dlsym(RTLD_NEXT, "connect"));
  if (!Loopback(address)) {
    errno = ENETUNREACH;
    return -1;
  }
  return real(fd, address, length);
}

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  static auto real = reinterpret_cast<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>(
      dlsym(RTLD_NEXT, "getaddrinfo"));
  addrinfo numeric = hints ? *hints : addrinfo{};
  numeric.ai_flags |= AI_NUMERICHOST;
  return real(node, service, &numeric, result);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static tulka::test::TempRegistry registry("json_fuzz");  // removed at exit

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  Port = ntohs(address.sin_port);
  std::thread(Serve, listener).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string document;
  if (mode & 1) {
    std::lock_guard<std::mutex> hold(Mutex);
    Answer = std::move(rest);
    Utf8 = mode & 8;
    document = FixedDocument(mode & 2, mode & 4);
  } else {
    document = std::move(rest);
  }

  auto* engine = new tulka::host::RecordingEngine;
  ComPtr<IDispatch> hold(engine);
  {
    tulka::host::FacadeDataTarget target(hold);
    try {
      TthJsonDataReader reader(target);
      reader.LoadFromText(std::move(document));
    } catch (const Exception&) {
    }
  }
  for (const tulka::host::EngineTable& table : engine->tables())
    for (const auto& row : table.rows) Check(row.size() == table.columns.size(), "a row without a cell per column");
  return 0;
}
