// Starts tests/httpfixture.py (HTTP and HTTPS servers on 127.0.0.1 with a
// throwaway CA) for the lifetime of one object. A missing python3, openssl or
// TULKA_SOURCE_DIR throws: tests that need the servers fail, they never skip.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/TestSupport.h"

class HttpFixture {
 public:
  HttpFixture() {
    const char* source = std::getenv("TULKA_SOURCE_DIR");
    if (!source) throw std::runtime_error("TULKA_SOURCE_DIR is not set: the HTTP fixture cannot be found");
    std::string script = std::string(source) + "/tests/httpfixture.py";

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      execlp("python3", "python3", script.c_str(), "--dir", dir_.c_str(), "--lifetime", "120", (char*)nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];

    // The first line names the ports; the servers are up once it is written.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
      char buf[512];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    std::istringstream words(line);
    for (std::string w; words >> w;) {
      size_t eq = w.find('=');
      if (eq != std::string::npos) values_[w.substr(0, eq)] = w.substr(eq + 1);
    }
    if (values_.size() < 7) {
      Stop();
      throw std::runtime_error("the HTTP fixture did not start (python3 and openssl are needed): " + line);
    }
  }
  ~HttpFixture() { Stop(); }
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  // "http", "https", "wronghost", "tls11", "silent", "refused".
  int Port(const std::string& server) const { return std::stoi(values_.at(server)); }
  std::string CAFile() const { return values_.at("ca"); }
  // The folder that the path /file/NAME serves NAME from.
  std::string FilesDir() const { return dir_ + "/files"; }
  std::string Url(const std::string& server, const std::string& path) const {
    std::string scheme = server == "http" || server == "refused" ? "http" : "https";
    return scheme + "://127.0.0.1:" + std::to_string(Port(server)) + path;
  }

 private:
  void Stop() {
    if (stdin_ >= 0) close(stdin_);  // the fixture leaves when its input closes
    stdin_ = -1;
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
      if (waitpid(pid_, &status, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  tulka::test::TempFolder folder_{"http"};  // removed after the server has gone
  std::string dir_ = folder_.path();
  std::map<std::string, std::string> values_;
};
