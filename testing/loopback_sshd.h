// LoopbackSSHD: a real OpenSSH server on 127.0.0.1 for the log store tests,
// with its own host key, user key and client configuration in a temp dir.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>

#include "testing/cli.h"

namespace testing {

class LoopbackSSHD {
 public:
  static constexpr const char* kBinary = "/usr/sbin/sshd";
  // Whether the server program is installed at all.
  static bool Installed();

  LoopbackSSHD() = default;
  ~LoopbackSSHD();  // stops the server
  LoopbackSSHD(const LoopbackSSHD&) = delete;
  LoopbackSSHD& operator=(const LoopbackSSHD&) = delete;

  // Makes the keys and configurations and starts the server for the current
  // user, logging in by key only, and returns once it listens. The ssh host
  // name `host` then reaches it through ClientConfig(). On failure returns
  // false and Log() says why.
  bool Start(const std::string& host);

  // A client configuration (for ssh -F) reaching the server as `host`.
  const std::string& ClientConfig() const { return clientConfig_; }
  // A dir holding an `ssh` that runs the real client with ClientConfig();
  // put it first on PATH.
  const std::string& WrapperDir() const { return wrapperDir_; }
  int Port() const { return port_; }
  // What the server and the setup wrote, for failure messages.
  std::string Log() const;

 private:
  void drain(int fd);

  ScratchDir dir_;
  std::string clientConfig_;
  std::string wrapperDir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::thread drainer_;
  mutable std::mutex mu_;
  std::string log_;
};

}  // namespace testing
