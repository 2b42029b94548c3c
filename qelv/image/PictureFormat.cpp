/*
 * Puts names to picture formats for messages and recognises a format from the first bytes of a
 * file. Recognition is one ordered chain of tests in which the first match returns: picture
 * signatures first, then formats found by searching the text, then known documents that are not
 * pictures, and plain text last. The small helpers below do the bounded reading for that chain,
 * and the naming functions work from the enum value alone. Nothing is stored between calls, so
 * only the order of the tests matters.
 */
#include "qelv/image/PictureFormat.h"

#include <cstdint>
#include <cstring>

namespace qelv {

// There is no default label, so a compiler that checks switches over enums can warn when a new
// format lacks a name. Unknown, and a value outside the enum, reach the final return, so the
// result is never null or empty.
const char* formatName(PictureFormat format) {
    switch (format) {
        case PictureFormat::Unknown: break;
        case PictureFormat::Bmp: return "BMP";
        case PictureFormat::Ico: return "ICO";
        case PictureFormat::Jpeg: return "JPEG";
        case PictureFormat::Jng: return "JNG";
        case PictureFormat::Koala: return "Koala";
        case PictureFormat::Iff: return "IFF";
        case PictureFormat::Mng: return "MNG";
        case PictureFormat::Pbm: return "PBM";
        case PictureFormat::Pgm: return "PGM";
        case PictureFormat::Ppm: return "PPM";
        case PictureFormat::Pcd: return "Photo CD";
        case PictureFormat::Pcx: return "PCX";
        case PictureFormat::Png: return "PNG";
        case PictureFormat::SunRaster: return "Sun raster";
        case PictureFormat::Tga: return "TGA";
        case PictureFormat::Tiff: return "TIFF";
        case PictureFormat::Wbmp: return "WBMP";
        case PictureFormat::Psd: return "PSD";
        case PictureFormat::Cut: return "CUT";
        case PictureFormat::Xbm: return "XBM";
        case PictureFormat::Xpm: return "XPM";
        case PictureFormat::Dds: return "DDS";
        case PictureFormat::Gif: return "GIF";
        case PictureFormat::Hdr: return "HDR";
        case PictureFormat::FaxG3: return "G3 fax";
        case PictureFormat::Sgi: return "SGI";
        case PictureFormat::Exr: return "OpenEXR";
        case PictureFormat::J2k: return "JPEG 2000 code stream";
        case PictureFormat::Jp2: return "JPEG 2000";
        case PictureFormat::Pfm: return "PFM";
        case PictureFormat::Pict: return "PICT";
        case PictureFormat::CameraRaw: return "camera raw";
        case PictureFormat::WebP: return "WebP";
        case PictureFormat::Jxr: return "JPEG XR";
    }
    return "unknown";
}

}  // namespace qelv

namespace qelv {
namespace {

// The length is passed in because several signatures contain zero bytes, where strlen would stop
// early. The size test comes first and keeps memcmp inside the buffer.
bool startsWith(const unsigned char* bytes, std::size_t size, const char* signature, std::size_t length) {
    return size >= length && std::memcmp(bytes, signature, length) == 0;
}

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Printable ASCII, white space and UTF-8 sequences only, in the first bytes.
bool looksLikeText(const unsigned char* bytes, std::size_t size) {
    const std::size_t count = size < 4096 ? size : 4096;
    if (count == 0) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7f) continue;
        if (isSpace(c) || c == '\f') continue;
        if (c >= 0x80) {
            // A UTF-8 sequence: lead byte, then continuation bytes (a cut at the end is fine).
            const int follow = (c & 0xe0) == 0xc0 ? 1 : (c & 0xf0) == 0xe0 ? 2 : (c & 0xf8) == 0xf0 ? 3 : -1;
            // The lead byte 0xE2 asks for two continuation bytes. A continuation byte with no lead
            // before it (0x80 to 0xBF), or 0xF8 and above, gives -1 and rules out text.
            if (follow < 0) return false;
            for (int k = 1; k <= follow && i + 1 < count; ++k)
                if ((bytes[++i] & 0xc0) != 0x80) return false;
            continue;
        }
        // Control characters, the zero byte and 0x7f end up here, so one of them in the window
        // marks the content as binary.
        return false;
    }
    return true;
}

