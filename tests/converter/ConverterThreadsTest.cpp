// Conversions on several threads at once: the same bytes as one after another, and a
// cancel from another thread. Meant for the thread-sanitizer build too
// (tools/tsan-stress.sh); it runs in every build.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ConverterSupport.h"

namespace qelv {
namespace {

using test::Converter;
using test::Result;

// One picture to convert: a file, or noise of a size and seed.
struct Job {
    std::string path;
    int side = 0;
    unsigned seed = 0;
    int low = 30;
};

// pool: the worker pool the conversion's stages run on, null for threads of their own.
std::string convertToSvg(const Job& job, qelv_pool* pool = nullptr) {
    test::Settings settings(qelv_settings_new());
    qelv_settings_set_low_color_threshold(settings.get(), job.low);
    if (pool != nullptr) qelv_settings_set_pool(settings.get(), pool);
    Converter converter(qelv_converter_new(settings.get()));
    qelv_result* made = nullptr;
    int status;
    if (!job.path.empty()) {
        status = qelv_convert_file(converter.get(), job.path.c_str(), &made);
    } else {
        const auto noise = test::noisePixels(job.side, job.side, job.seed);
        status = qelv_convert_pixels(converter.get(), noise.data(), job.side, job.side,
                                     static_cast<size_t>(job.side) * 3, QELV_PIXELS_RGB, &made);
    }
    if (status != QELV_OK) return std::string("failed: ") + qelv_converter_message(converter.get());
    Result result(made);
    return test::inMemory(made, QELV_FORMAT_SVG, nullptr);
}

TEST(Threads, EightConversionsAtOnceGiveTheBytesOfOneAfterAnother) {
    const std::string data = QELV_TEST_DATA_DIR "/";
    const std::vector<Job> jobs = {
        {data + "rose.png"},        {data + "text.png"},        {QELV_SOURCE_DIR "/examples/logo.png"},
        {data + "rose.png", 0, 0, 12}, {"", 120, 1},             {"", 200, 2, 60},
        {"", 160, 3, 90},           {data + "text.png", 0, 0, 70},
    };
    std::vector<std::string> sequential;
    for (const Job& job : jobs) sequential.push_back(convertToSvg(job));
    for (const std::string& svg : sequential) ASSERT_EQ(svg.rfind("<?xml", 0), 0u) << svg.substr(0, 80);

    // On threads of their own, then sharing one pool of four workers.
    qelv_pool* pool = qelv_pool_new(4);
    ASSERT_NE(pool, nullptr);
    for (qelv_pool* shared : {static_cast<qelv_pool*>(nullptr), pool}) {
        SCOPED_TRACE(shared != nullptr ? "one pool" : "threads of their own");
        std::vector<std::string> parallel(jobs.size());
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < jobs.size(); ++k)
            threads.emplace_back([&, k] { parallel[k] = convertToSvg(jobs[k], shared); });
        for (std::thread& t : threads) t.join();
        for (std::size_t k = 0; k < jobs.size(); ++k) EXPECT_TRUE(parallel[k] == sequential[k]) << "picture " << k;
    }
    qelv_pool_free(pool);
}

// A result outlives the pool's handle, its settings and its converter: its writer still
// formats on the pool (a picture of thousands of areas is formatted on several threads),
// and writes the bytes of a conversion without a pool.
TEST(Threads, APooledResultWritesAfterEveryOtherHolderIsGone) {
    const Job noise{"", 300, 4, 10};
    const std::string unpooled = convertToSvg(noise);
    ASSERT_EQ(unpooled.rfind("<?xml", 0), 0u) << unpooled.substr(0, 80);
    qelv_pool* pool = qelv_pool_new(0);
    ASSERT_NE(pool, nullptr);
    test::Settings settings(qelv_settings_new());
    qelv_settings_set_low_color_threshold(settings.get(), noise.low);
    ASSERT_EQ(qelv_settings_set_pool(settings.get(), pool), QELV_OK);
    qelv_pool_free(pool);
    Converter converter(qelv_converter_new(settings.get()));
    settings.reset();
    const auto pixels = test::noisePixels(noise.side, noise.side, noise.seed);
    qelv_result* made = nullptr;
    ASSERT_EQ(qelv_convert_pixels(converter.get(), pixels.data(), noise.side, noise.side,
                                  static_cast<size_t>(noise.side) * 3, QELV_PIXELS_RGB, &made),
              QELV_OK);
    converter.reset();
    Result result(made);
    EXPECT_GT(qelv_result_areas(made), 4096);
    EXPECT_TRUE(test::inMemory(made, QELV_FORMAT_SVG, nullptr) == unpooled);
}

// The converting thread publishes how far it got; the other thread cancels once the
// conversion is in its second stage.
TEST(Threads, ACancelFromAnotherThreadStopsTheConversion) {
    const auto noise = test::noisePixels(600, 600, 9);
    Converter converter(qelv_converter_new(nullptr));
    std::atomic<int> stage{0};
    auto watch = [](void* user, int s, float, float) {
        static_cast<std::atomic<int>*>(user)->store(s);
        return 0;
    };
    ASSERT_EQ(qelv_converter_set_progress(converter.get(), watch, &stage), QELV_OK);
    std::thread canceller([&] {
        while (stage.load() < QELV_STAGE_MERGING) std::this_thread::yield();
        qelv_converter_cancel(converter.get());
    });
    qelv_result* made = nullptr;
    const int status = qelv_convert_pixels(converter.get(), noise.data(), 600, 600, 1800, QELV_PIXELS_RGB, &made);
    canceller.join();
    EXPECT_EQ(status, QELV_E_CANCELLED);
    EXPECT_EQ(made, nullptr);
    EXPECT_LE(stage.load(), QELV_STAGE_CONTOURS);  // stopped well before the end
}

// A converter runs one conversion at a time: a second caller is told so at once.
TEST(Threads, ASecondConversionOnABusyConverterIsRefused) {
    const auto noise = test::noisePixels(500, 500, 4);
    Converter converter(qelv_converter_new(nullptr));
    struct Gate {
        std::atomic<bool> entered{false}, release{false};
    } gate;
    auto hold = [](void* user, int, float, float) {
        auto* g = static_cast<Gate*>(user);
        g->entered.store(true);
        while (!g->release.load()) std::this_thread::yield();
        return 0;
    };
    ASSERT_EQ(qelv_converter_set_progress(converter.get(), hold, &gate), QELV_OK);
    qelv_result* first = nullptr;
    std::thread running([&] {
        EXPECT_EQ(qelv_convert_pixels(converter.get(), noise.data(), 500, 500, 1500, QELV_PIXELS_RGB, &first), QELV_OK);
    });
    while (!gate.entered.load()) std::this_thread::yield();
    qelv_result* second = nullptr;
    EXPECT_EQ(qelv_convert_pixels(converter.get(), noise.data(), 500, 500, 1500, QELV_PIXELS_RGB, &second), QELV_E_BUSY);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(qelv_converter_set_progress(converter.get(), nullptr, nullptr), QELV_E_BUSY);
    gate.release.store(true);
    running.join();
    EXPECT_NE(first, nullptr);
    qelv_result_free(first);
}

// Many files opened at the same moment: the decoder's choice of format by the file's
// name is a process-wide scan in FreeImage, which two threads at once used to corrupt
// (a use after free under the address sanitizer, a wrong or no format without it).
// Files that are not pictures make the name's scan most of each call.
TEST(Threads, ManyFilesOpenedAtOnceAreEachJudgedAlone) {
    const std::vector<std::string> names = {"a.png", "b.jpg", "c.tif", "d.bmp"};
    for (const std::string& name : names) {
        FILE* file = std::fopen(name.c_str(), "wb");
        ASSERT_NE(file, nullptr) << name;
        std::fputs("not a picture at all", file);
        std::fclose(file);
    }
    constexpr int kThreads = 12;
    constexpr int kRounds = 300;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            Converter converter(qelv_converter_new(nullptr));
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                qelv_result* made = nullptr;
                const std::string& name = names[static_cast<std::size_t>(t + round) % names.size()];
                if (qelv_convert_file(converter.get(), name.c_str(), &made) != QELV_E_UNREADABLE) wrong.fetch_add(1);
                qelv_result_free(made);
            }
            // And a real picture after all that, converted whole.
            qelv_result* made = nullptr;
            if (qelv_convert_file(converter.get(), QELV_TEST_DATA_DIR "/rose.png", &made) != QELV_OK) wrong.fetch_add(1);
            qelv_result_free(made);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace qelv
