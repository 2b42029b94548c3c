// The reentrant interface as a caller sees it: the same bytes as the classic interface
// for every input kind and format, pictures beyond the classic region limit, the memory
// budget, cancellation, and clear refusals of bad calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ConverterSupport.h"
#include "qelv.h"
#include "qelv/contours/Contour.h"
#include "qelv/contours/ContourExtractor.h"
#include "qelv/contours/Surface.h"
#include "qelv/converter/ConverterObjects.h"
#include "qelv/image/Image.h"
#include "qelv/core/StageSignals.h"
#include "qelv/export/EPSWriter.h"
#include "qelv/export/PDFWriter.h"
#include "qelv/export/PSWriter.h"
#include "qelv/export/SVGWriter.h"
#include "qelv/pipeline/ConversionStages.h"
#include "qelv/segmentation/ConversionMemory.h"
#include "qelv/segmentation/SegmentedImage.h"

namespace qelv {
namespace {

using test::Converter;
using test::fileBytes;
using test::inMemory;
using test::Result;
using test::Settings;

// ===== the same bytes through both interfaces =====

struct PictureCase {
    // The name becomes part of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    std::string path;
    // The defaults here equal the library's own, which
    // DefaultsAreTheClassicOnesAndCopiesAreIndependent pins down, so a case that gives only a name
    // and a path runs with default settings on both interfaces.
    short low = 30, high = 150;
    int minimumArea = 10;
    double absFit = 0.0, relFit = 0.25, linear = 0.5;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in its
// output; without it a struct parameter is shown as raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

// Pairs a format code of the reentrant interface with the classic export function for the same
// format. The file name doubles as the title given to the memory and callback writers, so that all
// the writers work from the same name.
struct Format {
    int code;
    const char* file;
    int (*classic)(const char*);
};
// The order matters: the test stores the classic documents in this order and later looks them up
// by the same index.
const Format kFormats[] = {{QELV_FORMAT_SVG, "out.svg", &QELV_ExportSVG},
                           {QELV_FORMAT_EPS, "out.eps", &QELV_ExportEPS},
                           {QELV_FORMAT_PS, "out.ps", &QELV_ExportPS}};

// Carries a case's values into a new settings object through the public setters. The checks are
// EXPECT and not ASSERT because GoogleTest's ASSERT macros return from the function without a
// value, which a function returning Settings can't do.
Settings settingsOf(const PictureCase& c) {
    Settings s(qelv_settings_new());
    EXPECT_EQ(qelv_settings_set_low_color_threshold(s.get(), c.low), QELV_OK);
    EXPECT_EQ(qelv_settings_set_hi_color_threshold(s.get(), c.high), QELV_OK);
    EXPECT_EQ(qelv_settings_set_minimum_area(s.get(), c.minimumArea), QELV_OK);
    EXPECT_EQ(qelv_settings_set_abs_curve_fit(s.get(), c.absFit), QELV_OK);
    EXPECT_EQ(qelv_settings_set_rel_curve_fit(s.get(), c.relFit), QELV_OK);
    EXPECT_EQ(qelv_settings_set_linear_simplify(s.get(), c.linear), QELV_OK);
    return s;
}

// The picture's pixels as rows of 3 or 4 bytes with `padding` spare bytes after each.
std::vector<std::uint8_t> rowsOf(const Image& image, int bytesPerPixel, int padding) {
    // Bytes from one row's start to the next, padding included: 70 pixels of 4 bytes with 13 spare
    // bytes give a stride of 293.
    const std::size_t stride = static_cast<std::size_t>(image.getWidth()) * bytesPerPixel + padding;
    // The filler stays in the padding, where no pixel is written. A converter that read the spare
    // bytes as pixels would take in this colour and produce other bytes than the classic
    // interface.
    std::vector<std::uint8_t> rows(stride * image.getHeight(), 0xA5);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x) {
            // The image keeps one plane per colour with no padding, so its index counts pixels,
            // while the target offset below counts bytes and uses the stride.
            const std::size_t p = static_cast<std::size_t>(y) * image.getWidth() + x;
            std::uint8_t* px = rows.data() + stride * y + static_cast<std::size_t>(x) * bytesPerPixel;
            px[0] = image.red()[p];
            px[1] = image.green()[p];
            px[2] = image.blue()[p];
            // The value changes from pixel to pixel (x = 40, y = 0 gives 280, stored as 24), so an
            // alpha that leaked into the conversion would show as a difference from the RGB input.
            if (bytesPerPixel == 4) px[3] = static_cast<std::uint8_t>(x * 7 + y);  // alpha plays no part
        }
    return rows;
}

// The fixture holds no state; each case does its whole setup in the test body, since the classic
// half and the reentrant half must run on the same picture.
class BothInterfaces : public ::testing::TestWithParam<PictureCase> {};

// Converts the picture once with the classic interface and keeps its documents as the reference.
// The reentrant interface then gets the same picture as a file, as encoded bytes and as two
// layouts of raw rows, and each result is written in three formats through three writers, all
// compared byte for byte with the reference.
TEST_P(BothInterfaces, WriteTheSameBytesForEveryInputAndFormat) {
    const PictureCase& c = GetParam();
    // The classic calls take no handle: the opened picture and the values set below are kept
    // inside the library between the calls, until QELV_Free at the end.
    ASSERT_GT(QELV_Open(c.path.c_str()), 0) << c.path;
    QELV_SetLowColorThreshold(c.low);
    QELV_SetHiColorThreshold(c.high);
    QELV_SetMinimumArea(c.minimumArea);
    QELV_SetAbsoluteCurveFit(c.absFit);
    QELV_SetRelativeCurveFit(c.relFit);
    QELV_SetLinearSimplify(c.linear);
    // A positive return is the number of areas, which the reentrant results must match; a failure
    // comes back in the same return value as an error code.
    const int areas = QELV_Vectorize();
    ASSERT_GT(areas, 0) << "the classic interface converts " << c.name;
    std::vector<std::string> classic;
    for (const Format& f : kFormats) {
        ASSERT_EQ(f.classic(f.file), 0);
        // The bytes are read right away because the reentrant file writer later uses the same file
        // names.
        classic.push_back(fileBytes(f.file));
    }

    // Loaded separately to get at the decoded planes, from which the raw rows are built; the pixel
    // inputs thus hold the colours that the library's own decoder yields.
    Image image;
    ASSERT_GT(image.load(c.path.c_str()), 0);
    const std::string encoded = fileBytes(c.path);
    const auto rgb = rowsOf(image, 3, 0);
    const auto rgbaPadded = rowsOf(image, 4, 13);
    const int w = image.getWidth(), h = image.getHeight();

    // One converter serves all four inputs in turn, so the comparison also covers a converter that
    // is used again after earlier conversions.
    Settings settings = settingsOf(c);
    Converter converter(qelv_converter_new(settings.get()));
    struct Input {
        const char* name;
        // Takes only the place for the result; the converter and the buffers are captured by
        // reference and must outlive the calls in the loop below.
        std::function<int(qelv_result**)> convert;
    };
    const Input inputs[] = {
        {"file", [&](qelv_result** r) { return qelv_convert_file(converter.get(), c.path.c_str(), r); }},
        {"memory", [&](qelv_result** r) { return qelv_convert_memory(converter.get(), encoded.data(), encoded.size(), r); }},
        {"rgb rows", [&](qelv_result** r) {
             return qelv_convert_pixels(converter.get(), rgb.data(), w, h, static_cast<size_t>(w) * 3, QELV_PIXELS_RGB, r);
         }},
        {"rgba rows with padding", [&](qelv_result** r) {
             // The stride must repeat the 13 spare bytes that rowsOf was given; any other value
             // would shift each row after the first.
             return qelv_convert_pixels(converter.get(), rgbaPadded.data(), w, h, static_cast<size_t>(w) * 4 + 13,
                                        QELV_PIXELS_RGBA, r);
         }},
    };
    for (const Input& input : inputs) {
        SCOPED_TRACE(input.name);
        qelv_result* made = nullptr;
        // The assertion comes before the result gets an owner: a failed conversion leaves the
        // pointer null, so returning here leaks nothing.
        ASSERT_EQ(input.convert(&made), QELV_OK) << qelv_converter_message(converter.get());
        Result result(made);
        EXPECT_EQ(qelv_result_width(made), w);
        EXPECT_EQ(qelv_result_height(made), h);
        EXPECT_EQ(qelv_result_areas(made), areas);
        // The count of grown regions is taken before the final areas are settled, so it may be
        // larger than the number of areas but not smaller.
        EXPECT_GE(qelv_result_grown_regions(made), areas);
        for (std::size_t k = 0; k < std::size(kFormats); ++k) {
            const Format& f = kFormats[k];
            SCOPED_TRACE(f.file);
            // The file still holds the classic document. Without removing it, a writer that
            // reported success but wrote nothing would pass the comparison.
            std::remove(f.file);
            ASSERT_EQ(qelv_result_write_file(made, f.code, f.file), QELV_OK) << qelv_result_message(made);
            // Comparing inside EXPECT_TRUE keeps a mismatch short; EXPECT_EQ would print both
            // whole documents.
            EXPECT_TRUE(fileBytes(f.file) == classic[k]) << "file writer";
            EXPECT_TRUE(inMemory(made, f.code, f.file) == classic[k]) << "memory writer";
            std::string pieces;
            // A lambda without captures converts to the plain function pointer the interface
            // takes, so the target string travels through the user pointer. Returning 0 asks for
            // the next piece; non-zero would end the output.
            auto collect = [](void* user, const char* data, size_t size) {
                static_cast<std::string*>(user)->append(data, size);
                return 0;
            };
            ASSERT_EQ(qelv_result_write_callback(made, f.code, f.file, collect, &pieces), QELV_OK);
            // The pieces joined in the order they came must give the whole document, wherever the
            // writer chose to cut it.
            EXPECT_TRUE(pieces == classic[k]) << "callback writer";
        }
    }
    QELV_Free();
}

// Called while the tests are being registered, before any of them runs, so it must not depend on
// anything a test sets up.
std::vector<PictureCase> pictureCases() {
    const std::string data = QELV_TEST_DATA_DIR "/";
    const std::string shared = QELV_SOURCE_DIR "/../shared/images/";
    std::vector<PictureCase> cases = {
        {"rose", data + "rose.png"},
        {"rose_coarse_loose", data + "rose.png", 50, 120, 25, 0.5, 1.0, 2.0},
        {"rose_odd_values", data + "rose.png", -20, 10, 0, 1.5, 0.0, 0.0},
        {"text", data + "text.png"},
        {"logo", QELV_SOURCE_DIR "/examples/logo.png"},
    };
    // These pictures lie outside the source folder and may be absent. A missing one simply adds no
    // case, so the number of tests can differ between checkouts.
    for (const char* name : {"tiny_rose", "line_text", "clip_imagemagick_logo", "ui_shell_appts"})
        if (std::filesystem::exists(shared + name + ".png")) cases.push_back({name, shared + name + ".png"});
    return cases;
}

// The last argument turns the case's name into the test's suffix in place of a running number,
// which lets a single picture be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(Pictures, BothInterfaces, ::testing::ValuesIn(pictureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ===== beyond the classic region limit =====

// Paints each surface's outer boundary loop (the grid contours it names, in their
// directions) in surface order, by the winding of its vertical cracks row by row.
std::vector<Label> paint(const std::vector<std::unique_ptr<Surface>>& surfaces, const ContourList& contours, int width,
                         int height) {
    // Zero means not painted yet; surface k paints the value k + 1, the numbering the segmented
    // image's labels are compared in. Only outer loops are filled, so a surface with a hole first
    // covers the hole too, and the surface inside must come later in the list to paint over it.
    std::vector<Label> canvas(static_cast<std::size_t>(width) * height, 0);
    // One vertical step of the boundary: the row it passes, the grid column it lies on, and +1
    // when it runs towards larger y or -1 when it runs back.
    struct Crossing {
        std::int32_t y, x, turn;
    };
    // Kept outside the loop and cleared for each surface, so that its memory is reused over the
    // many small surfaces of a noise picture.
    std::vector<Crossing> crossings;
    for (std::size_t k = 0; k < surfaces.size(); ++k) {
        crossings.clear();
        const Surface& s = *surfaces[k];
        for (std::int32_t r = 0; r < s.contourCount(); ++r) {
            // A surface names its contours by numbers that start at 1, while the list is indexed
            // from 0: contour number 1 is entry 0.
            const Contour& c = contours.at(static_cast<std::int32_t>(s.contourAt(r)) - 1);
            // Each pair of neighbouring points is one step. A step adds one crossing for one row,
            // so the points must lie one grid unit apart; a longer vertical step would leave its
            // other rows without a crossing.
            for (std::int32_t i = 0; i + 1 < c.pointCount(); ++i) {
                GridPoint a = c.pointAt(i), b = c.pointAt(i + 1);
                // A contour used against its stored direction has each step turned round. The
                // steps may still be visited in stored order, because the crossings are sorted
                // afterwards.
                if (!s.isForward(r)) std::swap(a, b);
                // Horizontal steps are left out, as they don't change the winding along a row. The
                // single pixel at x = 2, y = 3 gives two crossings in row 3, at x = 2 and x = 3,
                // with opposite turns.
                if (a.x == b.x) crossings.push_back({std::min(a.y, b.y), a.x, b.y > a.y ? 1 : -1});
            }
        }
        // Sorted by row and then from left to right, which the sweep below relies on. Two
        // crossings at the same place may come in either order: the span between them is empty and
        // their sum is the same.
        std::sort(crossings.begin(), crossings.end(),
                  [](const Crossing& a, const Crossing& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
        // Has no increment of its own: the inner loop moves the index past all crossings of one
        // row, and the next round starts at the following row.
        for (std::size_t i = 0; i < crossings.size();) {
            int winding = 0;
            const std::int32_t y = crossings[i].y;
            for (; i < crossings.size() && crossings[i].y == y; ++i) {
                winding += crossings[i].turn;
                // Zero means the span to the right lies outside the loop. Any other value counts
                // as inside, whatever its sign, so the direction of the loop doesn't matter.
                if (winding == 0) continue;
                // The span runs up to the next crossing in this row. Crossings at 2, 5, 8 and 9
                // with turns +1, -1, +1, -1 paint the pixels 2 to 4 and 8. A closed loop is back
                // at winding zero at its last crossing, so the picture's width is only a fallback.
                const std::int32_t end = i + 1 < crossings.size() && crossings[i + 1].y == y ? crossings[i + 1].x : width;
                for (std::int32_t x = crossings[i].x; x < end; ++x)
                    canvas[static_cast<std::size_t>(y) * width + x] = static_cast<Label>(k + 1);
            }
        }
    }
    return canvas;
}

// Works in three steps: the noise is converted through the public interface, the same stages are
// run by hand to keep the grid contours and check the areas pixel by pixel, and the classic
// interface is shown to refuse the picture.
TEST(BeyondTheClassicLimit, NoiseConvertsAndItsAreasTileThePicture) {
    constexpr int kSide = 1000;
    // The fixed seed makes the same picture on each run, because the standard defines the
    // generator's output exactly.
    const auto noise = test::noisePixels(kSide, kSide, 16);
    // Null settings stand for the defaults, which set no region limit.
    Converter converter(qelv_converter_new(nullptr));
    qelv_result* made = nullptr;
    ASSERT_EQ(qelv_convert_pixels(converter.get(), noise.data(), kSide, kSide, kSide * 3, QELV_PIXELS_RGB, &made), QELV_OK)
        << qelv_converter_message(converter.get());
    Result result(made);
    // Random neighbours seldom match, so most of the million pixels start regions of their own.
    // With the limit at 65500, this asks for more than 655000 of them.
    EXPECT_GT(qelv_result_grown_regions(made), 10 * QELV_REGION_LIMIT);
    // The final areas exceed the limit as well, so the run needs large numbers beyond the growing
    // stage too.
    EXPECT_GT(qelv_result_areas(made), QELV_REGION_LIMIT);
    EXPECT_FALSE(test::inMemory(made, QELV_FORMAT_SVG, nullptr).empty());

    // The same stages with the converter's default settings, keeping the grid contours:
    // the surfaces are those of the result, and painted back they give the labels.
    Image image;
    ASSERT_TRUE(image.import(noise.data(), kSide, kSide));
    // The segmentation stage requires a listener to tell about stages; this one ignores the calls,
    // as no progress is checked here.
    struct NoStages final : StageListener {
        void stageStarted(Stage) override {}
    } quiet;
    StageSignals signals;
    SegmentationSettings defaults;  // no region limit, no budget
    SegmentationOutcome segmented = segmentPicture(image, defaults, signals, quiet, nullptr);
    ASSERT_EQ(segmented.end, SegmentationEnd::Done);
    // The same count as in the result shows that the stages run by hand took the same course as
    // the converter, which the comparisons below depend on.
    EXPECT_EQ(segmented.grownRegions, qelv_result_grown_regions(made));
    std::vector<std::unique_ptr<Surface>> surfaces;
    ContourList contours;
    // Fills both lists it was given: the surfaces, and the contours that the surfaces refer to by
    // number. The contours must therefore stay alive as long as paint reads the surfaces.
    ContourExtractor(*segmented.segmentedImage, surfaces, contours).run(signals);
    // Has to stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(static_cast<long long>(surfaces.size()), qelv_result_areas(made));
    for (std::size_t k = 0; k < surfaces.size(); ++k)
        ASSERT_EQ(surfaces[k]->color(), made->surfaces[k]->color()) << "surface " << k;
    // Painting the surfaces back gives one value per pixel. If it equals the label everywhere, the
    // outer loops and their order describe the segmentation fully, with no gap and no area covered
    // by the wrong one.
    const std::vector<Label> canvas = paint(surfaces, contours, kSide, kSide);
    const Label* labels = segmented.segmentedImage->labels();
    for (std::size_t p = 0; p < canvas.size(); ++p) ASSERT_EQ(canvas[p], labels[p]) << "pixel " << p;

    // The classic interface refuses the same picture.
    QELV_Import(noise.data(), kSide, kSide);
    // The error code takes the place of the number of areas, and the status call repeats it
    // afterwards.
    EXPECT_EQ(QELV_Vectorize(), QELV_ERROR_FAILED);
    EXPECT_EQ(QELV_GetStatus(), QELV_ERROR_FAILED);
}

// The 400 x 400 noise has 160000 pixels, enough to grow more than 65500 regions. The classic limit
// set as an option must then end the conversion with its own code, where the same picture without
// that option would meet no region limit.
TEST(BeyondTheClassicLimit, TheClassicLimitAsASettingRefusesAlike) {
    constexpr int kSide = 400;
    const auto noise = test::noisePixels(kSide, kSide, 3);
    Settings settings(qelv_settings_new());
    ASSERT_EQ(qelv_settings_set_region_limit(settings.get(), QELV_REGION_LIMIT), QELV_OK);
    Converter converter(qelv_converter_new(settings.get()));
    qelv_result* made = reinterpret_cast<qelv_result*>(&converter);  // must be reset to NULL
    EXPECT_EQ(qelv_convert_pixels(converter.get(), noise.data(), kSide, kSide, kSide * 3, QELV_PIXELS_RGB, &made),
              QELV_E_TOO_MANY_REGIONS);
    EXPECT_EQ(made, nullptr);
    // The whole message is compared, so both the input's description at the front and the limit it
    // names are fixed wording.
    EXPECT_EQ(std::string(qelv_converter_message(converter.get())),
              "pixels 400 x 400: too many regions (the limit is 65500)");
    QELV_Import(noise.data(), kSide, kSide);
    EXPECT_EQ(QELV_Vectorize(), QELV_ERROR_FAILED);
}

// ===== memory budget =====

struct BudgetCase {
    const char* name;
    // The budget given to the converter; the message must repeat this number.
    long long megabytes;
    const char* needWords;  // what the message must say
};

// Both cases use the same picture and differ only in where the budget runs out. At 16 bytes a
// pixel the million pixels alone take about 16 MB, so a budget of 4 is refused on the size of the
// picture. A budget of 64 lets the pixels through and is exceeded by the regions.
TEST(MemoryBudget, APictureThatNeedsMoreIsRefusedWithItsNeed) {
    constexpr int kSide = 1000;
    const auto noise = test::noisePixels(kSide, kSide, 5);
    for (const BudgetCase c : {BudgetCase{"below the pixels' own share", 4, "pixels 1000 x 1000: needs about 16 MB"},
                               BudgetCase{"below what the regions need", 64, "regions grown so far"}}) {
        SCOPED_TRACE(c.name);
        Settings settings(qelv_settings_new());
        ASSERT_EQ(qelv_settings_set_memory_budget(settings.get(), c.megabytes), QELV_OK);
        Converter converter(qelv_converter_new(settings.get()));
        qelv_result* made = nullptr;
        EXPECT_EQ(qelv_convert_pixels(converter.get(), noise.data(), kSide, kSide, kSide * 3, QELV_PIXELS_RGB, &made),
                  QELV_E_MEMORY);
        EXPECT_EQ(made, nullptr);
        const std::string message = qelv_converter_message(converter.get());
        // Only a part is searched for, because the need depends on how far the growing got and
        // isn't a fixed number in the second case.
        EXPECT_NE(message.find(c.needWords), std::string::npos) << message;
        EXPECT_NE(message.find("more than the memory budget of " + std::to_string(c.megabytes) + " MB"), std::string::npos)
            << message;
        // The need it names is more than the budget.
        const auto at = message.find("needs about ");
        // Must end the test when the words are missing, since the position is used in arithmetic
        // on the next line.
        ASSERT_NE(at, std::string::npos);
        // The searched words are 12 characters long, so the number starts right behind them, and
        // stoll stops at the first character that isn't a digit: "16 MB" is read as 16.
        EXPECT_GT(std::stoll(message.substr(at + 12)), c.megabytes) << message;
    }
}

// ===== progress and cancel =====

struct Recorder {
    // One call of the progress callback, kept as it came, so that the tests can examine the whole
    // sequence after the run.
    struct Report {
        int stage;
        float stageFraction, overall;
    };
    std::vector<Report> reports;
    // The stages are numbered from 1, so 0 matches none of them and the recorder only listens.
    int cancelAtStage = 0;
    // Static, so that it fits the C callback type; the recorder itself arrives through the user
    // pointer and must live as long as the converter may report to it.
    static int record(void* user, int stage, float stageFraction, float overall) {
        auto* self = static_cast<Recorder*>(user);
        // Recorded before the answer is given, so the report that cancels is itself the last
        // entry, which the cancel test checks.
        self->reports.push_back({stage, stageFraction, overall});
        return stage == self->cancelAtStage ? 1 : 0;
    }
};

// Walks once through the recorded reports and compares each with the one before it.
TEST(Progress, EveryStageStartsAtZeroEndsAtOneAndNothingDecreases) {
    Converter converter(qelv_converter_new(nullptr));
    Recorder recorder;
    ASSERT_EQ(qelv_converter_set_progress(converter.get(), &Recorder::record, &recorder), QELV_OK);
    qelv_result* made = nullptr;
    ASSERT_EQ(qelv_convert_file(converter.get(), QELV_TEST_DATA_DIR "/rose.png", &made), QELV_OK);
    Result result(made);
    const auto& r = recorder.reports;
    ASSERT_FALSE(r.empty());
    // No stage has this number, so the first report is treated as a stage change and must belong
    // to stage 1.
    int stage = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        SCOPED_TRACE("report " + std::to_string(i));
        // On a change the new stage must be the next number, with none left out, and start at
        // exactly 0, while the report before it must have closed the old stage at exactly 1.
        if (r[i].stage != stage) {
            EXPECT_EQ(r[i].stage, stage + 1);
            EXPECT_EQ(r[i].stageFraction, 0.0f);
            if (i > 0) {
                EXPECT_EQ(r[i - 1].stageFraction, 1.0f);
            }
            stage = r[i].stage;
        } else if (i > 0) {
            EXPECT_GE(r[i].stageFraction, r[i - 1].stageFraction);
        }
        if (i > 0) {
            // Checked across stage changes too, where the stage's own fraction falls back from 1
            // to 0 but the overall one must not.
            EXPECT_GE(r[i].overall, r[i - 1].overall);
        }
    }
    // Since each change was checked to be a step of one, ending on the last stage proves that all
    // the stages were reported.
    EXPECT_EQ(stage, QELV_STAGE_FITTING);
    EXPECT_EQ(r.back().stageFraction, 1.0f);
    EXPECT_EQ(r.back().overall, 1.0f);
}

// The callback answers non-zero at the first report of the chosen stage. The run must then end
// with the cancel code, a null result and no further report, and the same converter must complete
// the next run.
TEST(Cancel, FromTheCallbackInEveryStageLeavesNoResult) {
    for (int stage = QELV_STAGE_GROWING; stage <= QELV_STAGE_FITTING; ++stage) {
        SCOPED_TRACE("stage " + std::to_string(stage));
        Converter converter(qelv_converter_new(nullptr));
        Recorder recorder;
        recorder.cancelAtStage = stage;
        ASSERT_EQ(qelv_converter_set_progress(converter.get(), &Recorder::record, &recorder), QELV_OK);
        qelv_result* made = nullptr;
        EXPECT_EQ(qelv_convert_file(converter.get(), QELV_TEST_DATA_DIR "/rose.png", &made), QELV_E_CANCELLED);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(recorder.reports.back().stage, stage);  // nothing reported after the cancel's stage
        EXPECT_NE(std::string(qelv_converter_message(converter.get())).find("rose.png: conversion cancelled"),
                  std::string::npos);
        // The request ended with that conversion: the next one completes.
        recorder.cancelAtStage = 0;
        ASSERT_EQ(qelv_convert_file(converter.get(), QELV_TEST_DATA_DIR "/rose.png", &made), QELV_OK);
        qelv_result_free(made);
    }
}

// A request made while nothing runs isn't lost: it is kept for the next conversion and used up by
// it, so the second call with the same converter succeeds.
TEST(Cancel, ARequestBeforeTheRunCancelsItThenIsCleared) {
    Converter converter(qelv_converter_new(nullptr));
    qelv_converter_cancel(converter.get());
    qelv_result* made = nullptr;
    EXPECT_EQ(qelv_convert_file(converter.get(), QELV_TEST_DATA_DIR "/rose.png", &made), QELV_E_CANCELLED);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(qelv_convert_file(converter.get(), QELV_TEST_DATA_DIR "/rose.png", &made), QELV_OK);
    qelv_result_free(made);
}

// Raw pixels of more than a quarter megapixel are copied into the planes in blocks with
// the cancel flag read between them: a request made before the run stops the copy, in
// each of the copy's ways, with the same code and message as a cancel anywhere else.
TEST(Cancel, ARequestBeforeTheRunStopsTheCopyOfRawPixels) {
    struct Layout {
        const char* name;
        int bytesPerPixel;
        std::size_t padding;  // bytes after each row
        int alpha;            // QELV_ALPHA_*
    };
    // 524288 pixels, which is above the quarter megapixel from which the copy reads the cancel
    // flag between blocks.
    constexpr int kWidth = 1024, kHeight = 512;
    for (const Layout& c : {Layout{"packed RGB", 3, 0, QELV_ALPHA_IGNORE},
                            Layout{"RGB rows with padding", 3, 8, QELV_ALPHA_IGNORE},
                            Layout{"RGBA, alpha dropped", 4, 0, QELV_ALPHA_IGNORE},
                            Layout{"RGBA, alpha kept", 4, 0, QELV_ALPHA_KEEP}}) {
        SCOPED_TRACE(c.name);
        // The four layouts give strides of 3072, 3080, 4096 and 4096 bytes.
        const std::size_t stride = static_cast<std::size_t>(kWidth) * c.bytesPerPixel + c.padding;
        // Every byte is the same, so the picture has one colour, and the completed run at the end
        // must find exactly one area.
        const std::vector<unsigned char> pixels(stride * kHeight, 200);
        Settings settings(qelv_settings_new());
        ASSERT_EQ(qelv_settings_set_alpha(settings.get(), c.alpha), QELV_OK);
        Converter converter(qelv_converter_new(settings.get()));
        const int layout = c.bytesPerPixel == 4 ? QELV_PIXELS_RGBA : QELV_PIXELS_RGB;
        qelv_converter_cancel(converter.get());
        qelv_result* made = nullptr;
        EXPECT_EQ(qelv_convert_pixels(converter.get(), pixels.data(), kWidth, kHeight, stride, layout, &made),
                  QELV_E_CANCELLED);
        EXPECT_EQ(made, nullptr);
        EXPECT_STREQ(qelv_converter_message(converter.get()), "pixels 1024 x 512: conversion cancelled");
        // The same call again without a request: the cancelled copy must leave the converter able
        // to take the picture in full.
        ASSERT_EQ(qelv_convert_pixels(converter.get(), pixels.data(), kWidth, kHeight, stride, layout, &made), QELV_OK);
        EXPECT_EQ(qelv_result_areas(made), 1);
        qelv_result_free(made);
    }
}

// ===== reading: format from the content, EXIF orientation, the pixel limit =====

const std::string kPictures = QELV_TEST_DATA_DIR "/pictures/";

// One of the three inputs, as the tests below choose it.
enum class Input { File, Memory, Pixels };

// The rose (70 x 46) through input, with settings.
int convertRose(Input input, const qelv_settings* settings, qelv_result** made, std::string& message) {
    // The converter is gone when this function returns, while the result goes on to be used by the
    // caller; a result doesn't need the converter that made it.
    Converter converter(qelv_converter_new(settings));
    const std::string path = QELV_TEST_DATA_DIR "/rose.png";
    int status = QELV_E_ARGUMENT;
    if (input == Input::File) {
        status = qelv_convert_file(converter.get(), path.c_str(), made);
    } else if (input == Input::Memory) {
        // Held in a variable of its own because the conversion reads the bytes through a pointer
        // during the call.
        const std::string bytes = fileBytes(path);
        status = qelv_convert_memory(converter.get(), bytes.data(), bytes.size(), made);
    } else {
        Image image;
        // The picture is decoded first and then handed over as raw pixels. A negative size means
        // that it could not be read; the function then returns without touching the result or the
        // message.
        if (image.load(path.c_str()) < 0) return QELV_E_UNREADABLE;
        std::vector<unsigned char> rgb;
        // Weaves the three colour planes into packed RGB: 3220 pixels become 9660 bytes.
        for (std::int32_t i = 0; i < image.getWidth() * image.getHeight(); ++i)
            rgb.insert(rgb.end(), {image.red()[i], image.green()[i], image.blue()[i]});
        status = qelv_convert_pixels(converter.get(), rgb.data(), image.getWidth(), image.getHeight(),
                                     static_cast<size_t>(image.getWidth()) * 3, QELV_PIXELS_RGB, made);
    }
    // Copied into a string, since the text belongs to the converter that is about to be freed.
    message = qelv_converter_message(converter.get());
    return status;
}

struct PixelLimitCase {
    const char* name;
    Input input;
    // Largest number of pixels allowed; 0 means no limit.
    long long limit;
    int status;
    const char* message;  // part of the converter's message; null for QELV_OK
};
void PrintTo(const PixelLimitCase& c, std::ostream* os) { *os << c.name; }

class PixelLimit : public ::testing::TestWithParam<PixelLimitCase> {};

// The case's message decides which half is checked: with one, the picture must be refused with
// that text; without one, the conversion must give a picture of the right width.
TEST_P(PixelLimit, RefusesALargerPictureGivingBothSizes) {
    const PixelLimitCase& c = GetParam();
    Settings settings(qelv_settings_new());
    ASSERT_EQ(qelv_settings_set_pixel_limit(settings.get(), c.limit), QELV_OK);
    qelv_result* made = nullptr;
    std::string message;
    EXPECT_EQ(convertRose(c.input, settings.get(), &made, message), c.status) << c.name << ": " << message;
    // Owns the result if there is one; a null pointer is never passed to the deleter by
    // unique_ptr.
    Result result(made);
    if (c.message != nullptr) {
        EXPECT_EQ(made, nullptr);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    } else {
        EXPECT_EQ(qelv_result_width(made), 70);
    }
}

// The rose has 70 x 46 = 3220 pixels. A limit of 3219 refuses it and a limit of 3220 lets it
// through, so the limit itself is still allowed, for all three inputs alike.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PixelLimit,
    ::testing::Values(
        PixelLimitCase{"file_over", Input::File, 3219, QELV_E_SIZE, "rose.png: it is too large: 70 x 46 pixels (3220 pixels), over the limit of 3219 pixels"},
        PixelLimitCase{"memory_over", Input::Memory, 3219, QELV_E_SIZE, "it is too large: 70 x 46 pixels (3220 pixels), over the limit of 3219 pixels"},
        PixelLimitCase{"pixels_over", Input::Pixels, 3219, QELV_E_SIZE, "pixels 70 x 46: it is too large: 70 x 46 pixels (3220 pixels), over the limit of 3219 pixels"},
        PixelLimitCase{"file_at", Input::File, 3220, QELV_OK, nullptr},
        PixelLimitCase{"memory_at", Input::Memory, 3220, QELV_OK, nullptr},
        PixelLimitCase{"pixels_at", Input::Pixels, 3220, QELV_OK, nullptr},
        PixelLimitCase{"file_none", Input::File, 0, QELV_OK, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The content decides the format: a PNG named as a JPEG and one without any extension must convert
// to the same document as the plainly named file.
TEST(Reading, APngUnderAnotherNameGivesTheBytesOfTheNamedOne) {
    Converter converter(qelv_converter_new(nullptr));
    qelv_result* made = nullptr;
    ASSERT_EQ(qelv_convert_file(converter.get(), QELV_TEST_DATA_DIR "/rose.png", &made), QELV_OK);
    Result rose(made);
    for (const char* name : {"png-named.jpg", "png-without-extension"}) {
        SCOPED_TRACE(name);
        // The pointer may be overwritten, because the earlier result already has an owner of its
        // own.
        ASSERT_EQ(qelv_convert_file(converter.get(), (kPictures + name).c_str(), &made), QELV_OK)
            << qelv_converter_message(converter.get());
        Result other(made);
        EXPECT_TRUE(inMemory(other.get(), QELV_FORMAT_SVG, nullptr) == inMemory(rose.get(), QELV_FORMAT_SVG, nullptr));
    }
}

// Both the file and the memory input must apply the orientation, which swaps width and height, and
// must agree on the whole document.
TEST(Reading, AJpegIsTurnedAsItsExifOrientationSaysButNotInTheClassicInterface) {
    Converter converter(qelv_converter_new(nullptr));
    const std::string path = kPictures + "orientation6.jpg";
    const std::string bytes = fileBytes(path);
    qelv_result* made = nullptr;
    ASSERT_EQ(qelv_convert_file(converter.get(), path.c_str(), &made), QELV_OK);
    Result fromFile(made);
    ASSERT_EQ(qelv_convert_memory(converter.get(), bytes.data(), bytes.size(), &made), QELV_OK);
    Result fromMemory(made);
    for (qelv_result* result : {fromFile.get(), fromMemory.get()}) {
        EXPECT_EQ(qelv_result_width(result), 46);  // stored 70 x 46, to be turned clockwise
        EXPECT_EQ(qelv_result_height(result), 70);
    }
    EXPECT_TRUE(inMemory(fromFile.get(), QELV_FORMAT_SVG, nullptr) == inMemory(fromMemory.get(), QELV_FORMAT_SVG, nullptr));
    EXPECT_EQ(QELV_Open(path.c_str()), 70 * 46 * 3);
    QELV_Free();
}

// ===== progress and cancel while the picture is read =====

struct ReadingCase {
    const char* name;
    const char* path;
    bool memory;  // the file's bytes through qelv_convert_memory
    int alpha;    // QELV_ALPHA_*: IGNORE takes a PNG file through the fast path
};
void PrintTo(const ReadingCase& c, std::ostream* os) { *os << c.name; }

// The same PNG is read in three ways, from a file with and without its alpha and from memory, as
// these take different reading paths; the JPEG adds another decoder.
std::vector<ReadingCase> readingCases() {
    return {{"png_file_fast_path", QELV_TEST_DATA_DIR "/text.png", false, QELV_ALPHA_IGNORE},
            {"png_file_decoder", QELV_TEST_DATA_DIR "/text.png", false, QELV_ALPHA_KEEP},
            {"png_memory", QELV_TEST_DATA_DIR "/text.png", true, QELV_ALPHA_IGNORE},
            {"jpeg_file", QELV_TEST_DATA_DIR "/pictures/cmyk.jpg", false, QELV_ALPHA_IGNORE}};
}

class ReadingProgress : public ::testing::TestWithParam<ReadingCase> {
protected:
    // Runs one conversion of the case's input and keeps only its status and the reports. The
    // recorder must outlive the converter's runs, as the converter stores its address.
    int convert(Recorder& recorder, qelv_converter* converter) {
        qelv_converter_set_progress(converter, &Recorder::record, &recorder);
        qelv_result* made = nullptr;
        const ReadingCase& c = GetParam();
        const std::string bytes = fileBytes(c.path);
        const int status = c.memory ? qelv_convert_memory(converter, bytes.data(), bytes.size(), &made)
                                    : qelv_convert_file(converter, c.path, &made);
        // Null after a failed conversion, which the free function accepts.
        qelv_result_free(made);
        return status;
    }
    // The settings object is freed on return while the converter stays in use, so a converter
    // doesn't need the caller's settings once it is made.
    Converter make() {
        Settings settings(qelv_settings_new());
        qelv_settings_set_alpha(settings.get(), GetParam().alpha);
        return Converter(qelv_converter_new(settings.get()));
    }
};

// Reading is not a stage of its own: it takes the first part of stage 1, from 0 up to a fixed
// share, and the growing fills the rest. The test looks for the point where one hands over to the
// other.
TEST_P(ReadingProgress, TheReadingFillsStageOneUpToItsShare) {
    Converter converter = make();
    Recorder recorder;
    ASSERT_EQ(convert(recorder, converter.get()), QELV_OK);
    const auto& r = recorder.reports;
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.front().stage, QELV_STAGE_GROWING);
    EXPECT_EQ(r.front().stageFraction, 0.0f);
    // The reading reports below the share, ends exactly on it, and the growing goes on from there.
    const auto end = std::find_if(r.begin(), r.end(), [](const Recorder::Report& x) { return x.stageFraction >= QELV_STAGE_GROWING_READ_SHARE; });
    ASSERT_NE(end, r.end());
    EXPECT_EQ(end->stage, QELV_STAGE_GROWING);
    // Must hit the share exactly. A first value beyond it would mean that the end of the reading
    // was never reported.
    EXPECT_EQ(end->stageFraction, QELV_STAGE_GROWING_READ_SHARE);
    // The opening report at 0 comes at the start of any run, so only values above 0 count as
    // progress of the reading.
    const auto during = std::count_if(r.begin(), end, [](const Recorder::Report& x) { return x.stageFraction > 0.0f; });
    EXPECT_GE(during, 1) << "no report while the picture was read";
}

// Cancels from inside the reading in two ways, by the callback's answer and by a request on the
// converter, and expects the same code and message from both.
TEST_P(ReadingProgress, ACancelWhileReadingStopsTheRead) {
    for (const bool fromCallback : {true, false}) {
        SCOPED_TRACE(fromCallback ? "the callback answers non-zero" : "qelv_converter_cancel from the callback");
        Converter converter = make();
        // Records like Recorder but decides by the fraction and not by the stage number, since the
        // reading shares its stage with the growing.
        struct Canceller {
            Recorder recorder;
            qelv_converter* converter;
            bool fromCallback;
            static int record(void* user, int stage, float stageFraction, float overall) {
                auto* self = static_cast<Canceller*>(user);
                self->recorder.reports.push_back({stage, stageFraction, overall});
                // True only strictly between 0 and the share, so the cancel falls while the
                // picture is being read, neither before it begins nor after it has ended.
                const bool reading = stage == QELV_STAGE_GROWING && stageFraction > 0.0f && stageFraction < QELV_STAGE_GROWING_READ_SHARE;
                // The request is made while the converter is running, from within its own
                // callback. The callback then answers 0, so that the request alone must stop the
                // read.
                if (reading && !self->fromCallback) qelv_converter_cancel(self->converter);
                return reading && self->fromCallback ? 1 : 0;
            }
        } canceller{{}, converter.get(), fromCallback};
        qelv_converter_set_progress(converter.get(), &Canceller::record, &canceller);
        qelv_result* made = nullptr;
        const ReadingCase& c = GetParam();
        const std::string bytes = fileBytes(c.path);
        const int status = c.memory ? qelv_convert_memory(converter.get(), bytes.data(), bytes.size(), &made)
                                    : qelv_convert_file(converter.get(), c.path, &made);
        EXPECT_EQ(status, QELV_E_CANCELLED) << qelv_converter_message(converter.get());
        EXPECT_EQ(made, nullptr);
        qelv_result_free(made);
        EXPECT_NE(std::string(qelv_converter_message(converter.get())).find("conversion cancelled"), std::string::npos);
        ASSERT_FALSE(canceller.recorder.reports.empty());
        // The last report still lies below the share, so the read was broken off and the growing
        // never began.
        EXPECT_LT(canceller.recorder.reports.back().stageFraction, QELV_STAGE_GROWING_READ_SHARE) << "reported past the reading";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadingProgress, ::testing::ValuesIn(readingCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ===== bad calls: a clear code and message, nothing kept =====

struct BadCall {
    const char* name;
    // Makes one wrong call on the converter it is given; the result pointer is passed on so that
    // the test can check that it was reset.
    std::function<int(qelv_converter*, qelv_result**)> call;
    int status;
    const char* message;  // part of the converter's message
};

void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

class BadConversion : public ::testing::TestWithParam<BadCall> {};

// Only four bytes exist, although some calls below claim far larger pictures. Those sizes must be
// refused before a single pixel is read.
const unsigned char kPixel[4] = {1, 2, 3, 4};
const char kNotAPicture[] = "this is a text, not a picture";

// Each case runs on a new converter and must give the expected code, a null result and a message
// with the expected words. A correct call on the same converter then has to work.
TEST_P(BadConversion, GivesACodeAndAMessage) {
    const BadCall& c = GetParam();
    Converter converter(qelv_converter_new(nullptr));
    // Starts as a non-null value that must never be used, so that a failed call that left the
    // pointer alone would be noticed.
    qelv_result* made = reinterpret_cast<qelv_result*>(&converter);
    EXPECT_EQ(c.call(converter.get(), &made), c.status);
    EXPECT_EQ(made, nullptr);
    const std::string message = qelv_converter_message(converter.get());
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    // The converter is still usable.
    ASSERT_EQ(qelv_convert_pixels(converter.get(), kPixel, 1, 1, 3, QELV_PIXELS_RGB, &made), QELV_OK);
    // A successful conversion clears the message of the failed one before it.
    EXPECT_STREQ(qelv_converter_message(converter.get()), "");
    qelv_result_free(made);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BadConversion,
    ::testing::Values(
        BadCall{"null_path", [](qelv_converter* c, qelv_result** r) { return qelv_convert_file(c, nullptr, r); },
                QELV_E_ARGUMENT, "null path"},
        BadCall{"missing_file",
                [](qelv_converter* c, qelv_result** r) { return qelv_convert_file(c, "no-such-picture.png", r); },
                QELV_E_UNREADABLE, "no-such-picture.png: no such file"},
        BadCall{"text_file_named_png",
                [](qelv_converter* c, qelv_result** r) {
                    // Creates the file in the working directory, with a picture's extension but
                    // text inside, to show that the name doesn't settle what is read.
                    std::FILE* f = std::fopen("text.png", "wb");
                    std::fputs(kNotAPicture, f);
                    std::fclose(f);
                    return qelv_convert_file(c, "text.png", r);
                },
                QELV_E_UNREADABLE, "text.png: it is not a picture: it is text"},
        BadCall{"null_bytes", [](qelv_converter* c, qelv_result** r) { return qelv_convert_memory(c, nullptr, 10, r); },
                QELV_E_ARGUMENT, "null pointer"},
        BadCall{"zero_bytes", [](qelv_converter* c, qelv_result** r) { return qelv_convert_memory(c, kNotAPicture, 0, r); },
                QELV_E_UNREADABLE, "size 0"},
        BadCall{"undecodable_bytes",
                [](qelv_converter* c, qelv_result** r) {
                    // The size includes the text's closing zero byte, unlike the file above, to
                    // which fputs writes the text without it.
                    return qelv_convert_memory(c, kNotAPicture, sizeof kNotAPicture, r);
                },
                QELV_E_UNREADABLE, "not a picture"},
        BadCall{"truncated_png",
                [](qelv_converter* c, qelv_result** r) {
                    // Cut after 200 bytes, so the data begins as a proper PNG and then breaks off.
                    // The message describes the input by its size, since bytes in memory have no
                    // name.
                    static const std::string png = fileBytes(QELV_TEST_DATA_DIR "/rose.png").substr(0, 200);
                    return qelv_convert_memory(c, png.data(), png.size(), r);
                },
                QELV_E_UNREADABLE, "picture in memory (200 bytes)"},
        BadCall{"null_pixels",
                [](qelv_converter* c, qelv_result** r) { return qelv_convert_pixels(c, nullptr, 1, 1, 3, QELV_PIXELS_RGB, r); },
                QELV_E_ARGUMENT, "null pointer"},
        BadCall{"zero_width",
                [](qelv_converter* c, qelv_result** r) { return qelv_convert_pixels(c, kPixel, 0, 1, 3, QELV_PIXELS_RGB, r); },
                QELV_E_SIZE, "0 x 1 pixels has no pixels"},
        BadCall{"negative_height",
                [](qelv_converter* c, qelv_result** r) { return qelv_convert_pixels(c, kPixel, 1, -4, 3, QELV_PIXELS_RGB, r); },
                QELV_E_SIZE, "has no pixels"},
        BadCall{"overflowing_size",
                [](qelv_converter* c, qelv_result** r) {
                    // 65536 x 65536 is 4294967296 pixels, which would wrap to 0 in 32 bits and
                    // look like an empty picture; the expected message shows the true count.
                    return qelv_convert_pixels(c, kPixel, 1 << 16, 1 << 16, size_t{3} << 16, QELV_PIXELS_RGB, r);
                },
                QELV_E_SIZE, "65536 x 65536 pixels (4295.0 million pixels), over the limit of 268.4 million pixels"},
        BadCall{"overflowing_stride",
                [](qelv_converter* c, qelv_result** r) {
                    // The stride is longer than the 6 bytes a row needs, so it passes as a stride,
                    // but 1000 rows of it come to about ten times what size_t can hold.
                    return qelv_convert_pixels(c, kPixel, 2, 1000, SIZE_MAX / 100, QELV_PIXELS_RGB, r);
                },
                QELV_E_SIZE, "more bytes than memory can address"},
        BadCall{"short_stride",
                [](qelv_converter* c, qelv_result** r) { return qelv_convert_pixels(c, kPixel, 2, 2, 5, QELV_PIXELS_RGB, r); },
                QELV_E_SIZE, "stride of 5 bytes is shorter than a row (6 bytes)"},
        BadCall{"unknown_layout",
                [](qelv_converter* c, qelv_result** r) { return qelv_convert_pixels(c, kPixel, 1, 1, 3, 2, r); },
                QELV_E_ARGUMENT, "unknown pixel layout 2"},
        BadCall{"no_place_for_the_result",
                [](qelv_converter* c, qelv_result** r) {
                    *r = nullptr;
                    // The test's own pointer is not handed to this call, which is why the case
                    // sets it to null itself to meet the common check.
                    return qelv_convert_pixels(c, kPixel, 1, 1, 3, QELV_PIXELS_RGB, nullptr);
                },
                QELV_E_ARGUMENT, "no place for the result"}),
    [](const auto& info) { return std::string(info.param.name); });

// With a null object, calls that return a status give the argument code, the settings getters give
// the defaults, the result getters give 0 and the messages are not empty. The cancel and free
// functions return nothing, so for them it is enough that the test goes on.
TEST(NullObjects, AreRefusedEverywhere) {
    qelv_result* made = nullptr;
    EXPECT_EQ(qelv_convert_file(nullptr, "x.png", &made), QELV_E_ARGUMENT);
    EXPECT_EQ(qelv_convert_memory(nullptr, kPixel, 4, &made), QELV_E_ARGUMENT);
    EXPECT_EQ(qelv_convert_pixels(nullptr, kPixel, 1, 1, 3, QELV_PIXELS_RGB, &made), QELV_E_ARGUMENT);
    EXPECT_EQ(qelv_converter_set_progress(nullptr, nullptr, nullptr), QELV_E_ARGUMENT);
    qelv_converter_cancel(nullptr);
    EXPECT_EQ(qelv_settings_set_low_color_threshold(nullptr, 1), QELV_E_ARGUMENT);
    EXPECT_EQ(qelv_settings_set_memory_budget(nullptr, 1), QELV_E_ARGUMENT);
    EXPECT_EQ(qelv_settings_set_threads(nullptr, 1), QELV_E_ARGUMENT);
    EXPECT_EQ(qelv_settings_set_pool(nullptr, nullptr), QELV_E_ARGUMENT);
    qelv_pool_free(nullptr);
    EXPECT_EQ(qelv_settings_set_pixel_limit(nullptr, 1), QELV_E_ARGUMENT);
    EXPECT_EQ(qelv_settings_pixel_limit(nullptr), QELV_DEFAULT_PIXEL_LIMIT);
    EXPECT_EQ(qelv_settings_copy(nullptr), nullptr);
    EXPECT_EQ(qelv_settings_low_color_threshold(nullptr), QELV_DEFAULT_LOW_COLOR_THRESHOLD);
    EXPECT_EQ(qelv_settings_memory_budget(nullptr), QELV_DEFAULT_MEMORY_BUDGET_MB);
    EXPECT_EQ(qelv_settings_threads(nullptr), QELV_DEFAULT_THREADS);
    EXPECT_EQ(qelv_result_write_file(nullptr, QELV_FORMAT_SVG, "x.svg"), QELV_E_ARGUMENT);
    // Both outputs start with values that are plainly not empty, so the checks below show that a
    // refused call resets them.
    char* data = reinterpret_cast<char*>(&made);
    size_t size = 7;
    EXPECT_EQ(qelv_result_write_memory(nullptr, QELV_FORMAT_SVG, nullptr, &data, &size), QELV_E_ARGUMENT);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(qelv_result_width(nullptr), 0);
    EXPECT_EQ(qelv_result_areas(nullptr), 0);
    EXPECT_STRNE(qelv_converter_message(nullptr), "");
    EXPECT_STRNE(qelv_result_message(nullptr), "");
    EXPECT_STRNE(qelv_settings_message(nullptr), "");
    qelv_settings_free(nullptr);
    qelv_converter_free(nullptr);
    qelv_result_free(nullptr);
    qelv_buffer_free(nullptr);
    // The refused write above must not have created its file.
    EXPECT_FALSE(std::filesystem::exists("x.svg"));
}

// ===== settings =====

struct RangeCase {
    const char* name;
    std::function<int(qelv_settings*)> set;
    const char* message;
};

// Each case makes one setter fail, then checks the code, the full message with the allowed range,
// and that nothing changed.
TEST(Settings, OutOfRangeValuesAreRefusedAndLeaveTheSetting) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Most cases sit one step outside the range, such as 32768 for a largest value of 32767, so a
    // bound that is off by one shows up.
    const RangeCase cases[] = {
        {"low threshold above 16 bits", [](qelv_settings* s) { return qelv_settings_set_low_color_threshold(s, 32768); },
         "low colour threshold: 32768 is out of range (-32768..32767)"},
        {"high threshold below 16 bits", [](qelv_settings* s) { return qelv_settings_set_hi_color_threshold(s, -32769); },
         "high colour threshold: -32769 is out of range (-32768..32767)"},
        {"not-a-number fit", [nan](qelv_settings* s) { return qelv_settings_set_abs_curve_fit(s, nan); },
         "absolute curve fit: nan is out of range (a finite number)"},
        {"infinite fit", [inf](qelv_settings* s) { return qelv_settings_set_rel_curve_fit(s, inf); },
         "relative curve fit: inf is out of range (a finite number)"},
        {"infinite simplify", [inf](qelv_settings* s) { return qelv_settings_set_linear_simplify(s, -inf); },
         "linear simplify: -inf is out of range (a finite number)"},
        {"negative region limit", [](qelv_settings* s) { return qelv_settings_set_region_limit(s, -1); },
         "region limit: -1 is out of range (0..2147483647)"},
        {"huge region limit", [](qelv_settings* s) { return qelv_settings_set_region_limit(s, 1LL << 31); },
         "region limit: 2147483648 is out of range (0..2147483647)"},
        {"negative budget", [](qelv_settings* s) { return qelv_settings_set_memory_budget(s, -5); },
         "memory budget (MB): -5 is out of range (0..1048576)"},
        {"negative pixel limit", [](qelv_settings* s) { return qelv_settings_set_pixel_limit(s, -1); },
         "pixel limit: -1 is out of range (0..715827882)"},
        {"pixel limit above the largest picture", [](qelv_settings* s) { return qelv_settings_set_pixel_limit(s, QELV_MAX_PIXEL_LIMIT + 1); },
         "pixel limit: 715827883 is out of range (0..715827882)"},
        {"unknown output style", [](qelv_settings* s) { return qelv_settings_set_output(s, 3); },
         "output style: 3 is out of range (0..2)"},
        {"negative threads", [](qelv_settings* s) { return qelv_settings_set_threads(s, -1); },
         "threads: -1 is out of range (0..1024)"},
        {"too many threads", [](qelv_settings* s) { return qelv_settings_set_threads(s, 1025); },
         "threads: 1025 is out of range (0..1024)"},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each case keeps the message and the values of an earlier case out of
        // the comparison.
        Settings s(qelv_settings_new());
        EXPECT_EQ(c.set(s.get()), QELV_E_RANGE);
        EXPECT_STREQ(qelv_settings_message(s.get()), c.message);
        // Every value kept its default.
        Settings defaults(qelv_settings_new());
        // Compares all the values at once, which also catches a setter that changed some other
        // setting than its own.
        EXPECT_EQ(std::memcmp(&s->values, &defaults->values, sizeof s->values), 0);
    }
}

// First fixes the default values, then changes the object after copying it and checks that the
// copy still has the values from the moment it was made.
TEST(Settings, DefaultsAreTheClassicOnesAndCopiesAreIndependent) {
    Settings s(qelv_settings_new());
    EXPECT_EQ(qelv_settings_low_color_threshold(s.get()), 30);
    EXPECT_EQ(qelv_settings_hi_color_threshold(s.get()), 150);
    EXPECT_EQ(qelv_settings_minimum_area(s.get()), 10);
    EXPECT_EQ(qelv_settings_abs_curve_fit(s.get()), 0.0);
    EXPECT_EQ(qelv_settings_rel_curve_fit(s.get()), 0.25);
    EXPECT_EQ(qelv_settings_linear_simplify(s.get()), 0.5);
    EXPECT_EQ(qelv_settings_region_limit(s.get()), 0);
    EXPECT_EQ(qelv_settings_memory_budget(s.get()), 4096);
    EXPECT_EQ(qelv_settings_pixel_limit(s.get()), QELV_DEFAULT_PIXEL_LIMIT);
    // The default lets through exactly the pictures that the default memory budget does.
    EXPECT_EQ(QELV_DEFAULT_PIXEL_LIMIT * ConversionMemory::kBytesPerPixel, QELV_DEFAULT_MEMORY_BUDGET_MB * (1LL << 20));
    EXPECT_EQ(qelv_settings_output(s.get()), QELV_OUTPUT_CLASSIC);
    EXPECT_EQ(qelv_settings_threads(s.get()), 0);
    EXPECT_STREQ(qelv_settings_message(s.get()), "");
    // The lowest value allowed is accepted, as is the largest number of threads below: the ranges
    // include their ends.
    ASSERT_EQ(qelv_settings_set_low_color_threshold(s.get(), -32768), QELV_OK);
    ASSERT_EQ(qelv_settings_set_region_limit(s.get(), 12), QELV_OK);
    ASSERT_EQ(qelv_settings_set_threads(s.get(), QELV_MAX_THREADS), QELV_OK);
    ASSERT_EQ(qelv_settings_set_pixel_limit(s.get(), 0), QELV_OK);
    Settings copy(qelv_settings_copy(s.get()));
    ASSERT_EQ(qelv_settings_set_low_color_threshold(s.get(), 7), QELV_OK);
    ASSERT_EQ(qelv_settings_set_threads(s.get(), 1), QELV_OK);
    EXPECT_EQ(qelv_settings_low_color_threshold(copy.get()), -32768);
    EXPECT_EQ(qelv_settings_region_limit(copy.get()), 12);
    EXPECT_EQ(qelv_settings_threads(copy.get()), QELV_MAX_THREADS);
    EXPECT_EQ(qelv_settings_pixel_limit(copy.get()), 0);
}

// Repeats the same conversion with different numbers of threads and compares each document with
// the first one.
TEST(Settings, TheNumberOfThreadsChangesNoByte) {
    // A picture of about a thousand areas, fitted on one thread, on a few, on many more
    // than it has work for, and on the default's choice.
    const char* picture = QELV_SOURCE_DIR "/examples/logo.png";
    // Empty until the first round has stored its document; each document is checked not to be
    // empty, so this can't be mistaken for a stored one.
    std::string first;
    // One thread comes first, so it supplies the reference for the others; 0 leaves the number to
    // the library.
    for (const int threads : {1, 2, 7, 64, 0}) {
        SCOPED_TRACE(threads);
        Settings s(qelv_settings_new());
        ASSERT_EQ(qelv_settings_set_threads(s.get(), threads), QELV_OK);
        ASSERT_EQ(qelv_settings_set_output(s.get(), QELV_OUTPUT_SEALED), QELV_OK);
        Converter converter(qelv_converter_new(s.get()));
        qelv_result* made = nullptr;
        ASSERT_EQ(qelv_convert_file(converter.get(), picture, &made), QELV_OK) << qelv_converter_message(converter.get());
        const Result result(made);
        const std::string svg = inMemory(made, QELV_FORMAT_SVG, nullptr);
        ASSERT_FALSE(svg.empty());
        if (first.empty())
            first = svg;
        else
            EXPECT_TRUE(svg == first) << "the SVG differs from the one fitted on one thread";
    }
}

// ===== writers =====

TEST(Writers, AnUnwritableFileLeavesNothingAndNamesTheFile) {
    Converter converter(qelv_converter_new(nullptr));
    qelv_result* made = nullptr;
    ASSERT_EQ(qelv_convert_file(converter.get(), QELV_TEST_DATA_DIR "/rose.png", &made), QELV_OK);
    Result result(made);
    std::filesystem::create_directory("folder");
    // Two ways for a path to be unwritable: its folder doesn't exist, or the path is itself a
    // folder.
    for (const char* path : {"missing-folder/out.svg", "folder"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(qelv_result_write_file(made, QELV_FORMAT_SVG, path), QELV_E_WRITE);
        EXPECT_NE(std::string(qelv_result_message(made)).find(std::string("cannot write ") + path), std::string::npos);
    }
    // The writer must not create missing folders, and the next line checks that it leaves no stray
    // file in the existing one.
    EXPECT_FALSE(std::filesystem::exists("missing-folder"));
    EXPECT_TRUE(std::filesystem::is_empty("folder"));
    EXPECT_EQ(qelv_result_write_file(made, 9, "out.svg"), QELV_E_ARGUMENT);
    EXPECT_STREQ(qelv_result_message(made), "unknown output format 9");
    EXPECT_EQ(qelv_result_write_file(made, QELV_FORMAT_SVG, nullptr), QELV_E_ARGUMENT);
    EXPECT_FALSE(std::filesystem::exists("out.svg"));
}

// Each output style reaches the writers as their options, in every format and through
// every writer of the result: the bytes of the export writers given those options.
TEST(Writers, TheOutputStyleIsTheWritersOptions) {
    // Pairs an output setting of the public interface with the options that the export writers
    // should receive for it.
    struct Style {
        int output;
        WriterOptions options;
    };
    const Style styles[] = {{QELV_OUTPUT_CLASSIC, WriterOptions::classic()},
                            {QELV_OUTPUT_EXACT, WriterOptions::current(Seams::Exact)},
                            {QELV_OUTPUT_SEALED, WriterOptions::current(Seams::Sealed)}};
    // The export writers share one signature, so a plain function pointer is enough to run each
    // format through the same checks.
    struct Writer {
        int format;
        bool (*write)(const VectorImage&, std::ostream&, const char*, const WriterOptions&);
    };
    const Writer writers[] = {{QELV_FORMAT_SVG, &SVGWriter::write},
                              {QELV_FORMAT_EPS, &EPSWriter::write},
                              {QELV_FORMAT_PS, &PSWriter::write},
                              {QELV_FORMAT_PDF, &PDFWriter::write}};
    for (const Style& style : styles) {
        Settings settings(qelv_settings_new());
        ASSERT_EQ(qelv_settings_set_output(settings.get(), style.output), QELV_OK);
        Converter converter(qelv_converter_new(settings.get()));
        qelv_result* made = nullptr;
        ASSERT_EQ(qelv_convert_file(converter.get(), QELV_TEST_DATA_DIR "/rose.png", &made), QELV_OK);
        Result result(made);
        for (const Writer& writer : writers) {
            SCOPED_TRACE("output " + std::to_string(style.output) + ", format " + std::to_string(writer.format));
            std::ostringstream expected;
            // The expected bytes come from the result's own vector image, so the picture is the
            // same on both sides and only the options can make a difference.
            ASSERT_TRUE(writer.write(*made->vectorImage, expected, "out", style.options));
            EXPECT_EQ(inMemory(made, writer.format, "out"), expected.str());
            // The file is called "out" like the title given to the other writers, so that the
            // three documents can be equal. Each format overwrites the one before.
            ASSERT_EQ(qelv_result_write_file(made, writer.format, "out"), QELV_OK) << qelv_result_message(made);
            EXPECT_EQ(fileBytes("out"), expected.str());
        }
        // What each style is: the classic bytes, the grid rule with a viewBox, the underlay.
        const std::string svg = inMemory(made, QELV_FORMAT_SVG, nullptr);
        // The viewBox must appear in both newer styles and be absent from the classic one, while
        // the reuse element below belongs to the sealed style alone. This catches two settings
        // that lead to the same options.
        EXPECT_EQ(svg.find("viewBox") != std::string::npos, style.output != QELV_OUTPUT_CLASSIC);
        EXPECT_EQ(svg.find("<use xlink:href=") != std::string::npos, style.output == QELV_OUTPUT_SEALED);
    }
}

// The document is over 65536 bytes and so reaches the callback in several pieces. The callback
// stops at the second one, and the writer must report a write error without calling it again.
TEST(Writers, ACallbackThatStopsEndsTheOutput) {
    Converter converter(qelv_converter_new(nullptr));
    qelv_result* made = nullptr;
    ASSERT_EQ(qelv_convert_file(converter.get(), QELV_SOURCE_DIR "/examples/logo.png", &made), QELV_OK);
    Result result(made);
    const std::string whole = inMemory(made, QELV_FORMAT_SVG, nullptr);
    ASSERT_GT(whole.size(), std::size_t{1} << 16);  // more than one piece
    int calls = 0;
    // Counts its calls through the user pointer: the first returns 0 and goes on, the second
    // returns 1 and stops.
    auto stopAtSecond = [](void* user, const char*, size_t) { return ++*static_cast<int*>(user) == 2 ? 1 : 0; };
    EXPECT_EQ(qelv_result_write_callback(made, QELV_FORMAT_SVG, nullptr, stopAtSecond, &calls), QELV_E_WRITE);
    EXPECT_EQ(calls, 2);
    EXPECT_STREQ(qelv_result_message(made), "the write callback stopped the SVG output");
    // A missing callback is a wrong argument and not a failed write, so it has a different code.
    EXPECT_EQ(qelv_result_write_callback(made, QELV_FORMAT_SVG, nullptr, nullptr, nullptr), QELV_E_ARGUMENT);
}

}  // namespace
}  // namespace qelv
