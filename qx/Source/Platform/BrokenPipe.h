#pragma once

namespace _OS {

// A write to a pipe whose reader has gone (standard output piped to a program that has ended)
// fails instead of ending the process with SIGPIPE. Called first in main. Windows has no such
// signal: a failed write there is harmless already.
void IgnoreBrokenPipe();

}  // namespace _OS
