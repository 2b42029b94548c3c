// The picture file formats the image stage knows by name, whichever decoder reads them.
#pragma once

#include <cstddef>
#include <string>

namespace qelv {

// Every format one of the decoders may read. Which of them a build decodes is the
// decoder's business (PictureDecoder.h); the header readers (PictureHeader.h) and the
// refusal texts name formats by these values.
enum class PictureFormat {
    Unknown,
    Bmp,
    Ico,
    Jpeg,
    Jng,
    Koala,
    Iff,
    Mng,
    Pbm,
    Pgm,
    Ppm,
    Pcd,
    Pcx,
    Png,
    SunRaster,
    Tga,
    Tiff,
    Wbmp,
    Psd,
    Cut,
    Xbm,
    Xpm,
    Dds,
    Gif,
    Hdr,
    FaxG3,
    Sgi,
    Exr,
    J2k,
    Jp2,
    Pfm,
    Pict,
    CameraRaw,
    WebP,
    Jxr,
};

// A short name for messages ("PNG", "JPEG", "Sun raster"...); "unknown" for Unknown.
const char* formatName(PictureFormat format);

// The name with its indefinite article, as said aloud: "a PNG", "an MNG", "an OpenEXR".
std::string withArticle(PictureFormat format);

// True for the formats whose samples are floating point (EXR, HDR, PFM): the stage reads
// 8-bit pictures only, so they are refused from their signature.
bool holdsFloatPixels(PictureFormat format);

// What the first bytes of a file say it is. format is set when they carry the signature
// of a picture format; otherwise other may describe a known non-picture content in plain
// words ("a PDF document", "text"), or stay null. Formats without a signature (TGA, PCX,
// WBMP...) are left to the file name.
struct ContentKind {
    PictureFormat format = PictureFormat::Unknown;
    const char* other = nullptr;
};
ContentKind formatFromContent(const unsigned char* bytes, std::size_t size);

}  // namespace qelv
