// The picture file formats the image stage knows by name, whichever decoder reads them.
#pragma once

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

}  // namespace qelv
