#!/bin/sh
# Writes the pictures of tests/data/pictures/ from tests/data/rose.png with ImageMagick
# (Debian's imagemagick package): the kinds of file users have that the decoder must
# read, each beside the reference it must decode to. Run it again only to change them,
# and review the difference.
set -eu
cd "$(dirname "$0")/.."
rose=tests/data/rose.png
out=tests/data/pictures
mkdir -p "$out"
c() { convert "$@"; }
# References: the rose itself (lossless), in grey, in black and white.
c "$rose" -strip png24:"$out/ref-rgb.png"
c "$rose" -strip -colorspace gray -depth 8 png24:"$out/ref-grey.png"
c "$rose" -strip -colorspace gray -threshold 50% -type bilevel png24:"$out/ref-mono.png"
# BMP with version 4 and 5 headers; 32-bit bit fields with an alpha channel.
c "$rose" -strip bmp:"$out/v5.bmp"
# ImageMagick writes no version 4 header: the version 5 one without its last 16 bytes
# (rendering intent, profile offset and size, reserved) is one.
python3 - "$out/v5.bmp" "$out/v4.bmp" <<'PYTHON'
import struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
assert struct.unpack_from("<I", data, 14)[0] == 124
del data[14 + 108:14 + 124]
struct.pack_into("<I", data, 14, 108)
struct.pack_into("<I", data, 10, struct.unpack_from("<I", data, 10)[0] - 16)
struct.pack_into("<I", data, 2, len(data))
open(sys.argv[2], "wb").write(data)
PYTHON
c "$rose" -strip -alpha set -channel A -evaluate set 50% +channel bmp:"$out/v5-alpha.bmp"
# Grey of 16 and of 1 bit per sample.
c "$rose" -strip -colorspace gray -depth 16 png:"$out/grey16.png"
c "$rose" -strip -colorspace gray -depth 16 -compress none tiff:"$out/grey16.tif"
c "$out/ref-mono.png" -strip -depth 1 -type bilevel png:"$out/mono1.png"
c "$out/ref-mono.png" -strip -depth 1 -type bilevel -compress group4 tiff:"$out/mono1.tif"
# A palette with transparent entries; its colours without the transparency as reference.
c "$rose" -strip -colors 16 -transparent "$(c "$rose" -colors 16 -format '%[pixel:p{0,0}]' info:)" png8:"$out/palette-trns.png"
c "$out/palette-trns.png" -alpha off png24:"$out/ref-palette-trns.png"
# CMYK JPEG, and what ImageMagick makes of it in RGB.
c "$rose" -strip -colorspace cmyk -quality 95 jpeg:"$out/cmyk.jpg"
c "$out/cmyk.jpg" -colorspace sRGB png24:"$out/ref-cmyk.png"
# Two pages, the rose first; an animation of two frames, the rose first.
c "$rose" \( "$rose" -flop \) -strip -adjoin tiff:"$out/two-pages.tif"
c "$rose" \( "$rose" -flop \) -strip -colors 256 gif:"$out/two-frames.gif"
c "$out/two-frames.gif[0]" png24:"$out/ref-two-frames.png"
# A JPEG whose EXIF orientation says "turn 90 degrees clockwise to view" (ImageMagick
# writes the tag only into an EXIF block the picture already has: one is put in).
c "$rose" -strip -quality 95 jpeg:"$out/orientation6.jpg"
python3 - "$out/orientation6.jpg" <<'PYTHON'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:2] == b"\xff\xd8"
# TIFF header (little endian), one IFD entry: Orientation (0x0112), SHORT, 1 value: 6.
tiff = b"II*\0" + struct.pack("<I", 8) + struct.pack("<H", 1) + struct.pack("<HHIHH", 0x0112, 3, 1, 6, 0) + struct.pack("<I", 0)
exif = b"Exif\0\0" + tiff
open(sys.argv[1], "wb").write(data[:2] + b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + data[2:])
PYTHON
# A PNG under a JPEG's name and under no extension.
cp "$rose" "$out/png-named.jpg"
cp "$rose" "$out/png-without-extension"
# Float pictures, refused from their signature.
c "$rose" -strip hdr:"$out/float.hdr"
c "$rose" -strip pfm:"$out/float.pfm"
ls -l "$out"
