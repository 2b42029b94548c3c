#include "qelv/export/PostScriptPath.h"

#include <cmath>
#include <vector>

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

bool isThinArea(const SurfaceOutline& outline) {
    double twiceArea = 0.0;  // holes run the other way round and count negative
    double perimeter = 0.0;
    for (std::int32_t l = 0; l < outline.loopCount(); ++l) {
        OutlinePoint previous = outline.loopStart(l);
        const auto visit = [&](const OutlinePoint& point) {
            twiceArea += static_cast<double>(previous.x) * point.y - static_cast<double>(point.x) * previous.y;
            perimeter += std::hypot(static_cast<double>(point.x) - previous.x, static_cast<double>(point.y) - previous.y);
            previous = point;
        };
        for (std::int32_t k = outline.firstSegment(l); k < outline.endSegment(l); ++k) {
            const OutlineSegment& segment = outline.segmentAt(k);
            for (std::int32_t j = 0; j < segment.pointCount(); ++j) visit(segment.pointAt(j));
        }
        visit(outline.loopStart(l));
    }
    return perimeter > 0.0 && std::abs(twiceArea) / 2.0 < kThinHalfWidth * perimeter;
}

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
        // A loop before another is closed here; the last one by the caller.
        if (l > 0) out << closeSubpath << '\n';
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
    if (options.seams == Seams::Exact || !sealsSeams(image)) {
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
    std::vector<std::int32_t> thin;
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i) {
        out << kAreasName << ' ';
        writeInteger(out, i);
        out << " {\n";
        const auto outline = buildOutline(image, i);
        paint(out, *outline);
        out << "} put\n";
        if (isThinArea(*outline)) thin.push_back(i);
    }
    // Strokes first, half their width on each side of every boundary; the fills on top
    // decide every edge. Where two strokes meet at a seam the upper one shows through
    // the seam. Last area to first, so the area painted first has its stroke on top:
    // a seam pixel then holds exactly the two areas' colours by their coverage (the
    // later fill covers its part, the earlier fill its part over its own colour).
    // Thin areas are stroked once more, first to last, on top of all (see isThinArea;
    // measured with Ghostscript: 1-px stripes 0.2 dB below the exact file without this
    // pass, 0.3 dB above with it).
    writeClassicNumber(out, kUnderlayStrokeWidth);
    out << " setlinewidth 1 setlinejoin\n";
    bool anyTransparency = false;
    for (std::int32_t i = 0; i < image.surfaceCount() && !anyTransparency; ++i) anyTransparency = facesTransparency(image, i);
    if (anyTransparency) {
        // Along transparency the underlay would tint the transparent pixels (it reaches
        // half its width past every edge). It is drawn inside the union of the areas'
        // paths (every procedure run into one path) and inside that union moved one
        // device pixel left, right, up and down: Ghostscript's clip takes in every pixel
        // the path touches, so the underlay keeps off the pixels along the union's
        // boundary, which the fills alone paint, as in the exact file. The underlay of
        // a seam ends one pixel before the transparency.
        out << "gsave newpath " << kAreasName << " { exec } forall clip\n";
        out << "/qelvshifted { matrix currentmatrix 3 1 roll translate newpath " << kAreasName
            << " { exec } forall clip setmatrix } def\n";
        // One device pixel in page units, the longer of its two sides.
        out << "/qelvpixel 1 0 idtransform dup mul exch dup mul add sqrt 0 1 idtransform dup mul exch dup mul add sqrt"
               " 2 copy lt { exch } if pop def\n";
        out << "qelvpixel 0 qelvshifted qelvpixel neg 0 qelvshifted 0 qelvpixel qelvshifted 0 qelvpixel neg qelvshifted\n";
        out << "newpath\n";
    }
    writeInteger(out, image.surfaceCount() - 1);
    out << " -1 0 { " << kAreasName << " exch get exec closepath stroke } for\n";
    if (!thin.empty()) {
        out << '[';
        for (std::size_t k = 0; k < thin.size(); ++k) {
            if (k > 0) out.put(' ');
            writeInteger(out, thin[k]);
        }
        out << "] { " << kAreasName << " exch get exec closepath stroke } forall\n";
    }
    if (anyTransparency) out << "grestore\n";
    out << kAreasName << " { exec f } forall\n";
}

}  // namespace qelv
