#include "qelv/export/SVGWriter.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "qelv/core/Parallel.h"
#include "qelv/export/NumberFormat.h"
#include "qelv/export/OutlineAssembly.h"
#include "qelv/export/OutputFile.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/fitting/VectorImage.h"

namespace qelv {
namespace {

// The element that the sealing underlay repeats: every path, stroked.
constexpr const char* kAreasId = "qelv-areas";
// The clip that keeps the underlay off transparent pixels.
constexpr const char* kOpaqueId = "qelv-opaque";

// A relative coordinate: the difference in double, rounded to a 32-bit float, so each
// number is rounded on its own and the rounding never accumulates along the path.
float relative(float to, float from) { return static_cast<float>(static_cast<double>(to) - static_cast<double>(from)); }

// A path's text is built in memory and handed to the stream whole: one stream call
// per path instead of one per number and separator.
class PathText {
public:
    explicit PathText(std::string& text) : text_(text) {}
    void put(char c) { text_.push_back(c); }
    void put(const char* literal) { text_.append(literal); }
    void classicNumber(double value) {
        char number[kNumberTextSize];
        text_.append(number, formatClassicNumber(value, number));
    }
    void gridUnits(std::int64_t units) {
        char number[kGridTextSize];
        text_.append(number, putGridUnits(number, units));
    }
    void hexColor(std::uint32_t color) {
        static constexpr char kDigits[] = "0123456789abcdef";
        const ColorComponents c = unpackColor(color);
        const std::uint32_t rgb = (c.red << 16) | (c.green << 8) | c.blue;
        for (int k = 0; k < 6; ++k) text_.push_back(kDigits[(rgb >> (20 - 4 * k)) & 0xfu]);
    }

private:
    std::string& text_;
};

void writeClassicRelative(PathText& out, const OutlinePoint& point, const OutlinePoint& current) {
    out.classicNumber(relative(point.x, current.x));
    out.put(' ');
    out.classicNumber(relative(point.y, current.y));
    out.put(' ');
}

// Picture coordinates as they are: SVG's y axis points down like the label map's. Each
// loop starts with an absolute move and ends with "z".
void writeClassicData(PathText& out, const SurfaceOutline& outline) {
    for (std::int32_t l = 0; l < outline.loopCount(); ++l) {
        OutlinePoint current = outline.loopStart(l);
        out.put('M');
        out.classicNumber(current.x);
        out.put(' ');
        out.classicNumber(current.y);
        out.put(' ');
        for (std::int32_t k = outline.firstSegment(l); k < outline.endSegment(l); ++k) {
            const OutlineSegment& segment = outline.segmentAt(k);
            if (segment.pointCount() == 3) {
                // All three points of "c" are relative to where the segment starts.
                out.put('c');
                for (std::int32_t j = 0; j < 3; ++j) writeClassicRelative(out, segment.pointAt(j), current);
                current = segment.pointAt(2);
            } else if (segment.pointCount() == 1) {
                out.put('l');
                writeClassicRelative(out, segment.pointAt(0), current);
                current = segment.pointAt(0);
            }
        }
        out.put('z');
    }
}

// A point on the grid of the current number rule.
struct GridPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
};
GridPoint onGrid(const OutlinePoint& point) { return GridPoint{toGridUnits(point.x), toGridUnits(point.y)}; }

void writeGridRelative(PathText& out, const GridPoint& point, const GridPoint& current) {
    out.gridUnits(point.x - current.x);
    out.put(' ');
    out.gridUnits(point.y - current.y);
    out.put(' ');
}

// The same commands with every point rounded to the grid first; the current point is
// the rounded one, so the renderer's sum of the moves lands exactly on each grid point.
void writeGridData(PathText& out, const SurfaceOutline& outline) {
    for (std::int32_t l = 0; l < outline.loopCount(); ++l) {
        GridPoint current = onGrid(outline.loopStart(l));
        out.put('M');
        out.gridUnits(current.x);
        out.put(' ');
        out.gridUnits(current.y);
        out.put(' ');
        for (std::int32_t k = outline.firstSegment(l); k < outline.endSegment(l); ++k) {
            const OutlineSegment& segment = outline.segmentAt(k);
            if (segment.pointCount() == 3) {
                out.put('c');
                for (std::int32_t j = 0; j < 3; ++j) writeGridRelative(out, onGrid(segment.pointAt(j)), current);
                current = onGrid(segment.pointAt(2));
            } else if (segment.pointCount() == 1) {
                out.put('l');
                const GridPoint end = onGrid(segment.pointAt(0));
                writeGridRelative(out, end, current);
                current = end;
            }
        }
        out.put('z');
    }
}

void writeData(PathText& out, const SurfaceOutline& outline, const WriterOptions& options) {
    if (options.numbers == NumberRule::Classic) {
        writeClassicData(out, outline);
    } else {
        writeGridData(out, outline);
    }
}

// Appends the path element of one surface to text. stroked: in sealed files, the path
// carries the stroke that the underlay's copy makes visible.
void appendPath(std::string& text, const SurfaceOutline& outline, const WriterOptions& options, bool stroked) {
    PathText out(text);
    if (options.seams == Seams::Sealed) {
        // Fill and stroke in the same colour; the enclosing group's stroke width decides
        // whether the stroke shows (the underlay) or not (the exact fills).
        out.put("<path fill=\"#");
        out.hexColor(outline.color());
        if (stroked) {
            out.put("\" stroke=\"#");
            out.hexColor(outline.color());
        }
        out.put("\" d=\"");
    } else {
        out.put("<path style=\"fill:#");
        out.hexColor(outline.color());
        out.put("\" d=\"");
    }
    writeData(out, outline, options);
    out.put("\"/>\n");
}

// The path elements of surfaces [first, end) in order.
void appendPaths(std::string& text, const VectorImage& image, std::int32_t first, std::int32_t end,
                 const WriterOptions& options) {
    for (std::int32_t i = first; i < end; ++i) appendPath(text, *buildOutline(image, i), options, true);
}

// The mask of the underlay of a picture with transparency: white inside the boundary of
// what the areas paint, black along it (kSealBand wide) and outside, one path.
void writeOpaqueMask(std::ostream& out, const VectorImage& image, const WriterOptions& options) {
    std::string text = "<mask id=\"";
    text += kOpaqueId;
    text += "\"><path fill=\"#fff\" stroke=\"#000\" stroke-width=\"";
    PathText path(text);
    path.classicNumber(kSealBand);
    path.put("\" d=\"");
    writeData(path, opaqueBoundary(image), options);
    text += "\"/></mask>\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Writes the path elements of every surface in order. A picture of many surfaces has
// them formatted on several threads, a batch of consecutive surfaces each, into texts
// that are written in surface order: the bytes are those of one thread.
// threads: 0 = as many as pay (one below kParallelFrom surfaces, else up to 8 cores).
bool writePaths(std::ostream& out, const VectorImage& image, const WriterOptions& options, std::int32_t threads) {
    const std::int32_t count = image.surfaceCount();
    // Fewer surfaces are formatted quicker than other threads start (a photo of 0.26 MP
    // has about 1200, a dense 4 MP one 60 000).
    constexpr std::int32_t kParallelFrom = 4096;
    if (threads <= 0) {
        threads = count < kParallelFrom ? 1 : static_cast<std::int32_t>(std::min(processorCount(), 8u));
    }
    // Some eight batches per thread and round; at least 16 surfaces, at most 512 each.
    const std::int32_t batchSize = std::clamp(count / (threads * 8), 16, 512);
    std::string text;
    if (threads == 1) {
        for (std::int32_t first = 0; first < count && out.good(); first += batchSize) {
            text.clear();
            appendPaths(text, image, first, std::min(count, first + batchSize), options);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        return out.good();
    }
    // Rounds of a few batches per thread, so that the texts in memory stay a small part
    // of the document.
    const std::int32_t batches = (count + batchSize - 1) / batchSize;
    const std::int32_t perRound = threads * 4;
    std::vector<std::string> texts(static_cast<std::size_t>(perRound));
    for (std::int32_t round = 0; round < batches && out.good(); round += perRound) {
        const std::int32_t inRound = std::min(perRound, batches - round);
        std::atomic<std::int32_t> next{0};
        std::mutex failureLock;
        std::exception_ptr failure;  // the first exception of any thread (out of memory)
        auto work = [&] {
            try {
                for (std::int32_t b; (b = next.fetch_add(1, std::memory_order_relaxed)) < inRound;) {
                    std::string& batch = texts[static_cast<std::size_t>(b)];
                    batch.clear();
                    const std::int32_t first = (round + b) * batchSize;
                    appendPaths(batch, image, first, std::min(count, first + batchSize), options);
                }
            } catch (...) {
                next.store(inRound, std::memory_order_relaxed);  // the others stop too
                const std::lock_guard lock(failureLock);
                if (!failure) failure = std::current_exception();
            }
        };
        runParts(std::min(threads, inRound), [&](std::int32_t) { work(); });
        // Reaches the caller as the one-thread formatting's exception would.
        if (failure) std::rethrow_exception(failure);
        for (std::int32_t b = 0; b < inRound && out.good(); ++b) {
            const std::string& batch = texts[static_cast<std::size_t>(b)];
            out.write(batch.data(), static_cast<std::streamsize>(batch.size()));
        }
    }
    return out.good();
}

}  // namespace

bool SVGWriter::write(const VectorImage& image, std::ostream& out, const char* /*path*/,
                      const WriterOptions& options) {
    return write(image, out, options, options.formatThreads);
}

bool SVGWriter::write(const VectorImage& image, std::ostream& out, const WriterOptions& requested,
                      std::int32_t formatThreads) {
    WriterOptions options = requested;
    if (options.seams == Seams::Sealed && !sealsSeams(image)) options.seams = Seams::Exact;
    const bool sealed = options.seams == Seams::Sealed;
    out << "<?xml version=\"1.0\" standalone=\"yes\"?>\n";
    // The namespace makes the document SVG to browsers and renderers.
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\"";
    if (sealed) out << " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    out << " width=\"";
    writeInteger(out, image.getWidth());
    out << "\" height=\"";
    writeInteger(out, image.getHeight());
    if (options.viewBox) {
        out << "\" viewBox=\"0 0 ";
        writeInteger(out, image.getWidth());
        out.put(' ');
        writeInteger(out, image.getHeight());
    }
    out << "\">\n";
    bool transparency = false;
    for (std::int32_t i = 0; sealed && i < image.surfaceCount() && !transparency; ++i)
        transparency = facesTransparency(image, i);
    if (sealed) {
        if (transparency) writeOpaqueMask(out, image, options);
        // The underlay first: a copy of the areas group, its strokes made visible by the
        // width it passes down (the copy inherits from the use element, the group itself
        // from the zero width around it). xlink:href rather than href: older editors and
        // renderers only know the former.
        out << "<use xlink:href=\"#" << kAreasId << "\" stroke-width=\"";
        writeClassicNumber(out, kUnderlayStrokeWidth);
        // Strokes only: the copy's fills would only cover what the fills on top cover.
        out << "\" stroke-linejoin=\"round\" fill-opacity=\"0\"";
        if (transparency) out << " mask=\"url(#" << kOpaqueId << ")\"";
        out << "/>\n";
        out << "<g stroke-width=\"0\"><g id=\"" << kAreasId << "\">\n";
    }
    writePaths(out, image, options, formatThreads);
    if (sealed) out << "</g></g>\n";
    out << "</svg>\n";
    return out.good();
}

bool SVGWriter::writeFile(const VectorImage& image, const char* path, const WriterOptions& options) {
    return writeFileAtomically(path, [&](std::ostream& out) { return write(image, out, path, options); });
}

}  // namespace qelv