// The match must lie wholly within the first 4096 bytes. Adding length to i, rather than
// subtracting it from count, avoids unsigned wrap-around when the input is shorter than the text.
bool contains(const unsigned char* bytes, std::size_t size, const char* text) {
    const std::size_t count = size < 4096 ? size : 4096;
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i + length <= count; ++i)
        if (std::memcmp(bytes + i, text, length) == 0) return true;
    return false;
}

}  // namespace

std::string withArticle(PictureFormat format) {
    const std::string name = formatName(format);
    // An abbreviation is spelt letter by letter: "an SGI", "an XBM", "a PNG".
    const bool spelt = name.size() > 1 && !(name[1] >= 'a' && name[1] <= 'z');
    // The letters are those whose spoken names start with a vowel sound, hence X but not U. "PNG"
    // is spelt and P is not listed, giving "a PNG"; "OpenEXR" has a small second letter, so it is
    // read as a word and its O gives "an".
    const bool vowel = std::strchr(spelt ? "AEFHILMNORSX" : "AEIOUaeiou", name[0]) != nullptr;
    return (vowel ? "an " : "a ") + name;
}

bool holdsFloatPixels(PictureFormat format) {
    return format == PictureFormat::Exr || format == PictureFormat::Hdr || format == PictureFormat::Pfm;
}

