#include "qelv/export/SVGWriter.h"

#include "qelv/export/NumberFormat.h"
#include "qelv/export/OutlineAssembly.h"
#include "qelv/export/OutputFile.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/fitting/VectorImage.h"

namespace qelv {
namespace {

// A relative coordinate: the difference in double, rounded to a 32-bit float, so each
// number is rounded on its own and the rounding never accumulates along the path.
float relative(float to, float from) { return static_cast<float>(static_cast<double>(to) - static_cast<double>(from)); }

void writeRelative(std::ostream& out, const OutlinePoint& point, const OutlinePoint& current) {
    writeGeneral4(out, relative(point.x, current.x));
    out.put(' ');
    writeGeneral4(out, relative(point.y, current.y));
    out.put(' ');
}

void writePath(std::ostream& out, const SurfaceOutline& outline) {
    out << "<path style=\"fill:#";
    writeHexColor(out, outline.color());
    out << "\" d=\"M";
    // Picture coordinates as they are: SVG's y axis points down like the label map's.
    OutlinePoint current = outline.startPoint();
    writeGeneral4(out, current.x);
    out.put(' ');
    writeGeneral4(out, current.y);
    out.put(' ');
    for (std::int32_t k = 0; k < outline.segmentCount(); ++k) {
        const OutlineSegment& segment = outline.segmentAt(k);
        if (segment.pointCount() == 3) {
            // All three points of "c" are relative to where the segment starts.
            out.put('c');
            for (std::int32_t j = 0; j < 3; ++j) writeRelative(out, segment.pointAt(j), current);
            current = segment.pointAt(2);
        } else if (segment.pointCount() == 1) {
            out.put('l');
            writeRelative(out, segment.pointAt(0), current);
            current = segment.pointAt(0);
        }
    }
    out << "z\"/>\n";
}

}  // namespace

bool SVGWriter::write(const VectorImage& image, std::ostream& out, const char* /*path*/) {
    out << "<?xml version=\"1.0\" standalone=\"yes\"?>\n";
    // The namespace makes the document SVG to browsers and renderers.
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    writeInteger(out, image.getWidth());
    out << "\" height=\"";
    writeInteger(out, image.getHeight());
    out << "\">\n";
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i) writePath(out, *buildOutline(image, i));
    out << "</svg>\n";
    return out.good();
}

bool SVGWriter::writeFile(const VectorImage& image, const char* path) {
    return writeFileAtomically(path, [&](std::ostream& out) { return write(image, out, path); });
}

}  // namespace qelv
