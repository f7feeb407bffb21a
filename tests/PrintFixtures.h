// What the printing tests need from outside: a throwaway CUPS server
// (tests/throwaway-cupsd, for one test program, stopped at its exit), the
// pages of a PDF file as poppler's pdfinfo reads them, and the attributes of a
// job as the server keeps them. A missing cupsd, root or pdfinfo throws: the
// tests that need them fail, they never skip.
#pragma once

#include <cups/cups.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

// Runs `command` through the shell; its standard output, or an exception when
// it fails.
inline std::string RunCommand(const std::string& command) {
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(command + " failed:\n" + out);
  return out;
}

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

class ThrowawayCups {
 public:
  // The server of this test program, started on first use.
  static ThrowawayCups& Get() {
    static std::unique_ptr<ThrowawayCups> server(new ThrowawayCups());
    return *server;
  }
  ~ThrowawayCups() {
    try {
      RunCommand(script_ + " stop " + ShellQuote(dir_));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "stopping the throwaway cupsd: %s\n", e.what());  // it stops with this process anyway
    }
  }

  const std::string& Dir() const { return dir_; }
  // The first document of job `job` as the server keeps it while the job waits.
  std::string SpooledFile(int job) const {
    char name[32];
    std::snprintf(name, sizeof name, "/spool/d%05d-001", job);
    return dir_ + name;
  }
  const std::string& Socket() const { return socket_; }
  int Port() const { return port_; }

 private:
  ThrowawayCups() {
    const char* source = std::getenv("TULKA_SOURCE_DIR");
    if (!source) throw std::runtime_error("TULKA_SOURCE_DIR is not set: tests/throwaway-cupsd cannot be found");
    script_ = std::string(source) + "/tests/throwaway-cupsd";
    // The server stops by itself when this process ends, however it ends.
    std::string out = RunCommand(script_ + " start " + ShellQuote(dir_) + " " + std::to_string(getpid()));
    std::map<std::string, std::string> values;
    size_t pos = 0;
    while (pos < out.size()) {
      size_t end = out.find('\n', pos);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(pos, end - pos);
      size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
      pos = end + 1;
    }
    socket_ = values["CUPS_SERVER"];
    port_ = std::atoi(values["TULKA_CUPS_PORT"].c_str());
    if (socket_.empty()) throw std::runtime_error("the throwaway cupsd did not start:\n" + out);
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    cupsSetServer(socket_.c_str());
  }

  tulka::test::TempFolder folder_{"cups"};  // removed after the server has stopped
  std::string script_, dir_ = folder_.path(), socket_;
  int port_ = 0;
};

struct PdfPage {
  double width = 0;  // points
  double height = 0;
};

// The pages of a PDF file with their sizes.
inline std::vector<PdfPage> PdfPages(const std::string& file) {
  std::string out = RunCommand("pdfinfo -f 1 -l 100000 " + ShellQuote(file));
  std::vector<PdfPage> pages;
  size_t pos = 0;
  while ((pos = out.find("\nPage ", pos)) != std::string::npos) {
    ++pos;
    size_t line = out.find('\n', pos);
    std::string text = out.substr(pos, line - pos);
    int number;
    PdfPage page;
    if (std::sscanf(text.c_str(), "Page %d size: %lf x %lf", &number, &page.width, &page.height) == 3)
      pages.push_back(page);
  }
  if (pages.empty()) throw std::runtime_error("pdfinfo read no pages of " + file + ":\n" + out);
  return pages;
}

// The attributes of job `id` of the CUPS server: name -> value as text.
inline std::map<std::string, std::string> JobAttributes(int id) {
  ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  char uri[256];
  std::snprintf(uri, sizeof uri, "ipp://localhost/jobs/%d", id);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ipp_t* resp = cupsDoRequest(CUPS_HTTP_DEFAULT, req, "/");
  std::map<std::string, std::string> values;
  for (ipp_attribute_t* a = ippFirstAttribute(resp); a; a = ippNextAttribute(resp)) {
    if (!ippGetName(a)) continue;
    char text[2048];
    ippAttributeString(a, text, sizeof text);
    values[ippGetName(a)] = text;
  }
  ippDelete(resp);
  if (values.find("job-id") == values.end())
    throw std::runtime_error("the server has no job " + std::to_string(id) + ": " + cupsLastErrorString());
  return values;
}

// The ids of the jobs of `printer` that have not completed.
inline std::vector<int> PendingJobs(const std::string& printer) {
  cups_job_t* jobs = nullptr;
  int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, printer.c_str(), 0, CUPS_WHICHJOBS_ACTIVE);
  std::vector<int> ids;
  for (int i = 0; i < n; ++i) ids.push_back(jobs[i].id);
  cupsFreeJobs(n, jobs);
  return ids;
}
