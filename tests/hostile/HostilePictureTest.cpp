// Hostile picture files: headers that announce 60000 x 60000 pixels, truncated files and
// corrupt files of every common format. Each must be refused with -1 (or, for a corrupt
// file that still decodes, give a consistent picture) without crashing, and a huge
// announced size must be refused before the decoder allocates the bitmap.
#include <FreeImage.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "HostileFiles.h"
#include "support/ChildProcess.h"
#include "qelv.h"
#include "qelv/image/Image.h"

// Under the address sanitizer an allocation beyond 2 GB fails like it does under the
// address-space limit of the plain build, instead of ending the process.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=2048"; }

namespace qelv::test {
namespace {

constexpr std::uint32_t kHuge = 60000;
constexpr int kSmallBytes = kSmallWidth * kSmallHeight * 3;

std::string fileFor(const HostileFormat& f, const char* stem) { return std::string(stem) + "." + f.extension; }

// What a load did in a child process that may not grow its address space by more than
// 2 GB: its result, how far its resident memory grew, and whether FreeImage reported
// a failed pixel allocation.
struct ChildReport {
    int result = 0;
    long rssGrowthKb = 0;
    bool allocationFailed = false;
};

bool allocationFailedInChild = false;
void recordFreeImageMessage(FREE_IMAGE_FORMAT, const char* message) {
    std::string text(message != nullptr ? message : "");
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text.find("alloc") != std::string::npos) allocationFailedInChild = true;
}

long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void limitAddressSpace() {
#if !defined(__SANITIZE_ADDRESS__)
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{2} << 30);
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_AS, &rl);
#endif
}

// The child hands its report back whole, or the load counts as having crashed (the
// child's standard error, a sanitizer's report for instance, goes into the exception).
ChildReport loadInChild(const std::function<int()>& load) {
    const ChildResult child = runInChild([&load](ChildChannel& parent) {
        limitAddressSpace();
        FreeImage_SetOutputMessage(&recordFreeImageMessage);
        ChildReport report;
        const long before = maxRssKb();
        report.result = load();
        report.rssGrowthKb = maxRssKb() - before;
        report.allocationFailed = allocationFailedInChild;
        return parent.send(&report, sizeof report) ? 0 : 1;
    });
    ChildReport report;
    if (!child.exited || child.status != 0 || child.sent.size() != sizeof report)
        throw std::runtime_error("the loading process died: " + child.stderrText);
    std::memcpy(&report, child.sent.data(), sizeof report);
    return report;
}

// A decoder that allocated the announced bitmap shows it by one of the two signs.
constexpr long kDecodedRssKb = 100 * 1024;
bool decoderAllocated(const ChildReport& r) { return r.allocationFailed || r.rssGrowthKb > kDecodedRssKb; }

class HostileHeader : public ::testing::TestWithParam<HostileFormat> {};

// The small version of every hand-made file is a valid picture, so the huge one differs
// from a good file only by its announced size.
TEST_P(HostileHeader, SmallVersionLoads) {
    const HostileFormat& f = GetParam();
    const std::string path = fileFor(f, "small");
    writeBytes(path, f.build(kSmallWidth, kSmallHeight));
    Image image;
    EXPECT_EQ(image.load(path.c_str()), kSmallBytes) << f.name;
    EXPECT_EQ(image.getWidth(), static_cast<int>(kSmallWidth)) << f.name;
    EXPECT_EQ(image.getHeight(), static_cast<int>(kSmallHeight)) << f.name;
}

