// The picture decoder as users meet it: the pictures they have decode (each against a
// reference of the same picture), and every refusal names the file and says why, both
// through the decoder interface and in the classic interface's trace log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "qelv.h"
#include "qelv/image/Image.h"
#include "qelv/image/PictureDecoder.h"

namespace qelv {
namespace {

// Decodes sample pictures and purpose-made bad files through decodePicture and through the classic
// interface (Image::load and QELV_Open), and checks that both agree on pixels or on the reason for
// a refusal. The tables of ReadCase and RefusalCase each drive parameterised tests, one run per
// row; the remaining tests look at orientation, warnings, memory input and the trace log. Bad
// files are written under relative names, and traceLog reads qelvlogs.txt by a relative name too,
// so the tests need a writable working directory. A log check has to follow the QELV_Open call
// whose lines it looks for.
const std::string kPictures = QELV_TEST_DATA_DIR "/pictures/";

// The input only borrows the characters of path, which is enough because decodePicture is done
// before path can go away.
DecodedPicture decodeFile(const std::string& path, DecodeOptions options = {}) {
    EncodedPicture input;
    input.path = path.c_str();
    return decodePicture(input, options);
}

// Returned by value, so a test can add a limit, a layout or a receiver to its own copy without
// touching another test.
DecodeOptions byContent() {
    DecodeOptions options;
    options.formatChoice = FormatChoice::ByContent;
    return options;
}

// The largest difference of one sample between two decoded pictures of one size.
int largestDifference(const DecodedPicture& a, const DecodedPicture& b) {
    // The count comes from a alone, so b must hold at least as many samples; UserPicture asserts
    // equal width and height before it calls. The subtraction is done in int: samples 3 and 250
    // give -247, hence a difference of 247 and no wrap-around.
    int largest = 0;
    const std::size_t count = a.rowBytes() * static_cast<std::size_t>(a.height);
    for (std::size_t i = 0; i < count; ++i) largest = std::max(largest, std::abs(a.pixels[i] - b.pixels[i]));
    return largest;
}

// ---- Every picture a user has ---------------------------------------------------------

struct ReadCase {
    // Ends up in the test's name, so it must be unique in the table and hold only letters, digits
    // and underscores, as GoogleTest demands.
    const char* name;
    const char* file;
    const char* reference;  // a PNG of the same picture, written by ImageMagick
    // 0 demands identical samples; a larger value is used where two correct conversions may round
    // differently.
    int tolerance;          // largest difference of a sample from the reference
    bool classicReads;      // the classic interface (format from the name) reads it too
};

// GoogleTest finds this overload by argument-dependent lookup; without it, a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class UserPicture : public ::testing::TestWithParam<ReadCase> {};

TEST_P(UserPicture, DecodesLikeItsReference) {
    const ReadCase& c = GetParam();
    const DecodedPicture reference = decodeFile(kPictures + c.reference);
    ASSERT_TRUE(reference.ok()) << reference.reason;
    const DecodedPicture picture = decodeFile(kPictures + c.file, byContent());
    ASSERT_TRUE(picture.ok()) << c.name << ": " << picture.reason;
    // Both sizes must match before the samples are compared, because the comparison walks the two
    // pixel buffers with one index.
    ASSERT_EQ(picture.width, reference.width) << c.name;
    ASSERT_EQ(picture.height, reference.height) << c.name;
    EXPECT_LE(largestDifference(picture, reference), c.tolerance) << c.name;

    // The classic interface: the same planes, or the refusal it always gave.
    Image image;
    // The return value is the number of samples, width x height x 3 (9660 for a 70 x 46 picture),
    // or -1 for a refusal.
    const std::int32_t loaded = image.load((kPictures + c.file).c_str());
    // A PNG named .jpg, or one without an extension, is read by content above but refused here,
    // where the name decides. No planes may be looked at after that, so the test ends.
    if (!c.classicReads) {
        EXPECT_EQ(loaded, -1) << c.name;
        return;
    }
    ASSERT_EQ(loaded, picture.width * picture.height * 3) << c.name << ": " << image.refusal();
    // The image keeps one plane per colour while the decoder interleaves them: pixel i is red()[i]
    // on one side and samples 3i to 3i + 2 on the other. The assertions stop at the first wrong
    // pixel instead of reporting thousands.
    for (int i = 0; i < picture.width * picture.height; ++i) {
        ASSERT_EQ(image.red()[i], picture.pixels[3 * i]) << c.name << " pixel " << i;
        ASSERT_EQ(image.green()[i], picture.pixels[3 * i + 1]) << c.name << " pixel " << i;
        ASSERT_EQ(image.blue()[i], picture.pixels[3 * i + 2]) << c.name << " pixel " << i;
    }
}

// Each row becomes a test of its own, named by the lambda at the end, so one picture can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(
    Pictures, UserPicture,
    ::testing::Values(ReadCase{"bmp_version4_header", "v4.bmp", "ref-rgb.png", 0, true},
                      ReadCase{"bmp_version5_header", "v5.bmp", "ref-rgb.png", 0, true},
                      ReadCase{"bmp_version5_bit_fields_and_alpha", "v5-alpha.bmp", "ref-rgb.png", 0, true},
                      // 16-bit samples keep their high byte; ImageMagick rounds its 8-bit reference.
                      ReadCase{"png_grey_16_bit", "grey16.png", "ref-grey.png", 1, true},
                      ReadCase{"tiff_grey_16_bit", "grey16.tif", "ref-grey.png", 1, true},
                      ReadCase{"png_grey_1_bit", "mono1.png", "ref-mono.png", 0, true},
                      ReadCase{"tiff_grey_1_bit", "mono1.tif", "ref-mono.png", 0, true},
                      ReadCase{"png_palette_with_transparency", "palette-trns.png", "ref-palette-trns.png", 0, true},
                      // Two decoders' CMYK to RGB conversions round differently (measured: 9).
                      ReadCase{"jpeg_cmyk", "cmyk.jpg", "ref-cmyk.png", 10, true},
                      ReadCase{"tiff_first_of_two_pages", "two-pages.tif", "ref-rgb.png", 0, true},
                      ReadCase{"gif_first_of_two_frames", "two-frames.gif", "ref-two-frames.png", 0, true},
                      ReadCase{"png_named_jpg", "png-named.jpg", "ref-rgb.png", 0, false},
                      ReadCase{"png_without_extension", "png-without-extension", "ref-rgb.png", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Orientation, ExifOrientationTurnsThePictureWhenAskedAndNotInTheClassicInterface) {
    const std::string file = kPictures + "orientation6.jpg";
    // The same file is decoded twice, with and without turning, so the stored pixels serve as the
    // reference for the turned ones.
    const DecodedPicture stored = decodeFile(file, byContent());
    DecodeOptions turn = byContent();
    turn.applyOrientation = true;
    const DecodedPicture viewed = decodeFile(file, turn);
    ASSERT_TRUE(stored.ok() && viewed.ok()) << stored.reason << viewed.reason;
    ASSERT_EQ(stored.width, 70);
    ASSERT_EQ(stored.height, 46);
    // Orientation 6: turned a quarter clockwise, the stored bottom-left corner is at the top left.
    ASSERT_EQ(viewed.width, stored.height);
    ASSERT_EQ(viewed.height, stored.width);
    for (int y = 0; y < viewed.height; ++y) {
        for (int x = 0; x < viewed.width; ++x) {
            // Widening y before the multiplication keeps the whole index calculation in size_t.
            const std::size_t v = 3 * (static_cast<std::size_t>(y) * viewed.width + x);
            // The viewed column counts stored rows from the bottom, and the viewed row is the
            // stored column. Viewed (0,0) takes stored row 45, column 0, which is sample 9450;
            // viewed (45,0) takes stored row 0, column 0, which is sample 0.
            const std::size_t s = 3 * (static_cast<std::size_t>(stored.height - 1 - x) * stored.width + y);
            ASSERT_EQ(viewed.pixels[v], stored.pixels[s]) << x << "," << y;
            ASSERT_EQ(viewed.pixels[v + 2], stored.pixels[s + 2]) << x << "," << y;
        }
    }
    Image image;
    // The sample count, 9660, is the same for 70 x 46 and 46 x 70, so only the width checked next
    // shows that the picture was not turned.
    ASSERT_EQ(image.load(file.c_str()), 70 * 46 * 3);
    EXPECT_EQ(image.getWidth(), 70);
}

TEST(DecoderWarnings, GoToTheReceiverAndNeverToStandardError) {
    // ImageMagick's TIFF carries tags the TIFF library does not know, and it says so.
    const std::string file = kPictures + "two-pages.tif";
    std::vector<std::string> warnings;
    DecodeOptions options = byContent();
    // The receiver appends to the local vector by reference, so options must not be used after
    // warnings is gone.
    options.warning = [&](const std::string& text) { warnings.push_back(text); };
    ::testing::internal::CaptureStderr();
    // Three decodes run under one capture: with a receiver, without one, and through the classic
    // interface. None of them may print.
    const DecodedPicture picture = decodeFile(file, options);
    const DecodedPicture silent = decodeFile(file, byContent());
    Image image;
    const std::int32_t loaded = image.load(file.c_str());
    // Ends the capture that was started above; it has to come after the last decode, or that
    // decode's output would be missed.
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(picture.ok() && silent.ok()) << picture.reason;
    EXPECT_GT(loaded, 0);
    // Proves that the file does cause warnings. Without this check, the empty standard error below
    // could simply mean there was nothing to say.
    EXPECT_FALSE(warnings.empty());
    EXPECT_EQ(printed, "");
}

TEST(Decoder, MemoryAndFileGiveTheSameRowsAndAlpha) {
    const std::string file = kPictures + "v5-alpha.bmp";
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodeOptions options = byContent();
    // Four samples per pixel put the alpha of the first pixel at index 3 and make a row 70 x 4 =
    // 280 bytes, without padding.
    options.layout = PixelLayout::Rgba;
    EncodedPicture memory;
    // For input from memory the path stays unset, and bytes has to outlive the decodePicture call
    // because only its address is handed over.
    memory.bytes = bytes.data();
    memory.size = bytes.size();
    const DecodedPicture fromMemory = decodePicture(memory, options);
    const DecodedPicture fromFile = decodeFile(file, options);
    ASSERT_TRUE(fromMemory.ok() && fromFile.ok()) << fromMemory.reason << fromFile.reason;
    ASSERT_EQ(fromMemory.rowBytes(), 70u * 4);
    EXPECT_EQ(largestDifference(fromMemory, fromFile), 0);
    // ImageMagick wrote the alpha at 50 %.
    EXPECT_NEAR(fromMemory.pixels[3], 128, 1);
}

// ---- Refusals that explain themselves -------------------------------------------------

void writeBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before a decoder opens it. The string is written by its length, zero bytes included.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Low byte first: 26000 is 0x6590 and becomes the bytes 90 65. The value must be below 65536, as
// higher bits are cut off. The braces build a string of exactly two characters, even when one of
// them is zero.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; }
std::string le32(unsigned v) { return le16(v & 0xffff) + le16(v >> 16); }

// 29 bytes announcing 26000 x 26000 pixels, screen and image.
std::string gifBomb() {
    // The explicit lengths 3 and 7 keep the zero bytes, at which a plain literal would end. The
    // parts add up to 6 + 4 + 3 + 1 + 4 + 4 + 7 = 29 bytes. The announced 676,000,000 pixels stay
    // below the case's default limit of 715,827,882, so the expected refusal is the truncation and
    // not the size.
    return std::string("GIF89a") + le16(26000) + le16(26000) + std::string("\0\0\0", 3) + "," + le16(0) + le16(0) +
           le16(26000) + le16(26000) + std::string("\0\x02\x02\x44\x01\0;", 7);
}

// An uncompressed 24-bit BMP header announcing 2000 x 2000 pixels, followed by 100 bytes.
std::string truncatedBmp() {
    // The two headers take 14 + 40 = 54 bytes, which is also the offset of the pixels; with the
    // 100 bytes after them the file has the 154 bytes that the reason must quote. The announced
    // picture would need 2000 x 6000 = 12,000,000 bytes.
    return "BM" + le32(54 + 100) + le32(0) + le32(54) + le32(40) + le32(2000) + le32(2000) + le16(1) + le16(24) +
           le32(0) + le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0) + std::string(100, '\x40');
}

struct RefusalCase {
    const char* name;
    // Relative to the working directory, and also the name that the reason has to mention.
    const char* file;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they reach
    // kPictures because it has static storage.
    void (*make)(const std::string& path);  // null: the file is not made
    DecodeError error;                       // through the decoder interface (format from content)
    // Each entry is searched for separately, so their order in the text does not matter.
    std::vector<std::string> words;          // in the reason, in both interfaces
    // The default, 715,827,882, is the largest pixel count whose three samples per pixel still fit
    // a 32-bit signed count. It also marks the rows that the classic interface can run.
    std::int64_t maxPixels = INT32_MAX / 3;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

std::vector<RefusalCase> refusalCases() {
    return {
        {"not_found", "missing.png", nullptr, DecodeError::NotFound, {"missing.png", "no such file"}},
        {"folder", "folder.png", [](const std::string& p) { mkdir(p.c_str(), 0755); }, DecodeError::IsFolder,
         {"folder.png", "a folder"}},
        {"empty", "empty.png", [](const std::string& p) { writeBytes(p, ""); }, DecodeError::Empty,
         {"empty.png", "empty"}},
        {"pdf_document", "report.pdf",
         [](const std::string& p) { writeBytes(p, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n"); },
         DecodeError::NotAPicture, {"report.pdf", "a PDF document"}},
        {"text", "notes.txt", [](const std::string& p) { writeBytes(p, "shopping list:\n- bread\n- caf\xc3\xa9\n"); },
         DecodeError::NotAPicture, {"notes.txt", "text"}},
        {"heif_not_read", "photo.heic",
         [](const std::string& p) { writeBytes(p, std::string("\0\0\0\x18" "ftypheic\0\0\0\0mif1heic", 24)); },
         DecodeError::NotAPicture, {"photo.heic", "HEIF picture, a format that is not read"}},
        {"float_picture", "float.hdr",
         [](const std::string& p) {
             std::ifstream in(kPictures + "float.hdr", std::ios::binary);
             std::ofstream(p, std::ios::binary) << in.rdbuf();
         },
         DecodeError::FormatNotRead, {"float.hdr", "floating-point"}},
        {"gif_truncated", "bomb.gif", [](const std::string& p) { writeBytes(p, gifBomb()); }, DecodeError::Truncated,
         {"bomb.gif", "truncated", "29 bytes", "26000 x 26000"}},
        {"bmp_truncated", "short.bmp", [](const std::string& p) { writeBytes(p, truncatedBmp()); },
         DecodeError::Truncated, {"short.bmp", "truncated", "154 bytes", "2000 x 2000"}},
        {"over_the_limit", "rose.png",
         [](const std::string& p) {
             // A good picture of 70 x 46 = 3220 pixels, refused only because this row lowers the
             // limit to 1000.
             std::ifstream in(kPictures + "ref-rgb.png", std::ios::binary);
             std::ofstream(p, std::ios::binary) << in.rdbuf();
         },
         DecodeError::TooLarge, {"rose.png", "70 x 46", "3220 pixels", "limit of 1000 pixels"}, 1000},
    };
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {
protected:
    // Runs before each test, so both interfaces get a freshly written file. For the folder row a
    // second mkdir in the same place fails unnoticed, and the existing folder serves.
    void SetUp() override {
        if (GetParam().make != nullptr) GetParam().make(GetParam().file);
    }
};

// Reads the whole log anew on each call; if there is no log file, the result is an empty string
// and the searches in it fail.
std::string traceLog() {
    std::ifstream in("qelvlogs.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_P(Refusal, NamesTheFileAndTheReason) {
    const RefusalCase& c = GetParam();
    DecodeOptions options = byContent();
    options.maxPixels = c.maxPixels;
    // The result of make is used under the same relative name that SetUp passed to it.
    const DecodedPicture refused = decodeFile(c.file, options);
    EXPECT_EQ(refused.error, c.error) << c.name << ": " << refused.reason;
    // A refused picture must not carry pixels, not even a partly decoded one.
    EXPECT_EQ(refused.pixels, nullptr);
    const std::string text = describeRefusal(c.file, refused);
    for (const std::string& word : c.words) EXPECT_NE(text.find(word), std::string::npos) << c.name << ": " << text;
}

TEST_P(Refusal, ClassicInterfaceKeepsItsCodeAndLogsTheReason) {
    const RefusalCase& c = GetParam();
    // A row with its own limit would be read without trouble here, so it is skipped instead of
    // failing.
    if (c.maxPixels != INT32_MAX / 3) GTEST_SKIP() << "the classic interface has no pixel limit setting";
    EXPECT_EQ(QELV_Open(c.file), -1) << c.name;
    EXPECT_EQ(QELV_GetStatus(), QELV_STATUS_OPENED);
    const std::string log = traceLog();
    // Finds the first refusal in the log, so the log must not hold an earlier one for another
    // file.
    const std::size_t line = log.find("cannot open ");
    // Has to stop the test when nothing is found, because substr throws when it starts at npos.
    ASSERT_NE(line, std::string::npos) << c.name << ":\n" << log;
    // Cuts out that one line, so a word found elsewhere in the log does not count. Without a final
    // newline the length is huge and substr stops at the end of the text.
    const std::string logged = log.substr(line, log.find('\n', line) - line);
    for (const std::string& word : c.words) EXPECT_NE(logged.find(word), std::string::npos) << c.name << ": " << logged;
}

INSTANTIATE_TEST_SUITE_P(Files, Refusal, ::testing::ValuesIn(refusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Refusal, PermissionDeniedIsSaidSo) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file: run the tests as another user to check this case";
    // The content starts with the PNG signature, so the file is neither empty nor unrecognisable
    // and the missing permission is what remains to refuse it.
    writeBytes("locked.png", "\x89PNG\r\n\x1a\n");
    // The mode is cleared after writing, since the stream above could not open a locked file.
    chmod("locked.png", 0);
    const DecodedPicture refused = decodeFile("locked.png", byContent());
    EXPECT_EQ(refused.error, DecodeError::PermissionDenied);
    EXPECT_NE(refused.reason.find("permission"), std::string::npos) << refused.reason;
}

}  // namespace
}  // namespace qelv

namespace qelv {
namespace {

TEST(ClassicTrace, LogsTheDecoderMessagesOfARefusedPictureOnly) {
    // A TIFF cut short: the TIFF library reports what it misses.
    std::ifstream in(kPictures + "two-pages.tif", std::ios::binary);
    // Keeps the start of a good TIFF, so the file is still recognised while the rest of its data
    // is gone.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    writeBytes("cut.tif", bytes.substr(0, 400));
    EXPECT_EQ(QELV_Open("cut.tif"), -1);
    std::string log = traceLog();
    EXPECT_NE(log.find("decoder: "), std::string::npos) << log;
    EXPECT_NE(log.find("cannot open cut.tif: "), std::string::npos) << log;
    // A TIFF that is read leaves the trace as it always was: no decoder line.
    const std::size_t before = log.size();
    EXPECT_GT(QELV_Open((kPictures + "two-pages.tif").c_str()), 0);
    log = traceLog();
    // The refused file has already left a decoder line, so the search begins at the old length of
    // the log. The picture just read does cause warnings, as the DecoderWarnings test shows, so
    // their absence here means they were withheld.
    EXPECT_EQ(log.find("decoder: ", before), std::string::npos) << log.substr(before);
}

}  // namespace
}  // namespace qelv

namespace qelv {
namespace {

// By name (the classic interface), a decoder that cannot read the file: the reason says
// what the content is instead.
TEST(ClassicRefusal, SaysWhatTheContentIsWhenTheNameMisleads) {
    struct Case {
        const char* file;
        std::string bytes;
        const char* words;
    };
    std::ifstream in(kPictures + "ref-rgb.png", std::ios::binary);
    const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Two wordings are covered: content that is no picture gives "it is ..., not a ...", while a
    // picture of another format gives "its name says ..., but its content is ...".
    const Case cases[] = {
        {"report.png", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", "it is a PDF document, not a PNG picture"},
        {"notes.jpg", "hello\n", "it is text, not a JPEG picture"},
        {"rose.jpg", png, "its name says a JPEG picture, but its content is a PNG picture"},
    };
    for (const Case& c : cases) {
        writeBytes(c.file, c.bytes);
        Image image;
        EXPECT_EQ(image.load(c.file), -1) << c.file;
        // Compares the whole text: the refusal holds the reason without the file name, which the
        // log line below puts in front of it.
        EXPECT_EQ(image.refusal(), c.words) << c.file;
        EXPECT_EQ(QELV_Open(c.file), -1) << c.file;
        EXPECT_NE(traceLog().find(std::string("cannot open ") + c.file + ": " + c.words), std::string::npos) << c.file;
    }
}

}  // namespace
}  // namespace qelv
