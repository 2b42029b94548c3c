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

// Which surfaces a run of painting operators takes.
enum class Along { Any, Transparency, NoTransparency };

bool takes(const VectorImage& image, std::int32_t i, Along along) {
    return along == Along::Any || facesTransparency(image, i) == (along == Along::Transparency);
}

// The painting operators of the surfaces taken: colour, path, fill (nonzero; holes run
// the other way round).
std::string areaOperators(const VectorImage& image, Along along = Along::Any) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i) {
        if (!takes(image, i, along)) continue;
        const auto outline = buildOutline(image, i);
        writeRgb(out, outline->color(), "rg");
        writePagePath(out, *outline, image.getHeight(), NumberRule::Grid, "h");
        out << "h f\n";
    }
    return out.str();
}

// The underlay of the surfaces along transparency: their outlines without the segments
// that face it, stroked half the underlay width wide on each side.
std::string sealOperators(const VectorImage& image) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    writeClassicNumber(out, kUnderlayStrokeWidth);
    out << " w 1 j\n";
    for (std::int32_t i = 0; i < image.surfaceCount(); ++i) {
        if (!facesTransparency(image, i)) continue;
        const SurfaceOutline seal = sealOutline(*buildOutline(image, i));
        if (seal.segmentCount() == 0) continue;
        writeRgb(out, seal.color(), "RG");
        writePagePath(out, seal, image.getHeight(), NumberRule::Grid, "h");
        out << (seal.loopClosed(seal.loopCount() - 1) ? "h S\n" : "S\n");
    }
    return out.str();
}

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

}  // namespace

bool PDFWriter::write(const VectorImage& image, std::ostream& out, const char* /*path*/,
                      const WriterOptions& options) {
    const bool sealed = options.seams == Seams::Sealed;
    bool transparency = false;
    for (std::int32_t i = 0; i < image.surfaceCount() && !transparency; ++i) transparency = facesTransparency(image, i);
    const std::string size = std::to_string(image.getWidth()) + " " + std::to_string(image.getHeight());
    // Sealed with transparency, the moved copies would reach over the transparent pixels
    // along the areas facing it: those areas are drawn apart (form 6), their underlay
    // stroked without the segments facing transparency. With every hole written the
    // areas tile the opaque pixels exactly, so the order of their fills does not matter.
    std::string areas;
    if (!deflate(areaOperators(image, sealed && transparency ? Along::NoTransparency : Along::Any), areas)) return false;

    PdfDocument pdf;
    pdf.object("<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    if (!sealed) {
        pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size + "] /Resources << >> /Contents 4 0 R >>");
        pdf.stream("", areas);
    } else {
        // The areas once, as a form: drawn four times moved by half the underlay width
        // left, right, down and up (together they cover what a stroke of that width would,
        // around every outline), then once in place on top, so the exact fills decide
        // every edge. Only fills: Ghostscript renders the fill of a fill-and-stroke ("B")
        // differently from a plain fill, and applies the fill's transparency to its stroke.
        pdf.object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + size + "] /Resources << /XObject << /Areas 5 0 R" +
                   (transparency ? " /Edges 6 0 R" : "") + " >> >> /Contents 4 0 R >>");
        std::ostringstream page;
        page.imbue(std::locale::classic());
        const double shift = kUnderlayStrokeWidth / 2.0;
        const double moves[4][2] = {{-shift, 0.0}, {shift, 0.0}, {0.0, -shift}, {0.0, shift}};
        for (const auto& move : moves) {
            page << "q 1 0 0 1 ";
            writeClassicNumber(page, move[0]);
            page.put(' ');
            writeClassicNumber(page, move[1]);
            page << " cm /Areas Do Q\n";
        }
        if (transparency) page << sealOperators(image);
        page << (transparency ? "/Areas Do /Edges Do\n" : "/Areas Do\n");
        std::string content;
        if (!deflate(page.str(), content)) return false;
        pdf.stream("", content);
        pdf.stream("/Type /XObject /Subtype /Form /BBox [0 0 " + size + "]", areas);
        if (transparency) {
            std::string edges;
            if (!deflate(areaOperators(image, Along::Transparency), edges)) return false;
            pdf.stream("/Type /XObject /Subtype /Form /BBox [0 0 " + size + "]", edges);
        }
    }
    const std::string document = pdf.finish();
    out.write(document.data(), static_cast<std::streamsize>(document.size()));
    return out.good();
}

bool PDFWriter::writeFile(const VectorImage& image, const char* path, const WriterOptions& options) {
    return writeFileAtomically(
        path, [&](std::ostream& out) { return write(image, out, path, options); }, /*binary=*/true);
}

}  // namespace qelv
