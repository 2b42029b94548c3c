/*
 * Writes a fitted image as an EPS document: header comments, a prolog of short operators, the
 * painted areas and a trailer. writeFile() passes write() as a callback to the file helper.
 * write() in turn passes writePostScriptAreas() a callback that puts an outline's colour line
 * ahead of its path.
 */
#include "qelv/export/EPSWriter.h"

#include <algorithm>

#include "qelv/export/NumberFormat.h"
#include "qelv/export/OutlineAssembly.h"
#include "qelv/export/OutputFile.h"
#include "qelv/export/PostScriptPath.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/fitting/VectorImage.h"

namespace qelv {
namespace {

// bd has to be defined first, since the one-letter operators below are defined through it.
constexpr const char* kProlog =
    "%%BeginProlog\n"
    "/bd { bind def } bind def\n"
    "/incompound false def\n"
    "/m { moveto } bd\n"
    "/l { lineto } bd\n"
    "/c { curveto } bd\n"
    "/k { setcmykcolor } bd\n"
    "/f { closepath fill } bd\n"
    "%%EndProlog\n"
    "%%BeginSetup\n"
    "%%EndSetup\n";

// "c m y k k": black takes the common part of the three inverted components, each
// component then scaled to 0..1 by the double 1/255.
void writeCmykLine(std::ostream& out, std::uint32_t color) {
    const ColorComponents c = unpackColor(color);
    const int red = static_cast<int>(c.red);
    const int green = static_cast<int>(c.green);
    const int blue = static_cast<int>(c.blue);
    // Taking the smallest keeps the other three from going negative: 200, 100, 50 inverts to 55,
    // 155, 205, so black is 55 and the line reads "0 0.3922 0.5882 0.2157 k".
    const int black = std::min({255 - red, 255 - green, 255 - blue});
    const int components[4] = {255 - red - black, 255 - green - black, 255 - blue - black, black};
    constexpr double kScale = 1.0 / 255.0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) out.put(' ');
        writeClassicNumber(out, components[k] * kScale);
    }
    out << " k\n";
}

}  // namespace

bool EPSWriter::write(const VectorImage& image, std::ostream& out, const char* path, const WriterOptions& options) {
    out << "%!PS-Adobe-3.0 EPSF-3.0\n";
    writeTitleLine(out, path);
    out << "%%Creator: QELV\n";
    out << "%%BoundingBox: 0 0 ";
    writeInteger(out, image.getWidth());
    out.put(' ');
    writeInteger(out, image.getHeight());
    out << "\n%%EndComments\n" << kProlog;
    writePostScriptAreas(out, image, options, [&](std::ostream& area, const SurfaceOutline& outline) {
        writeCmykLine(area, outline.color());
        writePagePath(area, outline, image.getHeight(), options.numbers, "closepath");
    });
    out << "%%Trailer\n%%EOF\n";
    // A failed stream stays failed, so this one check also covers the earlier writes to out.
    return out.good();
}

bool EPSWriter::writeFile(const VectorImage& image, const char* path, const WriterOptions& options) {
    return writeFileAtomically(path, [&](std::ostream& out) { return write(image, out, path, options); });
}

}  // namespace qelv
