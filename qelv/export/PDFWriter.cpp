#include "qelv/export/PDFWriter.h"

#include <zlib.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "qelv/export/NumberFormat.h"
#include "qelv/export/OutlineAssembly.h"
#include "qelv/export/OutputFile.h"
#include "qelv/export/PostScriptPath.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/fitting/VectorImage.h"

namespace qelv {
namespace {

// "r g b OP": each component of the packed colour over 255, 4 significant digits
// (enough to give back the same 8-bit value).
void writeRgb(std::ostream& out, std::uint32_t color, const char* op) {
    const ColorComponents c = unpackColor(color);
    for (const std::uint32_t component : {c.red, c.green, c.blue}) {
        writeClassicNumber(out, static_cast<double>(component) / 255.0);
        out.put(' ');
    }
    out << op << '\n';
}

// The painting operators of every surface: colour, path, fill.
std::string areaOperators(const VectorImage& image) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i) {
        const auto outline = buildOutline(image, i);
        writeRgb(out, outline->color(), "rg");
        writePagePath(out, *outline, image.getHeight(), NumberRule::Grid, "h");
        out << "h f\n";
    }
    return out.str();
}

// The stroked underlay, as the sealed PostScript files paint it: every outline stroked
// in its colour, last area to first, then the thin areas once more, first to last.
std::string underlayStrokes(const VectorImage& image) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    writeClassicNumber(out, kUnderlayStrokeWidth);
    out << " w 1 j\n";
    std::vector<std::int32_t> thin;
    const auto stroke = [&](const SurfaceOutline& outline) {
        writeRgb(out, outline.color(), "RG");
        writePagePath(out, outline, image.getHeight(), NumberRule::Grid, "h");
        out << "h S\n";
    };
    for (std::int32_t i = image.surfaceCount() - 1; i >= 0; --i) {
        const auto outline = buildOutline(image, i);
        stroke(*outline);
        if (isThinArea(*outline)) thin.push_back(i);
    }
    for (auto k = thin.rbegin(); k != thin.rend(); ++k) stroke(*buildOutline(image, *k));
    return out.str();
}

// The soft mask of the underlay of a picture with transparency: the boundary of what the
// areas paint filled white and stroked black kSealBand wide (black outside too, the
// group's backdrop), so the underlay stays off the pixels along it.
std::string sealMask(const VectorImage& image) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "1 g 0 G ";
    writeClassicNumber(out, kSealBand);
    out << " w 1 j\n";
    writePagePath(out, opaqueBoundary(image), image.getHeight(), NumberRule::Grid, "h");
    out << "h B\n";
    return out.str();
}

// The largest size, over the exact file's, at which a sealed file keeps the stroked
// underlay. The strokes repeat every path, and the compression only finds a repeat
// within 32 KB of text, so beyond a few hundred areas they double the file.
constexpr double kStrokedUnderlayGrowth = 1.3;

bool deflate(const std::string& data, std::string& compressed) {
    if (data.size() > std::numeric_limits<uLong>::max()) return false;
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    compressed.resize(size);
    const int result = compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                                 reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                                 Z_DEFAULT_COMPRESSION);
    if (result != Z_OK) return false;
    compressed.resize(size);
    return true;
}

// Numbered objects appended in order; remembers where each starts for the
// cross-reference table.
class PdfDocument {
public:
    PdfDocument() {
        // The comment of bytes above 127 marks the file as binary to transfer tools.
        text_ = "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n";
    }

    void object(const std::string& body) {
        begin();
        text_ += body;
        text_ += "\nendobj\n";
    }
    void stream(const std::string& dictionary, const std::string& compressed) {
        begin();
        text_ += "<< " + dictionary + " /Length " + std::to_string(compressed.size()) +
                 " /Filter /FlateDecode >>\nstream\n";
        text_ += compressed;
        text_ += "\nendstream\nendobj\n";
    }

    // Cross-reference table (20-byte entries) and trailer; object 1 is the catalogue.
    std::string finish() {
        const std::size_t table = text_.size();
        text_ += "xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n";
        for (const std::size_t offset : offsets_) {
            std::string number = std::to_string(offset);
            text_ += std::string(10 - number.size(), '0') + number + " 00000 n \n";
        }
        text_ += "trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
                 std::to_string(table) + "\n%%EOF\n";
        return std::move(text_);
    }

private:
    void begin() {
        offsets_.push_back(text_.size());
        text_ += std::to_string(offsets_.size()) + " 0 obj\n";
    }

    std::string text_;
    std::vector<std::size_t> offsets_;
};

