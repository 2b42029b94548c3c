// The first touch of large buffers on several threads: zeroing reaches every byte of the
// buffer and no byte around it, a cancel stops it, and the background mapping leaves
// the bytes the caller writes meanwhile as written (and stays off beside conversions
// that share a worker pool).
#include "qelv/platform/FirstTouch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "qelv/core/WorkerPool.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qelv::platform {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct ZeroCase {
    std::size_t bytes;
    std::size_t offset;  // from a 2 MiB boundary of the test's buffer
    std::int32_t threads;
};

TEST(FirstTouch, ZeroingReachesEveryByteOfTheBufferAndNoneAroundIt) {
    const std::vector<ZeroCase> cases = {
        {0, 0, 4},           {1, 3, 4},           {4095, 0, 2},         {2 * kMiB - 3, 7, 3}, {2 * kMiB, 0, 8},
        {5 * kMiB + 17, 1, 1}, {5 * kMiB + 17, 1, 3}, {9 * kMiB, 4096, 64}, {9 * kMiB - 1, 2 * kMiB - 1, 4},
    };
    constexpr std::size_t kGuard = 64;
    for (const ZeroCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes at " << c.offset << " on " << c.threads << " threads");
        std::vector<unsigned char> memory(c.bytes + 2 * kTouchPiece + 2 * kGuard, 0xab);
        // The buffer starts `offset` bytes past a piece boundary, behind a guard.
        const auto base = reinterpret_cast<std::uintptr_t>(memory.data()) + kGuard;
        const std::uintptr_t aligned = (base + kTouchPiece - 1) & ~(kTouchPiece - 1);
        unsigned char* buffer = memory.data() + (aligned - reinterpret_cast<std::uintptr_t>(memory.data())) + c.offset;
        ASSERT_LE(buffer + c.bytes + kGuard, memory.data() + memory.size());
        EXPECT_TRUE(zeroInParallel(buffer, c.bytes, c.threads, nullptr));
        EXPECT_EQ(std::count(buffer, buffer + c.bytes, 0), static_cast<std::ptrdiff_t>(c.bytes));
        EXPECT_EQ(std::count(memory.data(), buffer, 0xab), buffer - memory.data());
        EXPECT_EQ(std::count(buffer + c.bytes, memory.data() + memory.size(), 0xab),
                  memory.data() + memory.size() - (buffer + c.bytes));
    }
}

TEST(FirstTouch, ARaisedCancelFlagStopsTheZeroingAfterTheFirstBlock) {
    const std::atomic<std::uint8_t> cancel{1};
    for (const std::int32_t threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        std::vector<unsigned char> buffer(8 * kMiB, 0xab);
        EXPECT_FALSE(zeroInParallel(buffer.data(), buffer.size(), threads, &cancel));
        // The first block is zeroed before the flag is first read; the last one never.
        EXPECT_EQ(buffer.front(), 0);
        EXPECT_EQ(buffer.back(), 0xab);
    }
    // A buffer of one block is zeroed whole, as a plain fill would.
    std::vector<unsigned char> small(kMiB / 2, 0xab);
    EXPECT_TRUE(zeroInParallel(small.data(), small.size(), 4, &cancel));
    EXPECT_EQ(std::count(small.begin(), small.end(), 0), static_cast<std::ptrdiff_t>(small.size()));
}

TEST(FirstTouch, ThreadsFollowTheSettingAndTheBufferSize) {
    struct Case {
        std::int32_t requested;
        std::size_t bytes;
        std::int32_t expected;
    };
    const auto cores = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const std::vector<Case> cases = {
        {1, 512 * kMiB, 1},  // one thread: the calling one, as without threads
        {4, 512 * kMiB, 4},  {8, 4 * kMiB, 2},  {8, 3 * kMiB, 1}, {0, 3 * kMiB, 1},
        {0, 64 * kMiB, std::min(cores, 16)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(touchThreads(c.requested, c.bytes), c.expected) << c.requested << " requested, " << c.bytes << " bytes";
}

TEST(FirstTouch, BackgroundMappingKeepsWhatTheCallerWritesMeanwhile) {
    constexpr std::size_t kBytes = 12 * kMiB + 333;
    std::vector<std::unique_ptr<unsigned char[]>> planes;
    for (int k = 0; k < 3; ++k) planes.push_back(std::make_unique_for_overwrite<unsigned char[]>(kBytes));
    {
        BackgroundPrefault prefault;
        for (auto& plane : planes) prefault.add(plane.get(), kBytes);
        prefault.start(4);
        // Row by row through the three planes, as the PNG path fills them.
        constexpr std::size_t kRow = 4099;
        for (std::size_t from = 0; from < kBytes; from += kRow)
            for (int k = 0; k < 3; ++k)
                for (std::size_t i = from; i < std::min(kBytes, from + kRow); ++i)
                    planes[static_cast<std::size_t>(k)][i] = static_cast<unsigned char>(i * 7 + static_cast<std::size_t>(k));
        prefault.finish();
    }
    for (int k = 0; k < 3; ++k) {
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < kBytes; ++i)
            wrong += planes[static_cast<std::size_t>(k)][i] != static_cast<unsigned char>(i * 7 + static_cast<std::size_t>(k));
        EXPECT_EQ(wrong, 0u) << "plane " << k;
    }
}

// Beside other conversions that share a worker pool, no helper maps ahead: the caller's
// writes map the pages (the processors are busy with the others' work anyway).
TEST(FirstTouch, NoBackgroundMappingOnAThreadThatSharesAPool) {
    constexpr std::size_t kBytes = 8 * kMiB;
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kBytes);
    {
        BackgroundPrefault prefault;
        prefault.add(buffer.get(), kBytes);
        prefault.start(4);
        EXPECT_GT(prefault.helpers(), 0) << "without a pool";
    }
    WorkerPool pool(2);
    const PoolScope scope(&pool);
    BackgroundPrefault prefault;
    prefault.add(buffer.get(), kBytes);
    prefault.start(4);
    EXPECT_EQ(prefault.helpers(), 0);
}

#if defined(__linux__)
// Fresh pages, never written, are in memory once the helpers are done (where the
// system maps pages for writing on request), and still read as zeros.
TEST(FirstTouch, BackgroundMappingMapsFreshPagesWithoutWritingThem) {
    constexpr std::size_t kBytes = 16 * kMiB;
    void* mapped = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(mapped);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(kBytes / page);
    auto residentPages = [&] {
        EXPECT_EQ(mincore(mapped, kBytes, resident.data()), 0);
        return std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
    };
    EXPECT_EQ(residentPages(), 0);
    {
        BackgroundPrefault prefault;
        prefault.add(bytes + 1, kBytes - 2);
        prefault.start(3);
        prefault.finish();
    }
#if defined(MADV_POPULATE_WRITE)
    // An older kernel refuses the advice; then nothing is mapped, which is allowed.
    const auto mappedPages = residentPages();
    if (mappedPages != 0) {
        EXPECT_EQ(mappedPages, static_cast<std::ptrdiff_t>(resident.size()));
    }
#endif
    EXPECT_EQ(std::count(bytes, bytes + kBytes, 0), static_cast<std::ptrdiff_t>(kBytes));
    munmap(mapped, kBytes);
}
#endif

}  // namespace
}  // namespace qelv::platform