// The bytes may be just the start of the file, but the text searches look at up to 4096 of them
// and Photo CD needs 2055. Each test checks n before it reads, so empty input falls through to the
// empty result.
ContentKind formatFromContent(const unsigned char* b, std::size_t n) {
    auto is = [&](const char* signature, std::size_t length) { return startsWith(b, n, signature, length); };
    auto picture = [](PictureFormat format) { return ContentKind{format, nullptr}; };
    // ContentKind keeps only the pointer, so the text must outlive the result; string literals do.
    auto other = [](const char* what) { return ContentKind{PictureFormat::Unknown, what}; };
    if (is("\x89PNG\r\n\x1a\n", 8)) return picture(PictureFormat::Png);
    if (is("\xff\xd8\xff", 3)) return picture(PictureFormat::Jpeg);
    if (is("GIF87a", 6) || is("GIF89a", 6)) return picture(PictureFormat::Gif);
    // Both byte orders (II little-endian, MM big-endian), each for classic TIFF (42, the asterisk)
    // and BigTIFF (43, the plus sign).
    if (is("II*\0", 4) || is("MM\0*", 4) || is("II+\0", 4) || is("MM\0+", 4)) return picture(PictureFormat::Tiff);
    if (is("II\xbc", 3)) return picture(PictureFormat::Jxr);
    if (is("8BPS", 4)) return picture(PictureFormat::Psd);
    if (n >= 12 && is("RIFF", 4) && std::memcmp(b + 8, "WEBP", 4) == 0) return picture(PictureFormat::WebP);
    if (is("\x76\x2f\x31\x01", 4)) return picture(PictureFormat::Exr);
    if (is("#?RADIANCE", 10) || is("#?RGBE", 6)) return picture(PictureFormat::Hdr);
    // Two letters alone could begin ordinary text, so white space must follow them.
    if (n >= 3 && b[0] == 'P' && (b[1] == 'F' || b[1] == 'f') && isSpace(b[2])) return picture(PictureFormat::Pfm);
    if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && isSpace(b[2])) {
        // For P5, '5' - '1' is 4 and 4 % 3 is 1, so grey; P2 gives 1 as well.
        const int kind = (b[1] - '1') % 3;  // P1/P4 bitmap, P2/P5 grey, P3/P6 colour
        return picture(kind == 0 ? PictureFormat::Pbm : kind == 1 ? PictureFormat::Pgm : PictureFormat::Ppm);
    }
    if (is("\xff\x4f\xff\x51", 4)) return picture(PictureFormat::J2k);
    if (is("\0\0\0\x0cjP  \r\n\x87\n", 12)) return picture(PictureFormat::Jp2);
    if (is("DDS ", 4)) return picture(PictureFormat::Dds);
    if (is("\x8aMNG\r\n\x1a\n", 8)) return picture(PictureFormat::Mng);
    if (is("\x8bJNG\r\n\x1a\n", 8)) return picture(PictureFormat::Jng);
    // FORM is a general container, so the type at offset 8 decides; other types go on to the later
    // tests.
    if (n >= 12 && is("FORM", 4) && (std::memcmp(b + 8, "ILBM", 4) == 0 || std::memcmp(b + 8, "PBM ", 4) == 0))
        return picture(PictureFormat::Iff);
    if (is("\x59\xa6\x6a\x95", 4)) return picture(PictureFormat::SunRaster);
    // 0x01 0xDA is 474 in big-endian order, the same number sgiSize tests.
    if (is("\x01\xda", 2) && n >= 3 && b[2] <= 1) return picture(PictureFormat::Sgi);
    if (n >= 18 && is("BM", 2)) {
        // "BM" is too short to trust alone, so the little-endian info header size at offset 14
        // must also be a known one; 28 00 00 00 gives 40. The top byte is cast before the shift
        // because a value of 0x80 or more would overflow a signed int.
        const std::uint32_t header = b[14] | b[15] << 8 | b[16] << 16 | static_cast<std::uint32_t>(b[17]) << 24;
        if (header == 12 || header == 16 || header == 40 || header == 52 || header == 56 || header == 64 ||
            header == 108 || header == 124)
            return picture(PictureFormat::Bmp);
    }
    // The type is 1 for icons and 2 for cursors, both reported as Ico. With so many zeros in the
    // pattern, an image count other than zero is required too.
    if (n >= 6 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0 && (b[4] | b[5]) != 0)
        return picture(PictureFormat::Ico);
    if (n >= 0x807 && std::memcmp(b + 0x800, "PCD_IPI", 7) == 0) return picture(PictureFormat::Pcd);
    if (contains(b, n, "/* XPM */")) return picture(PictureFormat::Xpm);
    // XBM is C source without a signature. This test and the XPM one must precede the text test,
    // which would otherwise claim such files.
    if (is("#define", 7) && contains(b, n, "_width")) return picture(PictureFormat::Xbm);

    // Pictures of formats without a decoder here, and other documents.
    if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0) {
        if (std::memcmp(b + 8, "heic", 4) == 0 || std::memcmp(b + 8, "heix", 4) == 0 || std::memcmp(b + 8, "mif1", 4) == 0)
            return other("a HEIF picture, a format that is not read");
        if (std::memcmp(b + 8, "avif", 4) == 0) return other("an AVIF picture, a format that is not read");
        return other("a video or audio file");
    }
    if (is("\xff\x0a", 2) || is("\0\0\0\x0cJXL \r\n\x87\n", 12)) return other("a JPEG XL picture, a format that is not read");
    if (is("%PDF-", 5)) return other("a PDF document");
    if (is("%!PS", 4) || is("\xc5\xd0\xd3\xc6", 4)) return other("a PostScript document");
    if (is("PK\x03\x04", 4)) return other("a ZIP archive (or an office document)");
    if (is("\x1f\x8b", 2)) return other("a gzip-compressed file");
    if (is("Rar!", 4) || is("7z\xbc\xaf", 4)) return other("a compressed archive");
    // The literal is split because E is a hexadecimal digit and would be taken into the \x7f
    // escape.
    if (is("\x7f" "ELF", 4) || is("MZ", 2)) return other("a program");
    if (is("ID3", 3) || is("OggS", 4) || is("fLaC", 4)) return other("an audio file");
    // WebP has returned by now, so this is some other RIFF content.
    if (n >= 12 && is("RIFF", 4)) return other("a RIFF file (audio or video)");
    if (looksLikeText(b, n)) {
        // Looked for before HTML, since an SVG file may carry a DOCTYPE of its own.
        if (contains(b, n, "<svg")) return other("an SVG document (already a vector picture)");
        if (contains(b, n, "<html") || contains(b, n, "<HTML") || contains(b, n, "<!DOCTYPE")) return other("an HTML document");
        return other("text");
    }
    return {};
}

}  // namespace qelv
