// The configuration file: where it lives, its defaults, reading and creating.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config.h"

#include "base/bind.h"
#include "base/json_outline.h"
#include "base/text.h"
#include "report.h"
#include "runhound.h"

namespace runhound {
namespace {

constexpr base::Field kConfigFields[] = {
    base::Bind<&config::URL>("url"),        base::Bind<&config::Owner>("owner"),
    base::Bind<&config::Token>("token"),    base::Bind<&config::LogSSHHost>("log_ssh_host"),
    base::Bind<&config::LogDir>("log_dir"), base::Bind<&config::HeavyRepos>("heavy_repos"),
};
constexpr base::Binding kConfig{"config", kConfigFields};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// The home directory the password database gives the real user, or "".
std::string homeFromPasswd() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw == nullptr || pw->pw_dir == nullptr ? std::string() : std::string(pw->pw_dir);
}

// Creates dir and its missing parents with mode 0755 (narrowed by the umask).
bool makeDirs(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirs(dir.substr(0, slash))) return false;
  if (::mkdir(dir.c_str(), 0755) == 0) return true;
  return errno == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A configuration is a few hundred bytes; a larger file than this is no
// configuration, and is ignored like one that is not JSON.
constexpr size_t kMaxConfigBytes = 1 << 20;

enum class ReadOutcome { kRead, kMissing, kFailed };

// Reads the file at path, which must be a regular file of at most
// kMaxConfigBytes. Anything else (a FIFO with no writer, a device such as
// /dev/zero, a directory) is a failure found without blocking or reading it:
// the open does not wait for a FIFO's writer, and the type is checked on the
// opened file itself (O_NONBLOCK changes nothing in reading a regular file).
// `why`, where given, receives the reason of a failure.
ReadOutcome readFile(const std::string& path, std::string* out, std::string* why = nullptr) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = std::strerror(errno);
    return errno == ENOENT ? ReadOutcome::kMissing : ReadOutcome::kFailed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    ::close(fd);
    return ReadOutcome::kFailed;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || out->size() + static_cast<size_t>(n) > kMaxConfigBytes) {
      *why = n < 0 ? std::strerror(errno) : "larger than 1 MiB";
      ::close(fd);
      return ReadOutcome::kFailed;
    }
    if (n == 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadOutcome::kRead;
}

// Writes the defaults to a new file. The file is created exclusively, so a
// file another process wrote meanwhile is never overwritten; a half-written
// file of ours is removed again.
bool writeNew(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  const bool ok = rest.empty() && ::close(fd) == 0;
  if (!ok) {
    if (!rest.empty()) ::close(fd);
    ::unlink(path.c_str());
  }
  return ok;
}

}  // namespace

// A path in lexical clean form: no doubled separators, no "." components,
// each ".." folded with the component before it; "" becomes ".".
std::string cleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  size_t leadingDotDots = 0;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    const std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      } else if (!rooted) {
        leadingDotDots++;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < leadingDotDots; k++) out += k == 0 ? ".." : "/..";
  for (std::string_view part : parts) {
    if (!out.empty() && out.back() != '/') out += '/';
    out.append(part);
  }
  return out.empty() ? "." : out;
}

std::string userConfigDir(std::string_view xdg, std::string_view home,
                          const std::function<std::string()>& passwdHome) {
  // A relative directory would be taken from wherever the command runs (an
  // untrusted checkout), so such values count as unset, as the XDG base
  // directory rules say of XDG_CONFIG_HOME.
  if (xdg.starts_with('/')) return std::string(xdg);
  if (home.starts_with('/')) return std::string(home) + "/.config";
  const std::string fromPasswd = passwdHome();
  if (fromPasswd.starts_with('/')) return fromPasswd + "/.config";
  return {};
}

base::Result<std::string> configPath() {
  const std::string over = env("RUNHOUND_CONFIG");
  if (!over.empty()) return {over, {}};
  const std::string dir = userConfigDir(env("XDG_CONFIG_HOME"), env("HOME"), homeFromPasswd);
  if (dir.empty()) {
    return {{},
            base::Failure::New("no home directory for the configuration (set HOME or "
                               "RUNHOUND_CONFIG to an absolute path)")};
  }
  return {cleanPath(dir + "/runhound/config.json"), {}};
}

config defaultConfig() {
  config c;
  c.URL = "http://localhost:3000";
  c.Owner = "hound";
  c.Token = "";
  c.LogSSHHost = "gitea";
  c.LogDir = "/srv/storage1/gitea/actions_log";
  c.HeavyRepos = {"firmware",     "kernel-build", "toolchain", "android-app",
                  "web-frontend", "ml-pipeline",  "docs-site"};
  return c;
}

std::string encodeConfig(const config& c) { return base::EncodeJSON(kConfig, &c); }

void decodeConfig(std::string_view text, config* c) {
  // A malformed file or a wrongly typed value is not reported: what could be
  // read applies, the rest keeps its default.
  (void)base::DecodeJSON(text, base::Root<config>(&kConfig), c);
}

std::string tokenFromEnvironment() { return env("RUNHOUND_TOKEN"); }

namespace {

// The file's configuration, or the defaults (written to a new file on first
// use).
config readOrCreate(const std::string& path) {
  config c = defaultConfig();
  std::string text;
  switch (readFile(path, &text)) {
    case ReadOutcome::kRead:
      decodeConfig(text, &c);
      return c;
    case ReadOutcome::kFailed:
      return c;
    case ReadOutcome::kMissing:
      break;
  }
  const size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash))) return c;
  if (writeNew(path, encodeConfig(c))) notice(base::Format("created %s", path));
  return c;
}

}  // namespace

