#include "Platform/FreeMemory.h"

#include <atomic>

// <atomic> brings glibc's feature macros in first.
#if defined(_WIN32) || defined(__GLIBC__)
#include <malloc.h>
#endif

namespace _OS {

namespace {

#ifdef __GLIBC__
// glibc's start value of both: blocks from this size on are mapped on their own, and an arena
// keeps at most this much free at its top. A job then faults its label image's pages in afresh
// (a fifth more CPU per job at full load); at 2 MiB the image was reused, but each thread's arena
// kept up to that much at its top after the faults.
constexpr int kHeapThreshold = 128 * 1024;
#endif

void PlatformRelease() {
#ifdef _WIN32
    _heapmin();
#elif defined(__GLIBC__)
    malloc_trim(0);
#endif
}

std::atomic<RELEASE_FREE_MEMORY> g_Release{PlatformRelease};

}  // namespace

void HoldHeapThresholds() {
#ifdef __GLIBC__
    // Either call also stops glibc from moving both thresholds by what is freed.
    mallopt(M_MMAP_THRESHOLD, kHeapThreshold);
    mallopt(M_TRIM_THRESHOLD, kHeapThreshold);
#endif
}

void ReleaseFreeMemory() {
    g_Release.load()();
}

RELEASE_FREE_MEMORY SetReleaseFreeMemory(RELEASE_FREE_MEMORY call) {
    return g_Release.exchange(call);
}

}  // namespace _OS
