/*
 * Formats an image as PostScript: header comments, a prolog of short operator names, then the
 * areas. The shared layout code chooses between exact and sealed output and calls back here for
 * each outline's path and colour. Writing to a file runs the same formatting through an atomic
 * replacement.
 */
#include "qelv/export/PSWriter.h"

#include "qelv/export/NumberFormat.h"
#include "qelv/export/OutlineAssembly.h"
#include "qelv/export/OutputFile.h"
#include "qelv/export/PostScriptPath.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/fitting/VectorImage.h"

namespace qelv {
namespace {

// The path code emits m, l and c, so these names must match it; f closes the last loop, which that
// code leaves open.
constexpr const char* kProlog =
    "/bd { bind def } bind def\n"
    "/m { moveto } bd\n"
    "/l { lineto } bd\n"
    "/c { curveto } bd\n"
    "/srgb { setrgbcolor } bd\n"
    "/f { closepath fill } bd\n";

// "r g b srgb": each component times 1/255 held as a float, the product a float.
void writeRgbLine(std::ostream& out, std::uint32_t color) {
    // Kept in float: dividing in double could change the digits written.
    constexpr float kScale = 1.0f / 255.0f;
    const ColorComponents c = unpackColor(color);
    const std::uint32_t components[3] = {c.red, c.green, c.blue};
    for (int k = 0; k < 3; ++k) {
        if (k > 0) out.put(' ');
        const float scaled = static_cast<float>(components[k]) * kScale;
        writeClassicNumber(out, scaled);
    }
    out << " srgb\n";
}

}  // namespace

bool PSWriter::write(const VectorImage& image, std::ostream& out, const char* path, const WriterOptions& options) {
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
        writePagePath(area, outline, image.getHeight(), options.numbers, "closepath");
        // Setting the colour leaves the current path intact, so the caller's stroke or fill still
        // finds it.
        writeRgbLine(area, outline.color());
    });
    out << "%%EOF\n";
    return out.good();
}

bool PSWriter::writeFile(const VectorImage& image, const char* path, const WriterOptions& options) {
    // A false result skips the commit, so an existing target stays untouched.
    return writeFileAtomically(path, [&](std::ostream& out) { return write(image, out, path, options); });
}

}  // namespace qelv
