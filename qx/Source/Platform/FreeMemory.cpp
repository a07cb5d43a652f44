#include "Platform/FreeMemory.h"

#include <atomic>

// <atomic> brings glibc's feature macros in first.
#if defined(_WIN32) || defined(__GLIBC__)
#include <malloc.h>
#endif

namespace _OS {

namespace {

#ifdef __GLIBC__
// Blocks from this size on are mapped on their own, and an arena keeps at most this much free at
// its top. A label's image (1.3 MB for 100 x 50 mm at 203 dpi) is taken again from the heap for
// every job: at glibc's start value of 128 KiB each job would fault its pages in afresh, a fifth
// more CPU per job.
constexpr int kHeapThreshold = 2 * 1024 * 1024;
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