base::Result<config> loadConfig() {
  auto [path, err] = configPath();
  config c = err ? defaultConfig() : readOrCreate(path);
  // The environment's token is the caller's (a CI job's secret), never
  // written to the file.
  if (const std::string token = tokenFromEnvironment(); !token.empty()) c.Token = token;
  return {c, err};
}

namespace {

// A place for a message: "line 3, column 5".
std::string at(const base::JSONPlace& p) {
  return base::Format("line %d, column %d", p.Line, p.Column);
}

// A configuration value as a message quotes it.
std::string shown(const config& c, const base::Field& f) {
  if (f.Key == "heavy_repos") {
    std::string out;
    for (const std::string& r : c.HeavyRepos) out += (out.empty() ? "" : ", ") + r;
    return out.empty() ? "[] (none)" : out;
  }
  const std::string& v = *static_cast<const std::string*>(f.Member(const_cast<config*>(&c)));
  if (f.Key == "token") return v.empty() ? "\"\" (none)" : "the file's";
  return base::Format("%q", v);
}

// The field a key names, as the reader matches it: exactly, else ignoring case.
const base::Field* fieldOf(std::string_view key) {
  for (const base::Field& f : kConfigFields) {
    if (f.Key == key) return &f;
  }
  for (const base::Field& f : kConfigFields) {
    if (base::EqualFold(key, f.Key)) return &f;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> configNotes(std::string_view text, std::string* fatal) {
  std::vector<std::string> notes;
  auto [outline, err] = base::OutlineJSON(text);
  if (err) {
    *fatal = base::Format("not JSON: %v", err);
    return notes;
  }
  if (outline.Root.Type != base::JSONType::kObject) {
    *fatal = base::Format("%s: %s, not an object", at(outline.Root.Place),
                          base::JSONTypeName(outline.Root.Type));
    return notes;
  }
  const config defaults = defaultConfig();
  for (const base::JSONMember& m : outline.Members) {
    const base::Field* f = fieldOf(m.Key);
    if (f == nullptr) {
      notes.push_back(base::Format("%s: unknown key %q, ignored", at(m.KeyPlace), m.Key));
      continue;
    }
    const base::JSONType type = m.Value.Type;
    if (type == base::JSONType::kNull) continue;
    if (f->Kind == base::FieldKind::kString && type != base::JSONType::kString) {
      notes.push_back(base::Format("%s: %q is %s, not a string: the default %s applies",
                                   at(m.Value.Place), f->Key, base::JSONTypeName(type),
                                   shown(defaults, *f)));
      continue;
    }
    if (f->Kind != base::FieldKind::kStringList) continue;
    if (type != base::JSONType::kArray) {
      notes.push_back(base::Format("%s: %q is %s, not a list of names: the default %s applies",
                                   at(m.Value.Place), f->Key, base::JSONTypeName(type),
                                   shown(defaults, *f)));
      continue;
    }
    // An element of the wrong type keeps what stood at its place: the
    // default name there, or none beyond the defaults.
    for (size_t i = 0; i < m.Elements.size(); ++i) {
      const base::JSONValue& e = m.Elements[i];
      if (e.Type == base::JSONType::kString || e.Type == base::JSONType::kNull) continue;
      const std::string kept = i < defaults.HeavyRepos.size()
                                   ? base::Format("the default name %q", defaults.HeavyRepos[i])
                                   : std::string("an empty name");
      notes.push_back(
          base::Format("%s: heavy_repos element %d is %s, not a string: %s stands "
                       "there",
                       at(e.Place), i, base::JSONTypeName(e.Type), kept));
    }
  }
  if (outline.HasTrailing) {
    notes.push_back(
        base::Format("%s: text after the closing brace, ignored", at(outline.Trailing)));
  }
  return notes;
}

ConfigReport inspectConfig() {
  ConfigReport r;
  r.Config = defaultConfig();
  const std::string over = env("RUNHOUND_CONFIG");
  const std::string xdg = env("XDG_CONFIG_HOME"), home = env("HOME");
  const auto described = [](const char* name, const std::string& v) {
    return v.empty() ? base::Format("%s is unset", name)
                     : base::Format("%s is relative, so ignored", name);
  };
  if (!over.empty()) {
    r.Why = "RUNHOUND_CONFIG names it";
  } else if (xdg.starts_with('/')) {
    r.Why = "in XDG_CONFIG_HOME";
  } else if (home.starts_with('/')) {
    r.Why = "in HOME's .config: " + described("XDG_CONFIG_HOME", xdg);
  } else {
    r.Why = "in the password database's home directory: " + described("XDG_CONFIG_HOME", xdg) +
            " and " + described("HOME", home);
  }
  auto [path, pathErr] = configPath();
  r.Path = path;
  if (pathErr) {
    r.State = ConfigReport::File::kNoPath;
    r.Error = pathErr.Message();
  } else {
    std::string text, why;
    switch (readFile(path, &text, &why)) {
      case ReadOutcome::kRead:
        r.State = ConfigReport::File::kRead;
        r.Notes = configNotes(text, &r.Error);
        if (r.Error.empty()) decodeConfig(text, &r.Config);
        break;
      case ReadOutcome::kMissing:
        r.State = ConfigReport::File::kMissing;
        break;
      case ReadOutcome::kFailed:
        r.State = ConfigReport::File::kUnreadable;
        r.Error = why;
        break;
    }
  }
  r.TokenSource = r.Config.Token.empty() ? "" : "the file";
  if (const std::string token = tokenFromEnvironment(); !token.empty()) {
    r.Config.Token = token;
    r.TokenSource = "RUNHOUND_TOKEN";
  }
  return r;
}

}  // namespace runhound