TEST_P(HostileHeader, HugeSizeIsRefusedBeforeDecoding) {
    const HostileFormat& f = GetParam();
    const std::string path = fileFor(f, "huge");
    writeBytes(path, f.build(kHuge, kHuge));
    const ChildReport byImage = loadInChild([&] { return Image().load(path.c_str()); });
    EXPECT_EQ(byImage.result, -1) << f.name;
    EXPECT_FALSE(decoderAllocated(byImage))
        << f.name << ": memory grew by " << byImage.rssGrowthKb << " KB, allocation failure " << byImage.allocationFailed;

    const ChildReport byOpen = loadInChild([&] {
        const int result = QELV_Open(path.c_str());
        return QELV_GetStatus() == QELV_STATUS_OPENED ? result : -100;
    });
    EXPECT_EQ(byOpen.result, -1) << f.name;
    EXPECT_FALSE(decoderAllocated(byOpen)) << f.name;
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileHeader, ::testing::ValuesIn(hostileFormats()),
                         [](const auto& info) { return std::string(info.param.name); });

// The two signs do show a decoder that allocates the announced size: FreeImage's own
// GIF and WBMP decoders, which cannot read a header without decoding, allocate it.
TEST(HostileHeaderDetector, SeesTheDecoderAllocate) {
    for (const char* name : {"gif", "wbmp", "png"}) {
        const HostileFormat* format = nullptr;
        for (const auto& f : hostileFormats())
            if (std::strcmp(f.name, name) == 0) format = &f;
        ASSERT_NE(format, nullptr);
        const std::string path = fileFor(*format, "huge");
        writeBytes(path, format->build(kHuge, kHuge));
        const FREE_IMAGE_FORMAT fif = FreeImage_GetFIFFromFilename(path.c_str());
        const ChildReport direct = loadInChild([&] {
            FIBITMAP* bitmap = FreeImage_Load(fif, path.c_str(), 0);
            if (bitmap != nullptr) FreeImage_Unload(bitmap);
            return 0;
        });
        EXPECT_TRUE(decoderAllocated(direct)) << name << ": memory grew by " << direct.rssGrowthKb << " KB";
    }
}

// Headers whose two sides multiply beyond 64 bits (a WBMP side has up to 35 bits, a DDS
// side 32) are refused like any other oversized picture, without overflowing the product.
TEST(HostileHeaderSides, ProductBeyondSixtyFourBitsIsRefused) {
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
    };
    Bytes dds = hostileFormats()[10].build(kSmallWidth, kSmallHeight);
    ASSERT_STREQ(hostileFormats()[10].name, "dds");
    for (std::size_t o : {std::size_t{12}, std::size_t{16}}) dds[o] = dds[o + 1] = dds[o + 2] = dds[o + 3] = 0xff;
    const Case cases[] = {
        {"wbmp_35_bit_sides", "sides.wbmp", Bytes{0, 0, 0xff, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0xff, 0x7f, 0}},
        {"dds_32_bit_sides", "sides.dds", dds},
    };
    for (const Case& c : cases) {
        writeBytes(c.file, c.bytes);
        const ChildReport report = loadInChild([&] { return Image().load(c.file); });
        EXPECT_EQ(report.result, -1) << c.name;
        EXPECT_FALSE(decoderAllocated(report)) << c.name;
    }
}

// Truncated files. Every decoder refuses a file cut inside its header; PNG, GIF and TIFF
// check their data as well and refuse every cut. The other decoders fill what is
// missing (black, or grey for JPEG) and give a picture of the announced size.
struct TruncationRule {
    const char* name;
    std::size_t headerBytes;  // a cut shorter than this is always refused
    bool refusesEveryCut;
};
const TruncationRule kTruncation[] = {
    {"png", 0, true},  {"bmp", 54, false}, {"gif", 0, true},   {"tiff", 0, true},  {"jpeg", 100, false}, {"ppm", 11, false},
    {"tga", 17, false}, {"pcx", 128, false}, {"wbmp", 4, false}, {"sgi", 512, false}, {"dds", 20, false},
};

const TruncationRule& truncationRule(const char* name) {
    for (const auto& rule : kTruncation)
        if (std::strcmp(rule.name, name) == 0) return rule;
    throw std::runtime_error(std::string("no truncation rule for ") + name);
}

