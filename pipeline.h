// Two child programs joined by a pipe, started without a shell.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/failure.h"

namespace runhound {

// How a pipeline ended.
struct PipelineEnd {
  base::Failure Err;
  // The signal that ended second, or 0: a caller tells a closed output
  // (SIGPIPE) apart by it.
  int SecondSignal = 0;
  // SIGINT, SIGTERM or SIGHUP, when one reached this process while the
  // children ran (else 0). Both were sent it and reaped; the caller should
  // end by the same signal.
  int Caught = 0;
};

// Runs first | second, both found on PATH and started directly. first reads
// the null device; second writes to `out` (the program's standard output);
// both write their errors to standard error. No other descriptor reaches
// them. What first writes passes through this process on its way to
// second, so that it can tell a stall: once first has sent nothing for
// `stall` while second was ready for more, both are stopped and the
// pipeline fails ("ssh sent nothing for 1m0s").
//
// Waits for both. As a shell's pipefail, the outcome is a failure when
// either fails, the one of second when both do: when either cannot be
// started ("cannot start ssh: ..."), when second ends with a non-zero status
// ("exit status 1") or by a signal ("signal: killed"), or when first does
// ("ssh: exit status 255", named since it is not the last). A wait that
// fails is a failure too ("waiting for zstd: No child processes" when
// SIGCHLD is ignored and the kernel reaped the child).
//
// SIGINT, SIGTERM and SIGHUP reaching this process meanwhile are passed to
// both children (Caught); a child still there after a short grace is
// killed. SIGPIPE is ignored while the pipeline runs. However this process
// ends, SIGKILL included, the children are killed with it (a parent-death
// signal, set before they run their programs).
PipelineEnd runPipeline(const std::vector<std::string>& first,
                        const std::vector<std::string>& second, int out = STDOUT_FILENO,
                        base::Duration stall = base::Seconds(60));

// text as one word for a POSIX shell: in single quotes, each single quote
// written as '\''.
std::string shellQuote(std::string_view text);

// Whether `host` can be ssh's host argument as it is: a failure when ssh
// would read it as an option (it begins with "-") or it holds white space or
// a control character, which no host name does and which ssh could pass on
// to a ProxyCommand's shell.
base::Failure checkSSHHost(std::string_view host);

// The seconds ssh may take to connect to the log store's host.
constexpr int kSSHConnectSeconds = 10;
// The ssh command line that runs `remote` (one word, for the remote shell)
// on `host` (checked with checkSSHHost first): in batch mode, so that a host
// that wants a password, a passphrase or an unknown host key's confirmation
// fails at once with ssh's own reason instead of asking on the terminal, and
// with a connect time-out.
std::vector<std::string> sshCommand(std::string_view host, std::string remote);

}  // namespace runhound
