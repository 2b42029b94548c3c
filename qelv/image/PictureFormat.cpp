#include "qelv/image/PictureFormat.h"

namespace qelv {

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
