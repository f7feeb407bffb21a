#include "BridgeAccess.h"

#include <fcntl.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "platform/registry/Policy.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Desktop.h"

namespace reg = tulka::registry;

namespace tulka::agent {

namespace {

const std::string kOriginsKey = std::string(kBridgeKey) + "\\Origins";

bool hostCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

}  // namespace

std::optional<std::string> normalizeOrigin(std::string_view text) {
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (s.ends_with("/")) s.pop_back();
  std::string scheme;
  for (const char* known : {"http://", "https://"})
    if (s.starts_with(known)) scheme = known;
  if (scheme.empty()) return std::nullopt;
  std::string rest = s.substr(scheme.size());
  std::string host, port;
  if (rest.starts_with("[")) {  // an IPv6 address
    size_t close = rest.find(']');
    if (close == std::string::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    if (!std::all_of(host.begin() + 1, host.end() - 1, [](char c) { return std::isxdigit((unsigned char)c) || c == ':' || c == '.'; }))
      return std::nullopt;
    rest = rest.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return std::nullopt;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    size_t colon = rest.find(':');
    host = rest.substr(0, colon);
    if (colon != std::string::npos) port = rest.substr(colon + 1);
    if (!std::all_of(host.begin(), host.end(), hostCharacter)) return std::nullopt;
  }
  if (host.empty() || host.size() > 253) return std::nullopt;
  bool portGiven = rest.find(':') != std::string::npos;
  if (portGiven && port.empty()) return std::nullopt;
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit((unsigned char)c); }))
      return std::nullopt;
    int n = std::stoi(port);
    if (n < 1 || n > 65535) return std::nullopt;
    if ((scheme == "http://" && n == 80) || (scheme == "https://" && n == 443)) port.clear();
    else port = std::to_string(n);
  }
  return scheme + host + (port.empty() ? "" : ":" + port);
}

namespace {

bool allowedFlag(const std::optional<reg::Value>& v) {
  const uint32_t* flag = v ? std::get_if<uint32_t>(&*v) : nullptr;
  return flag && *flag != 0;
}

// The policy's entry for `origin` (an administrator may write it in any form
// normalizeOrigin takes), from the last file that lists it.
std::optional<ListedOrigin> policyListing(const reg::Policy& policy, const std::string& origin) {
  for (auto file = policy.files.rbegin(); file != policy.files.rend(); ++file)
    for (const std::string& name : file->data.valueNames(kOriginsKey))
      if (normalizeOrigin(name) == origin) return ListedOrigin{origin, allowedFlag(file->data.value(kOriginsKey, name)), file->path};
  return std::nullopt;
}

}  // namespace

tulka::Result<std::vector<ListedOrigin>> listedOrigins() {
  std::vector<ListedOrigin> list;
  const reg::Policy policy = reg::loadPolicy();
  std::set<std::string> seen;
  for (const reg::PolicyFile& file : policy.files)
    for (const std::string& name : file.data.valueNames(kOriginsKey))
      if (auto origin = normalizeOrigin(name); origin && seen.insert(*origin).second) list.push_back(*policyListing(policy, *origin));
  auto hive = reg::load(reg::Hive::CurrentUser);
  if (!hive) return hive.status();
  for (const std::string& name : hive->valueNames(kOriginsKey))
    if (!seen.count(name)) list.push_back({name, allowedFlag(hive->value(kOriginsKey, name)), reg::hivePath(reg::Hive::CurrentUser)});
  return list;
}

std::optional<bool> listedOrigin(const std::string& origin) {
  if (auto listed = policyListing(reg::loadPolicy(), origin)) return listed->allowed;
  auto v = reg::readValue(reg::Hive::CurrentUser, kOriginsKey, origin);
  if (!v) return std::nullopt;
  return allowedFlag(v);
}

tulka::Status listOrigin(const std::string& origin, bool allowed) {
  if (auto listed = policyListing(reg::loadPolicy(), origin))
    return tulka::Status::error(fmt::format("{} is {} by the administrator ({}); only they can change that", origin,
                                            listed->allowed ? "allowed" : "denied", listed->source),
                                tulka::Errno{EPERM});
  return reg::writeValue(reg::Hive::CurrentUser, kOriginsKey, origin, uint32_t(allowed ? 1 : 0));
}

std::string siteOf(const std::string& origin) {
  std::string host = origin.substr(origin.find("://") + 3);
  host = host.substr(0, host.starts_with("[") ? host.find(']') + 1 : host.find(':'));
  GError* error = nullptr;
  const char* base = soup_tld_get_base_domain(host.c_str(), &error);
  if (base) return base;
  // A name under a suffix the list does not know: the list's default rule
  // makes its last label the suffix.
  bool unknownSuffix = g_error_matches(error, SOUP_TLD_ERROR, SOUP_TLD_ERROR_NO_BASE_DOMAIN) && !host.starts_with("[");
  g_error_free(error);
  size_t last = host.rfind('.');
  if (unknownSuffix && last != std::string::npos && last > 0) {
    size_t before = host.rfind('.', last - 1);
    return before == std::string::npos ? host : host.substr(before + 1);
  }
  return host;
}

