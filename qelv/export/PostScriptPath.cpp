#include "qelv/export/PostScriptPath.h"

#include "qelv/export/NumberFormat.h"
#include "qelv/export/OutlineAssembly.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/fitting/VectorImage.h"

namespace qelv {
namespace {

void writeClassicPoint(std::ostream& out, float height, const OutlinePoint& point) {
    writeClassicNumber(out, point.x);
    out.put(' ');
    writeClassicNumber(out, pageY(height, point.y));
}

void writeGridPoint(std::ostream& out, std::int64_t heightUnits, const OutlinePoint& point) {
    writeGridUnits(out, toGridUnits(point.x));
    out.put(' ');
    writeGridUnits(out, heightUnits - toGridUnits(point.y));
}

// The array the sealed layout keeps its procedures in.
constexpr const char* kAreasName = "qelvareas";

}  // namespace

void writeTitleLine(std::ostream& out, const char* path) {
    out << "%%Title: ";
    for (const char* p = path != nullptr ? path : ""; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        out.put(byte < 0x20 || byte == 0x7f ? ' ' : *p);
    }
    out.put('\n');
}

float pageY(float height, float y) { return static_cast<float>(static_cast<double>(height) - static_cast<double>(y)); }

void writePagePath(std::ostream& out, const SurfaceOutline& outline, std::int32_t height, NumberRule rule,
                   const char* closeSubpath) {
    const auto floatHeight = static_cast<float>(height);
    const std::int64_t gridHeight = static_cast<std::int64_t>(height) * kGridUnitsPerPixel;
    const auto writePoint = [&](const OutlinePoint& point) {
        if (rule == NumberRule::Classic) {
            writeClassicPoint(out, floatHeight, point);
        } else {
            writeGridPoint(out, gridHeight, point);
        }
    };
    for (std::int32_t l = 0; l < outline.loopCount(); ++l) {
        // A closed loop before another is closed here; the last one by the caller.
        if (l > 0 && outline.loopClosed(l - 1)) out << closeSubpath << '\n';
        writePoint(outline.loopStart(l));
        out << " m\n";
        for (std::int32_t k = outline.firstSegment(l); k < outline.endSegment(l); ++k) {
            const OutlineSegment& segment = outline.segmentAt(k);
            if (segment.pointCount() == 3) {
                // x0 y0 x1 y1 x2 y2 c: both control points, then the end point.
                for (std::int32_t j = 0; j < 3; ++j) {
                    writePoint(segment.pointAt(j));
                    out.put(' ');
                }
                out << "c\n";
            } else if (segment.pointCount() == 1) {
                writePoint(segment.pointAt(0));
                out << " l\n";
            }
        }
    }
}

void writePostScriptAreas(std::ostream& out, const VectorImage& image, const WriterOptions& options,
                          const std::function<void(std::ostream&, const SurfaceOutline&)>& paint) {
    if (options.seams == Seams::Exact) {
        for (std::int32_t i = 0; i < image.surfaceCount(); ++i) {
            paint(out, *buildOutline(image, i));
            out << "f\n";
        }
        return;
    }
    // Filled in with put, one procedure at a time: a literal array of every procedure
    // would have to fit on the operand stack at once.
    out << '/' << kAreasName << ' ';
    writeInteger(out, image.surfaceCount());
    out << " array def\n";
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i) {
        out << kAreasName << ' ';
        writeInteger(out, i);
        out << " {\n";
        paint(out, *buildOutline(image, i));
        out << "} put\n";
    }
    // Strokes first, half their width on each side of every boundary; the fills on top
    // decide every edge. (Stroking last to first scored better on two real pictures
    // but 0.19 dB worse on 1-px stripes with Ghostscript.)
    writeClassicNumber(out, kUnderlayStrokeWidth);
    out << " setlinewidth 1 setlinejoin\n";
    bool anyTransparency = false;
    for (std::int32_t i = 0; i < image.surfaceCount() && !anyTransparency; ++i) anyTransparency = facesTransparency(image, i);
    if (!anyTransparency) {
        out << kAreasName << " { exec closepath stroke } forall\n";
    } else {
        // Along transparency the underlay would tint the transparent pixels: those areas
        // stroke their outlines without the segments facing it, the others their paths.
        for (std::int32_t i = 0; i < image.surfaceCount(); ++i) {
            if (!facesTransparency(image, i)) {
                out << kAreasName << ' ';
                writeInteger(out, i);
                out << " get exec closepath stroke\n";
                continue;
            }
            const SurfaceOutline seal = sealOutline(*buildOutline(image, i));
            if (seal.segmentCount() == 0) continue;
            paint(out, seal);
            out << (seal.loopClosed(seal.loopCount() - 1) ? "closepath stroke\n" : "stroke\n");
        }
    }
    out << kAreasName << " { exec f } forall\n";
}

}  // namespace qelv
