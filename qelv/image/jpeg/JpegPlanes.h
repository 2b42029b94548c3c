// A fast path for JPEG files: libjpeg decodes straight into the three colour planes. The
// picture decoder reaches the same libjpeg through FreeImage, whose whole-picture bitmap
// (stored bottom-up) and the interleaved rows made from it are two more passes over as
// many bytes as the picture has; that doubles the decode of a 15 MP photo.
#pragma once

#include <cstdint>
#include <optional>

#include "qelv/image/ColourPlanes.h"

namespace qelv {

// The planes of the JPEG file at path, exactly as the picture decoder's RGB rows would
// give them: the same libjpeg with the same settings (the decoder's: the fast integer
// transform, chroma upsampled by repeating samples). Nothing when this path does not take
// the file: no libjpeg in this build, not a JPEG, neither grey nor three-channel colour
// (YCbCr or RGB) of 8-bit samples (CMYK goes to the decoder), over maxPixels, any warning of libjpeg's (damaged data, which the
// decoder reports), damaged or out of memory. With applyOrientation the picture is turned and mirrored as its EXIF
// orientation says, as the decoder turns it, and one whose EXIF data cannot be read
// plainly (one EXIF block, its first directory holding the orientation at most once, as
// one short from 1 to 8) is left to the decoder too. The caller then goes through the
// picture decoder, which decides.
// Watched as PlanesWatch says: the progress is libjpeg's passes, the cancel flag is
// looked at from its progress monitor (every few block rows of each pass, also while a
// progressive file's scans are read), and at most kPlaneMappers helpers map the planes
// ahead.
std::optional<ColourPlanes> decodeJpegPlanes(const char* path, std::int64_t maxPixels, bool applyOrientation,
                                             PlanesWatch& watch);

// True when this build has the fast path.
bool haveJpegPlanes();

}  // namespace qelv
