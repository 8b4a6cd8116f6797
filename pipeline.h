// Two child programs joined by a pipe, started without a shell.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"

namespace runhound {

// Runs first | second, both found on PATH and started directly. first reads
// the null device; second writes to `out` (the program's standard output);
// both write their errors to standard error. No other descriptor reaches
// them. Waits for both. As in a shell pipeline the outcome is second's: a
// failure when either cannot be started ("starting ssh: ...") or second ends
// with a non-zero status ("exit status 1") or by a signal ("signal: killed").
// When second ended by a signal and `signal` is given, *signal is set to it
// (else to 0), so that a caller can tell a closed output (SIGPIPE) apart.
// A wait that fails is a failure too ("waiting for zstd: No child
// processes" when SIGCHLD is ignored and the kernel reaped the child).
gitea::Failure runPipeline(const std::vector<std::string>& first,
                           const std::vector<std::string>& second, int out = STDOUT_FILENO,
                           int* signal = nullptr);

// text as one word for a POSIX shell: in single quotes, each single quote
// written as '\''.
std::string shellQuote(std::string_view text);

// Whether `host` can be ssh's host argument as it is: a failure when ssh
// would read it as an option (it begins with "-") or it holds white space or
// a control character, which no host name does and which ssh could pass on
// to a ProxyCommand's shell.
gitea::Failure checkSSHHost(std::string_view host);

}  // namespace runhound