// A document of one page, its content the given operators, compressed; with a form
// (its operators), the page's resources name it /Areas (object 5); with a mask (the
// operators of a luminosity group), they name /Seal the graphics state that applies it.
// Empty on a failed compression.
std::string pageDocument(const std::string& size, const std::string& content, const std::string* form,
                         const std::string* mask = nullptr) {
    std::string compressed;
    if (!deflate(content, compressed)) return {};
    PdfDocument pdf;
    pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    const int formObject = 5;
    const int stateObject = form != nullptr ? 6 : 5;
    std::string resources = "<<";
    if (form != nullptr) resources += " /XObject << /Areas " + std::to_string(formObject) + " 0 R >>";
    if (mask != nullptr) resources += " /ExtGState << /Seal " + std::to_string(stateObject) + " 0 R >>";
    resources += " >>";
    pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size + "] /Resources " + resources +
               " /Contents 4 0 R >>");
    pdf.stream("", compressed);
    if (form != nullptr) {
        std::string body;
        if (!deflate(*form, body)) return {};
        pdf.stream("/Type /XObject /Subtype /Form /BBox [0 0 " + size + "]", body);
    }
    if (mask != nullptr) {
        pdf.object("<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G " + std::to_string(stateObject + 1) +
                   " 0 R >> >>");
        std::string body;
        if (!deflate(*mask, body)) return {};
        pdf.stream("/Type /XObject /Subtype /Form /BBox [0 0 " + size +
                       "] /Group << /S /Transparency /CS /DeviceRGB >>",
                   body);
    }
    return pdf.finish();
}

}  // namespace

bool PDFWriter::write(const VectorImage& image, std::ostream& out, const char* /*path*/,
                      const WriterOptions& options) {
    const std::string size = std::to_string(image.getWidth()) + " " + std::to_string(image.getHeight());
    const std::string areas = areaOperators(image);
    std::string document = pageDocument(size, areas, nullptr);
    if (document.empty()) return false;
    if (options.seams == Seams::Sealed && sealsSeams(image)) {
        // The stroked underlay under the exact fills, as in the sealed PostScript files,
        // where it costs little; otherwise the areas once, as a form, drawn four times
        // moved by half the underlay width left, right, down and up (together they cover
        // what a stroke of that width would, around every outline), then once in place
        // on top, so the exact fills decide every edge. Only plain fills and plain
        // strokes: Ghostscript renders the fill of a fill-and-stroke ("B") differently
        // from a plain fill, and applies the fill's transparency to its stroke.
        // With transparency either underlay is drawn under a soft mask that keeps it
        // off the pixels along the boundary of what the areas paint (sealMask). A
        // picture with transparency whose areas share no contour is written exact.
        bool transparency = false;
        for (std::int32_t i = 0; i < image.surfaceCount() && !transparency; ++i) transparency = facesTransparency(image, i);
        const std::string mask = transparency ? sealMask(image) : std::string();
        const std::string* seal = transparency ? &mask : nullptr;
        const std::string begin = transparency ? "q /Seal gs\n" : "";
        const std::string end = transparency ? "Q\n" : "";
        const std::size_t exactSize = document.size();
        document = pageDocument(size, begin + underlayStrokes(image) + end + areas, nullptr, seal);
        if (document.empty()) return false;
        const double limit = kStrokedUnderlayGrowth * static_cast<double>(exactSize);
        if (static_cast<double>(document.size()) > limit) {
            std::ostringstream page;
            page.imbue(std::locale::classic());
            page << begin;
            const double shift = kUnderlayStrokeWidth / 2.0;
            const double moves[4][2] = {{-shift, 0.0}, {shift, 0.0}, {0.0, -shift}, {0.0, shift}};
            double at[2] = {0.0, 0.0};
            for (const auto& move : moves) {
                if (transparency) {
                    // Under the soft mask each copy moves on from the last one: Ghostscript
                    // drops the mask after a "Q" inside it.
                    page << "1 0 0 1 ";
                    writeClassicNumber(page, move[0] - at[0]);
                    page.put(' ');
                    writeClassicNumber(page, move[1] - at[1]);
                    page << " cm /Areas Do\n";
                    at[0] = move[0];
                    at[1] = move[1];
                    continue;
                }
                page << "q 1 0 0 1 ";
                writeClassicNumber(page, move[0]);
                page.put(' ');
                writeClassicNumber(page, move[1]);
                page << " cm /Areas Do Q\n";
            }
            page << end << "/Areas Do\n";
            document = pageDocument(size, page.str(), &areas, seal);
            if (document.empty()) return false;
        }
    }
    out.write(document.data(), static_cast<std::streamsize>(document.size()));
    return out.good();
}

bool PDFWriter::writeFile(const VectorImage& image, const char* path, const WriterOptions& options) {
    return writeFileAtomically(
        path, [&](std::ostream& out) { return write(image, out, path, options); }, /*binary=*/true);
}

}  // namespace qelv
