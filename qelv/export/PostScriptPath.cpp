#include "qelv/export/PostScriptPath.h"

#include "qelv/export/NumberFormat.h"
#include "qelv/export/SurfaceOutline.h"

namespace qelv {
namespace {

void writePagePoint(std::ostream& out, float height, const OutlinePoint& point) {
    writeGeneral4(out, point.x);
    out.put(' ');
    writeGeneral4(out, pageY(height, point.y));
}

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

void writePagePath(std::ostream& out, const SurfaceOutline& outline, float height) {
    writePagePoint(out, height, outline.startPoint());
    out << " m\n";
    for (std::int32_t k = 0; k < outline.segmentCount(); ++k) {
        const OutlineSegment& segment = outline.segmentAt(k);
        if (segment.pointCount() == 3) {
            // x0 y0 x1 y1 x2 y2 c: both control points, then the end point.
            for (std::int32_t j = 0; j < 3; ++j) {
                writePagePoint(out, height, segment.pointAt(j));
                out.put(' ');
            }
            out << "c\n";
        } else if (segment.pointCount() == 1) {
            writePagePoint(out, height, segment.pointAt(0));
            out << " l\n";
        }
    }
}

}  // namespace qelv
