/*
 * Ignores SIGPIPE where the platform defines it, so broken writes fail.
 */
#include "Platform/BrokenPipe.h"

#include <csignal>

namespace _OS {

void IgnoreBrokenPipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace _OS