class DamagedFile : public ::testing::TestWithParam<HostileFormat> {};

TEST_P(DamagedFile, TruncatedFileIsRefusedOrComplete) {
    const HostileFormat& f = GetParam();
    const TruncationRule& rule = truncationRule(f.name);
    const Bytes whole = f.build(kSmallWidth, kSmallHeight);
    const std::string path = fileFor(f, "cut");
    for (std::size_t length = 0; length < whole.size(); ++length) {
        writeBytes(path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        Image image;
        const int result = image.load(path.c_str());
        if (length < rule.headerBytes || rule.refusesEveryCut) {
            EXPECT_EQ(result, -1) << f.name << " cut to " << length << " bytes";
        }
        if (result == -1) {
            EXPECT_FALSE(image.hasPixels()) << f.name << " cut to " << length;
        } else {
            EXPECT_EQ(result, kSmallBytes) << f.name << " cut to " << length;
            EXPECT_TRUE(image.hasPixels()) << f.name << " cut to " << length;
        }
    }
}

// Corrupt files: bytes overwritten at random places (a fixed seed, so every run tries the
// same files). Whatever the decoder makes of them, the load gives -1 and keeps nothing, or
// gives a picture whose byte count matches its size and whose planes can all be read.
TEST_P(DamagedFile, CorruptFileIsRefusedOrConsistent) {
    const HostileFormat& f = GetParam();
    const Bytes whole = f.build(kSmallWidth, kSmallHeight);
    const std::string path = fileFor(f, "corrupt");
    std::mt19937 random(12345);
    int refused = 0;
    for (int variant = 0; variant < 120; ++variant) {
        Bytes bytes = whole;
        const int changes = 1 + variant % 4;
        for (int k = 0; k < changes; ++k) {
            std::size_t at = random() % bytes.size();
            bytes[at] = static_cast<std::uint8_t>(random());
        }
        writeBytes(path, bytes);
        // The child keeps a corruption that announces a large (allowed) size from
        // taking the test's memory, and survives to report.
        const ChildReport report = loadInChild([&] {
            Image image;
            const int result = image.load(path.c_str());
            if (result == -1) return image.hasPixels() ? -2 : -1;
            if (!image.hasPixels() || std::int64_t{image.getWidth()} * image.getHeight() * 3 != result) return -3;
            unsigned sum = 0;
            const std::size_t count = static_cast<std::size_t>(image.getWidth()) * image.getHeight();
            for (std::size_t i = 0; i < count; ++i) sum += image.red()[i] | image.green()[i] | image.blue()[i];
            return sum <= 255u * count ? result : -4;
        });
        EXPECT_TRUE(report.result == -1 || report.result > 0) << f.name << " variant " << variant << ": " << report.result;
        if (report.result == -1) ++refused;
    }
    // The corruptions are not all harmless: some files must have been refused.
    EXPECT_GT(refused, 0) << f.name;
}

// A PCX whose lines hold fewer bytes than one row needs made FreeImage's decoder read
// past its line buffer and crash the process (found by the corrupt-file test above).
TEST(DamagedPcx, LinesShorterThanTheWidthAreRefused) {
    const HostileFormat* pcx = nullptr;
    for (const auto& f : hostileFormats())
        if (std::strcmp(f.name, "pcx") == 0) pcx = &f;
    ASSERT_NE(pcx, nullptr);
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t bytesPerLine;
        int expected;
    };
    const Case cases[] = {{"wide_rows_short_lines", 36356, 200, -1}, {"one_byte_short", 9, 8, -1},
                          {"lines_just_long_enough", 8, 8, 8 * 3 * 3}, {"lines_longer", 4, 6, kSmallBytes}};
    for (const Case& c : cases) {
        Bytes bytes = pcx->build(c.width, kSmallHeight);
        bytes[66] = c.bytesPerLine & 0xff;
        bytes[67] = c.bytesPerLine >> 8;
        writeBytes("lines.pcx", bytes);
        const ChildReport report = loadInChild([] { return Image().load("lines.pcx"); });
        EXPECT_EQ(report.result, c.expected) << c.name;
    }
}

