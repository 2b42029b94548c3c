// How a writer lays out its document: the classic files, or those of the current
// interface (exact numbers, a scalable SVG, optionally sealed seams).
#pragma once

#include <cstdint>

namespace qelv {

// Neighbouring areas share each boundary exactly. Anti-aliasing renderers blend each
// side of such a boundary with what lies beneath, so the background shows faintly
// along every seam. Sealed files paint every area's outline, stroked 0.5 px wide in its
// own colour, underneath all the exact fills: the fills still decide every edge, and
// the underlay only shows where the fills leave a seam pixel partly uncovered. The
// strokes go last area to first, so at a seam the stroke of the area filled first lies
// on top, and the seam pixel holds the two areas' colours by their coverage alone; thin
// areas are stroked once more on top (PostScriptPath.h). The SVG underlay repeats the
// group of paths through one use element, in the fills' order. A PDF whose strokes
// would cost too much builds its underlay from fills: the areas moved by half that
// width four ways (PDFWriter.cpp). Along transparency the underlay would tint the
// transparent pixels (it reaches half its width past every edge): pictures with
// transparency keep it off the pixels along the boundary of what the areas paint, by a
// mask in SVG and PDF (that boundary filled white, stroked black kSealBand wide) and by
// a clip in PostScript (the areas' union, eroded by one device pixel). The fills are
// not masked, so those pixels look as in the exact file.
enum class Seams : std::uint8_t { Exact, Sealed };

enum class NumberRule : std::uint8_t {
    Classic,  // 4 significant digits (whole numbers from 10000 on), relative SVG moves of float differences
    Grid,     // every point on the 1/10000 px grid of NumberFormat.h, differences of grid values
};

struct WriterOptions {
    Seams seams = Seams::Exact;
    NumberRule numbers = NumberRule::Classic;
    bool viewBox = false;  // SVG: a viewBox, so the picture scales with its box
    // Threads that may format an SVG's paths: 0 as many as pay (one below a few thousand
    // surfaces); the conversion's threads setting, so a batch of conversions each on a
    // share of the processors does not start eight formatters apiece.
    std::int32_t formatThreads = 0;

    // What the classic interface writes, byte for byte.
    static constexpr WriterOptions classic() { return WriterOptions{}; }
    // The current interface's files with the given seams.
    static constexpr WriterOptions current(Seams seams) { return WriterOptions{seams, NumberRule::Grid, true}; }
};

// Width of the sealing underlay's stroke, in pixels (half of it on each side of a
// boundary). 1 and 1.5 seal as well but score a little lower against the source.
inline constexpr double kUnderlayStrokeWidth = 0.5;

// Width of the black stroke along the boundary of what the areas paint in the mask of
// the underlay of a picture with transparency, in pixels: one pixel on each side keeps
// the underlay off every pixel that boundary crosses (measured on the transparent logo:
// 1.5 lets it tint a few more of them).
inline constexpr double kSealBand = 2.0;

}  // namespace qelv
