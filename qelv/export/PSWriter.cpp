#include "qelv/export/PSWriter.h"

#include "qelv/export/NumberFormat.h"
#include "qelv/export/OutputFile.h"
#include "qelv/export/PostScriptPath.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/fitting/VectorImage.h"

namespace qelv {
namespace {

constexpr const char* kProlog =
    "/bd { bind def } bind def\n"
    "/m { moveto } bd\n"
    "/l { lineto } bd\n"
    "/c { curveto } bd\n"
    "/srgb { setrgbcolor } bd\n"
    "/f { closepath fill } bd\n";

// "r g b srgb": each component times 1/255 held as a float, the product a float.
void writeRgbLine(std::ostream& out, std::uint32_t color) {
    constexpr float kScale = 1.0f / 255.0f;
    for (int shift = 0; shift <= 16; shift += 8) {
        if (shift > 0) out.put(' ');
        const auto component = static_cast<float>((color >> shift) & 0xffu);
        const float scaled = component * kScale;
        writeClassicNumber(out, scaled);
    }
    out << " srgb\n";
}

}  // namespace

std::int32_t PSWriter::write(const VectorImage& image, std::ostream& out, const char* path,
                             const WriterOptions& options) {
    out << "%!PS-Adobe-2.0 EPSF-2.0\n";
    writeTitleLine(out, path);
    out << "%%Creator: QELV\n";
    out << "%%DocumentProcessColors: Red Green Blue\n";
    out << "%%BoundingBox: 0 0 ";
    writeInteger(out, image.getWidth());
    out.put(' ');
    writeInteger(out, image.getHeight());
    out << "\n%%EndComments\n" << kProlog;
    writePostScriptAreas(out, image, options, [&](std::ostream& area, const SurfaceOutline& outline) {
        // Unlike EPS, the colour comes after the path, just before the fill.
        writePagePath(area, outline, image.getHeight(), options.numbers);
        writeRgbLine(area, outline.color());
    });
    out << "%%EOF\n";
    return out.good() ? 0 : -5;
}

std::int32_t PSWriter::writeFile(const VectorImage& image, const char* path, const WriterOptions& options) {
    return writeFileAtomically(path, [&](std::ostream& out) { return write(image, out, path, options); });
}

}  // namespace qelv
