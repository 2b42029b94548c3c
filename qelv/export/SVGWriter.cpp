#include "qelv/export/SVGWriter.h"

#include "qelv/export/NumberFormat.h"
#include "qelv/export/OutlineAssembly.h"
#include "qelv/export/OutputFile.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/fitting/VectorImage.h"

namespace qelv {
namespace {

// The element that the sealing underlay repeats: every path, stroked.
constexpr const char* kAreasId = "qelv-areas";

// A relative coordinate: the difference in double, rounded to a 32-bit float, so each
// number is rounded on its own and the rounding never accumulates along the path.
float relative(float to, float from) { return static_cast<float>(static_cast<double>(to) - static_cast<double>(from)); }

void writeClassicRelative(std::ostream& out, const OutlinePoint& point, const OutlinePoint& current) {
    writeClassicNumber(out, relative(point.x, current.x));
    out.put(' ');
    writeClassicNumber(out, relative(point.y, current.y));
    out.put(' ');
}

// Picture coordinates as they are: SVG's y axis points down like the label map's. Each
// loop starts with an absolute move and ends with "z" when closed.
void writeClassicData(std::ostream& out, const SurfaceOutline& outline) {
    for (std::int32_t l = 0; l < outline.loopCount(); ++l) {
        OutlinePoint current = outline.loopStart(l);
        out.put('M');
        writeClassicNumber(out, current.x);
        out.put(' ');
        writeClassicNumber(out, current.y);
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
        if (outline.loopClosed(l)) out.put('z');
    }
}

// A point on the grid of the current number rule.
struct GridPoint {
    std::int64_t x = 0;
    std::int64_t y = 0;
};
GridPoint onGrid(const OutlinePoint& point) { return GridPoint{toGridUnits(point.x), toGridUnits(point.y)}; }

void writeGridRelative(std::ostream& out, const GridPoint& point, const GridPoint& current) {
    writeGridUnits(out, point.x - current.x);
    out.put(' ');
    writeGridUnits(out, point.y - current.y);
    out.put(' ');
}

// The same commands with every point rounded to the grid first; the current point is
// the rounded one, so the renderer's sum of the moves lands exactly on each grid point.
void writeGridData(std::ostream& out, const SurfaceOutline& outline) {
    for (std::int32_t l = 0; l < outline.loopCount(); ++l) {
        GridPoint current = onGrid(outline.loopStart(l));
        out.put('M');
        writeGridUnits(out, current.x);
        out.put(' ');
        writeGridUnits(out, current.y);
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
        if (outline.loopClosed(l)) out.put('z');
    }
}

void writeData(std::ostream& out, const SurfaceOutline& outline, const WriterOptions& options) {
    if (options.numbers == NumberRule::Classic) {
        writeClassicData(out, outline);
    } else {
        writeGridData(out, outline);
    }
}

// stroked: the path carries the stroke that the sealing underlay's copy makes visible.
void writePath(std::ostream& out, const SurfaceOutline& outline, const WriterOptions& options, bool stroked) {
    if (options.seams == Seams::Sealed) {
        // Fill and stroke in the same colour; the enclosing group's stroke width decides
        // whether the stroke shows (the underlay) or not (the exact fills).
        out << "<path fill=\"#";
        writeHexColor(out, outline.color());
        if (stroked) {
            out << "\" stroke=\"#";
            writeHexColor(out, outline.color());
        }
        out << "\" d=\"";
    } else {
        out << "<path style=\"fill:#";
        writeHexColor(out, outline.color());
        out << "\" d=\"";
    }
    writeData(out, outline, options);
    out << "\"/>\n";
}

// The underlay of the areas along transparency, written out: their outlines without the
// segments that face it. The other areas' strokes come from the copy of the fills.
void writeSeals(std::ostream& out, const VectorImage& image, const WriterOptions& options) {
    bool open = false;
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i) {
        if (!facesTransparency(image, i)) continue;
        const SurfaceOutline seal = sealOutline(*buildOutline(image, i));
        if (seal.segmentCount() == 0) continue;
        if (!open) {
            out << "<g fill=\"none\" stroke-width=\"";
            writeClassicNumber(out, kUnderlayStrokeWidth);
            out << "\" stroke-linejoin=\"round\">\n";
            open = true;
        }
        out << "<path stroke=\"#";
        writeHexColor(out, seal.color());
        out << "\" d=\"";
        writeData(out, seal, options);
        out << "\"/>\n";
    }
    if (open) out << "</g>\n";
}

}  // namespace

bool SVGWriter::write(const VectorImage& image, std::ostream& out, const char* /*path*/,
                      const WriterOptions& options) {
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
    if (sealed) {
        // The underlay first: a copy of the areas group, its strokes made visible by the
        // width it passes down (the copy inherits from the use element, the group itself
        // from the zero width around it). xlink:href rather than href: older editors and
        // renderers only know the former.
        out << "<use xlink:href=\"#" << kAreasId << "\" stroke-width=\"";
        writeClassicNumber(out, kUnderlayStrokeWidth);
        // Strokes only: the copy's fills would only cover what the fills on top cover.
        out << "\" stroke-linejoin=\"round\" fill-opacity=\"0\"/>\n";
        writeSeals(out, image, options);
        out << "<g stroke-width=\"0\"><g id=\"" << kAreasId << "\">\n";
    }
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i)
        writePath(out, *buildOutline(image, i), options, sealed && !facesTransparency(image, i));
    if (sealed) out << "</g></g>\n";
    out << "</svg>\n";
    return out.good();
}

bool SVGWriter::writeFile(const VectorImage& image, const char* path, const WriterOptions& options) {
    return writeFileAtomically(path, [&](std::ostream& out) { return write(image, out, path, options); });
}

}  // namespace qelv