OriginGate::OriginGate(int64_t askAgainAfter, Clock now) : askAgainAfter_(askAgainAfter), now_(std::move(now)) {
  if (!now_) now_ = [] { return g_get_monotonic_time() / G_TIME_SPAN_SECOND; };
}

namespace {

enum Button { kAlways, kOnce, kRefuse };
// Enough for a page's few connections; beyond, a page is flooding.
constexpr size_t kMostWaiting = 16;

}  // namespace

OriginGate::Verdict OriginGate::admit(const std::string& origin, std::function<void(bool)> onAnswer) {
  if (auto listed = listedOrigin(origin)) return *listed ? Verdict::Allowed : Verdict::Refused;
  if (allowed_.count(origin)) return Verdict::Allowed;
  auto refused = refusedSites_.find(siteOf(origin));
  if (refused != refusedSites_.end()) {
    if (now_() - refused->second < askAgainAfter_) return Verdict::Refused;
    refusedSites_.erase(refused);
  }
  if (!asking_.empty()) {
    if (origin != asking_ || waiting_.size() >= kMostWaiting) return Verdict::Refused;
    waiting_.push_back(std::move(onAnswer));
    return Verdict::Asked;
  }
  asking_ = origin;
  waiting_.push_back(std::move(onAnswer));
  tulka::ui::Question q;
  q.caption = "Tulka";
  std::string period = askAgainAfter_ % 60 == 0 ? fmt::format("{} 分钟", askAgainAfter_ / 60)
                                                 : fmt::format("{} 秒", askAgainAfter_);
  q.text = fmt::sprintf("允许 %s 使用本机的打印和设备吗？", origin) + "\n\n拒绝后 " + period + "内不再询问这个网站。";
  q.buttons = {"始终允许", "仅本次允许", "拒绝"};
  q.defaultButton = q.cancelButton = kRefuse;
  tulka::ui::desktop().ask(q, [this](int button) { answered(button); });
  return Verdict::Asked;
}

void OriginGate::answered(int button) {
  std::string origin = std::move(asking_);
  asking_.clear();
  bool allowed = button == kAlways || button == kOnce;
  if (button == kAlways)
    if (tulka::Status s = listOrigin(origin, true); !s) fprintf(stderr, "tulka: %s\n", s.message().c_str());
  if (allowed)
    allowed_.insert(origin);
  else
    refusedSites_[siteOf(origin)] = now_();
  for (auto& w : std::exchange(waiting_, {})) w(allowed);
}

std::string tokenFile() {
  std::string folder = std::string(g_get_user_runtime_dir()) + "/tulka";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return folder + "/token";
}

tulka::Result<std::string> ensureToken() {
  std::string file = tokenFile();
  if (file.empty()) return tulka::Status::fromErrno(errno, "cannot create the token folder");
  std::string folder = file.substr(0, file.rfind('/'));
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
    return tulka::Status::error(folder + " is not a folder of this user");
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return tulka::Status::fromErrno(errno, folder);
  int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd >= 0) {
    char buffer[128];
    ssize_t n = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0
                    ? read(fd, buffer, sizeof buffer)
                    : -1;
    close(fd);
    if (n == 64) return std::string(buffer, 64);
  }
  unsigned char random[32];
  if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return tulka::Status::fromErrno(errno, "getrandom");
  std::string token;
  for (unsigned char b : random) token += fmt::format("{:02x}", b);
  std::string temporary = file + ".new";
  unlink(temporary.c_str());
  fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return tulka::Status::fromErrno(errno, temporary);
  bool written = write(fd, token.data(), token.size()) == ssize_t(token.size());
  close(fd);
  if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
    unlink(temporary.c_str());
    return tulka::Status::fromErrno(errno, file);
  }
  return token;
}

bool sameToken(std::string_view given, std::string_view token) {
  if (given.size() != token.size() || token.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

int runOrigins(int argc, char** argv) {
  std::string verb = argc >= 2 ? argv[1] : "";
  if (verb == "list" && argc == 2) {
    auto list = listedOrigins();
    if (!list) {
      fprintf(stderr, "tulka origins: %s\n", list.status().message().c_str());
      return 1;
    }
    for (const ListedOrigin& o : *list) printf("%s %s (%s)\n", o.allowed ? "allowed" : "denied", o.origin.c_str(), o.source.c_str());
    return 0;
  }
  if ((verb == "allow" || verb == "deny") && argc == 3) {
    auto origin = normalizeOrigin(argv[2]);
    if (!origin) {
      fprintf(stderr, "tulka origins: not an origin (scheme://host[:port]): %s\n", argv[2]);
      return 2;
    }
    if (tulka::Status s = listOrigin(*origin, verb == "allow"); !s) {
      fprintf(stderr, "tulka origins: %s\n", s.message().c_str());
      return 1;
    }
    printf("%s %s\n", verb == "allow" ? "allowed" : "denied", origin->c_str());
    return 0;
  }
  fprintf(stderr, "usage: tulka origins list | allow ORIGIN | deny ORIGIN\n");
  return 2;
}

}  // namespace tulka::agent
