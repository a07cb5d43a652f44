#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

// <cstdlib> brings glibc's feature macros in first.
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "Platform/FreeMemory.h"
#include "Support/ChildScenario.h"

#ifdef __GLIBC__
namespace {

// Blocks pass through here, so that the compiler keeps their allocations.
void* volatile g_Block = nullptr;

// What glibc's heap has taken from the system: its arenas and the blocks mapped on their own.
size_t HeapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.arena + info.hblkhd;
}

// Allocates, fills and frees a block; returns the heap's bytes while it was held.
size_t HoldBlock(size_t size) {
    char* block = static_cast<char*>(std::malloc(size));
    std::memset(block, 1, size);
    g_Block = block;
    const size_t held = HeapBytes();
    std::free(g_Block);
    return held;
}

}  // namespace
#endif

// A thread that frees a big block, as a flood's big frame is, and then holds another one: the
// second is mapped on its own and goes back when it is freed. glibc otherwise takes it from the
// thread's arena and keeps it at the arena's top, where a release of the free memory does not
// reach. In a child: the allocator's thresholds are the process's.
TEST(FreeMemory, BigBlockAfterABigBlockGoesBack) {
#ifndef __GLIBC__
    GTEST_SKIP() << "glibc's arenas only";
#else
    // Exit code 2: the heap is not glibc's (a sanitizer's allocator).
    const SUPPORT::CHILD_RESULT child = SUPPORT::RunChild([] {
        _OS::HoldHeapThresholds();
        constexpr size_t kBig = 8 * 1024 * 1024;
        size_t before = 0;
        size_t first = 0;
        size_t after = 0;
        std::thread([&] {
            HoldBlock(64);  // the thread's arena, before the big blocks
            before = HeapBytes();
            first = HoldBlock(kBig);
            HoldBlock(kBig);
            _OS::ReleaseFreeMemory();
            after = HeapBytes();
        }).join();
        std::printf("heap %zu before the big blocks, %zu after\n", before, after);
        if (first < before + kBig)
            return 2;
        return after < before + kBig / 2 ? 0 : 1;
    });
    if (child.m_ExitCode == 2)
        GTEST_SKIP() << "the heap is not glibc's";
    EXPECT_EQ(child.m_ExitCode, 0) << child.m_Out << child.m_Err;
#endif
}
