// All output passes here: results to standard output, notices and failures
// to standard error. Standard output is flushed before anything goes to
// standard error and before the process ends, so that both keep their order
// when they share one file.
#pragma once

#include <string_view>

#include "base/format.h"

namespace runhound {

// Writes text to standard output. A failed write (a full disk) ends the
// process with status 1 and a message; a closed pipe ends it at once.
void writeOut(std::string_view text);
// Writes all of text to descriptor fd, retrying short writes; false on an
// error (errno tells which).
bool writeAll(int fd, std::string_view text);
// Writes text to standard error as it is, after flushing standard output.
void writeErr(std::string_view text);
// Writes "runhound: ", the text and a line feed to standard error, the text
// with its control characters made visible (base::Visible): a message may
// quote the server (a refusal's body, a job's status), and it must neither
// reach the terminal as commands nor look like more than one line.
void notice(std::string_view text);
// Flushes standard output (failing as writeOut does) and ends the process.
[[noreturn]] void exitWith(int status);
// Ends the process the way writeOut ends it when the reader of standard
// output has gone: by SIGPIPE, quietly. For when a child writing there in
// our stead met the closed pipe.
[[noreturn]] void outputClosed();

// Ends the process by signal `sig` at its default action, as the signal
// would have had no one caught it (the shell then reports 128 + sig),
// after flushing standard output. For when the children that received it
// in our stead are reaped.
[[noreturn]] void endBySignal(int sig);

[[noreturn]] void dieText(std::string_view message);

// Writes "runhound: " and the formatted message to standard error, as
// notice does, and ends the process with status 1.
template <class... A>
[[noreturn]] void die(std::string_view format, const A&... args) {
  dieText(base::Format(format, args...));
}

}  // namespace runhound