// A TGA whose header fields leave the format (this one, found by fuzzing, has colour map
// type 97) made FreeImage's decoder allocate a negative size and crash. Each damaged
// header is refused; the valid small file still loads.
TEST(DamagedTga, HeaderFieldsOutsideTheFormatAreRefused) {
    const HostileFormat& tga = hostileFormats()[6];
    ASSERT_STREQ(tga.name, "tga");
    const Bytes fuzzed = {0x37, 0x61, 0x0a, 0x00, 0x08, 0x00, 0x77, 0x00, 0x00, 0x21, 0xff, 0x0b, 0xd3, 0xcf, 0x05, 0x00, 0x20, 0x60, 0x00,
                          0x00, 0xcc, 0xcc, 0xd1, 0x00, 0x2c, 0x2c, 0x2e, 0x08, 0x00, 0x87, 0x1e, 0x08, 0x00, 0x87, 0x1e, 0xcc, 0x08};
    auto changed = [&](std::size_t offset, std::uint8_t value) {
        Bytes b = tga.build(kSmallWidth, kSmallHeight);
        b[offset] = value;
        return b;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        int expected;
    };
    const Case cases[] = {
        {"found_by_fuzzing", fuzzed, -1},
        {"colour_map_type_2", changed(1, 2), -1},
        {"image_type_0", changed(2, 0), -1},
        {"colour_mapped_without_map", changed(2, 1), -1},
        {"pixel_depth_7", changed(16, 7), -1},
        {"identifier_past_the_end", changed(0, 255), -1},
        {"valid", tga.build(kSmallWidth, kSmallHeight), kSmallBytes},
    };
    for (const Case& c : cases) {
        writeBytes("damaged.tga", c.bytes);
        ChildReport report;
        ASSERT_NO_THROW(report = loadInChild([] { return Image().load("damaged.tga"); })) << c.name;
        EXPECT_EQ(report.result, c.expected) << c.name;
    }
}

// A PSD that ends inside the sections before its pixel data made FreeImage's decoder
// crash (cuts between 104 and 291 bytes of this 408-byte file). Every cut now gives -1
// or the whole picture, in a process that survives.
TEST(DamagedPsd, EveryCutIsRefusedOrComplete) {
    // FreeImage's PSD writer leaks a little, so the file is written in a child process.
    const ChildReport written = loadInChild([] {
        FIBITMAP* rgb = FreeImage_Allocate(12, 9, 24);
        for (unsigned y = 0; y < 9; ++y) {
            for (unsigned x = 0; x < 12; ++x) {
                RGBQUAD q{static_cast<BYTE>(x * 20), static_cast<BYTE>(y * 25), static_cast<BYTE>((x + y) * 10), 0};
                FreeImage_SetPixelColor(rgb, x, y, &q);
            }
        }
        return FreeImage_Save(FIF_PSD, rgb, "whole.psd", 0) ? 1 : 0;
    });
    ASSERT_EQ(written.result, 1);
    const Bytes whole = readBytes("whole.psd");
    int refused = 0;
    for (std::size_t length = 0; length < whole.size(); ++length) {
        writeBytes("cut.psd", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        ChildReport report;
        ASSERT_NO_THROW(report = loadInChild([] { return Image().load("cut.psd"); })) << "cut to " << length << " bytes";
        EXPECT_TRUE(report.result == -1 || report.result == 12 * 9 * 3) << "cut to " << length << ": " << report.result;
        if (report.result == -1) ++refused;
    }
    EXPECT_GT(refused, 200);
    writeBytes("cut.psd", whole);
    EXPECT_EQ(Image().load("cut.psd"), 12 * 9 * 3);
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedFile, ::testing::ValuesIn(hostileFormats()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelv::test
