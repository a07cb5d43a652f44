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

void HoldBlock(size_t size) {
    char* block = static_cast<char*>(std::malloc(size));
    std::memset(block, 1, size);
    g_Block = block;
    std::free(g_Block);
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
    const SUPPORT::CHILD_RESULT child = SUPPORT::RunChild([] {
        _OS::HoldHeapThresholds();
        constexpr size_t kBig = 8 * 1024 * 1024;
        size_t before = 0;
        size_t after = 0;
        std::thread([&] {
            HoldBlock(64);  // the thread's arena, before the big blocks
            before = mallinfo2().arena;
            HoldBlock(kBig);
            HoldBlock(kBig);
            _OS::ReleaseFreeMemory();
            after = mallinfo2().arena;
        }).join();
        std::printf("heap %zu before the big blocks, %zu after\n", before, after);
        return after < before + kBig / 2 ? 0 : 1;
    });
    EXPECT_EQ(child.m_ExitCode, 0) << child.m_Out << child.m_Err;
#endif
}
