// Running a program with captured output, and temp dirs.
#include "testing/cli.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing {

const char* BinaryPath() { return RUNHOUND_BINARY; }

// Stdin is the null device and stdout and stderr go to two pipes. Both pipes are read until each
// reaches end of file or the deadline passes, then the child is reaped.
RunResult RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int timeoutSeconds) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps all four pipe ends out of the child. The dup2 actions below give it copies
  // on 1 and 2 without the flag.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  // posix_spawnp looks up argv[0] on this process's PATH, not on the PATH in `env`.
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent must drop its write ends, or the reads below never see end of file while the parent
  // itself holds a writer.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult r;
  // A failed spawn leaves Status at -1, with "spawn failed" in Err.
  if (rc != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    r.Err = "spawn failed";
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.Out, &r.Err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline the child is killed and its unread output dropped. waitpid below then
    // reaps it, giving Status 137 (128 + SIGKILL).
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // A failed poll, such as one cut short by a signal, is retried with the time left recomputed.
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; i++) {
      // poll skips negative descriptors, so a pipe already closed reports nothing.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) r.Status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.Status = 128 + WTERMSIG(status);
  // The marker goes after whatever the child had already written to standard error.
  if (killed) r.Err += "\n[killed after timeout]";
  return r;
}

ScratchDir::ScratchDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "runhound-test-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place and creates the directory with mode 0700.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Tests may leave read-only dirs behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Restoring owner permissions on each directory lets remove_all delete its entries. The
    // error_code overloads keep the destructor from throwing.
    if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string ScratchDir::Write(const std::string& name, const std::string& text, int mode) const {
  const std::filesystem::path p = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(p.parent_path());
  {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
  }
  // The mode is set only after writing, so a read-only mode such as 0444 does not stop the write
  // itself.
  chmod(p.c_str(), static_cast<mode_t>(mode));
  return p.string();
}

// A missing file reads as an empty string.
std::string ScratchDir::Read(const std::string& name) const {
  std::ifstream f(std::filesystem::path(path_) / name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Runhound::Runhound() {
  const char* path = std::getenv("PATH");
  // Only these entries, plus any a test adds, reach the binary; the rest of the test's environment
  // does not.
  Env = {"HOME=" + dir_.Path() + "/home", "RUNHOUND_CONFIG=" + ConfigPath(),
         std::string("PATH=") + (path ? path : "/usr/bin:/bin"), "TZ=UTC"};
}

void Runhound::Config(const std::string& json) const { dir_.Write("config.json", json, 0600); }

void Runhound::ConfigFor(const std::string& url, const std::string& token,
                         const std::vector<std::string>& heavy, const std::string& sshHost,
                         const std::string& logDir) const {
  std::string list;
  // For {"a", "b"} this builds "a", "b", each in double quotes, to go between the brackets.
  for (const std::string& h : heavy) list += (list.empty() ? "\"" : ", \"") + h + "\"";
  Config("{\"url\": \"" + url + "\", \"owner\": \"hound\", \"token\": \"" + token +
         "\", \"log_ssh_host\": \"" + sshHost + "\", \"log_dir\": \"" + logDir +
         "\", \"heavy_repos\": [" + list + "]}\n");
}

RunResult Runhound::Run(const std::vector<std::string>& args, int timeoutSeconds) const {
  return RunVia({}, args, timeoutSeconds);
}

RunResult Runhound::RunVia(const std::vector<std::string>& launcher,
                           const std::vector<std::string>& args, int timeoutSeconds) const {
  // For example, launcher {"env", "X=1"} and args {"runs"} give env X=1 <binary> runs.
  std::vector<std::string> argv = launcher;
  argv.push_back(BinaryPath());
  argv.insert(argv.end(), args.begin(), args.end());
  // Later entries of the same name win.
  std::vector<std::string> env;
  // For each entry, any earlier one with the same name (the text before the first '=') is dropped.
  // Env {PATH=/a, TZ=UTC, PATH=/b} becomes {TZ=UTC, PATH=/b}.
  for (const std::string& e : Env) {
    const std::string name = e.substr(0, e.find('='));
    std::erase_if(env, [&](const std::string& x) { return x.substr(0, x.find('=')) == name; });
    env.push_back(e);
  }
  return RunProgram(argv, env, timeoutSeconds);
}

}  // namespace testing
