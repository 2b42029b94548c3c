// The renderers the file tests look through, as a user's viewer would: resvg (the peers
// folder's npm install, see tools/install-deps.sh) and rsvg-convert for SVG, Ghostscript
// with anti-aliasing for PostScript, pdftoppm and Ghostscript for PDF; each on a white or
// a magenta background. A test
// target that includes this defines QELV_PEERS_DIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/RasterCheck.h"

namespace qelv::test {

// QELV_PEERS in the environment, else the folder the build was configured with.
inline std::string peersDir() {
    const char* configured = std::getenv("QELV_PEERS");
    return configured != nullptr ? configured : QELV_PEERS_DIR;
}

inline bool haveResvg() {
    return std::filesystem::exists(peersDir() + "/node_modules/@resvg/resvg-js") && haveTool("node");
}

// At the pictures' own size (72 dpi), anti-aliased as a viewer draws.
inline constexpr const char* kGhostscript = "gs -q -dSAFER -dBATCH -dNOPAUSE -dUseFastColor -sDEVICE=png16m -r72 "
                                            "-dEPSCrop -dGraphicsAlphaBits=4 -dTextAlphaBits=4 ";

// The SVG file drawn width x height pixels; antialiased false: resvg's crisp edges.
inline bool renderResvg(const std::string& file, int width, int height, bool magenta, bool antialiased, Raster& picture) {
    const std::string prefix = file + ".resvg";
    if (!run("node " + peersDir() + "/render.mjs " + file + " " + std::to_string(width) + " " + std::to_string(height) +
             " " + prefix))
        return false;
    return loadRgba(prefix + (magenta ? ".magenta" : ".white") + (antialiased ? "" : "_noaa") + ".rgba", width, height,
                    picture);
}

inline bool renderRsvg(const std::string& file, bool magenta, Raster& picture) {
    const std::string png = file + (magenta ? ".rsvg.m.png" : ".rsvg.w.png");
    return run(std::string("rsvg-convert -b '") + (magenta ? "#ff00ff" : "#ffffff") + "' -o " + png + " " + file) &&
           loadRaster(png, picture);
}

// An EPS or PostScript file; on magenta the page is painted before the file's own
// painting starts.
inline bool renderGhostscript(const std::string& file, bool magenta, Raster& picture) {
    const std::string png = file + (magenta ? ".gs.m.png" : ".gs.w.png");
    const std::string background =
        magenta ? "-c '<</BeginPage {1 0 1 setrgbcolor clippath fill 0 setgray}>> setpagedevice' -f " : "";
    return run(kGhostscript + std::string("-sOutputFile=") + png + " " + background + file) && loadRaster(png, picture);
}

// A PDF on white, or laid by qpdf on magentaPage (a magenta page of the same size; empty:
// on white), rendered by pdftoppm or, ghostscript true, by Ghostscript as above.
inline bool renderPdf(const std::string& file, const std::string& magentaPage, bool ghostscript, Raster& picture) {
    std::string input = file;
    if (!magentaPage.empty()) {
        input = file + ".on-magenta.pdf";
        if (!run("qpdf " + file + " --underlay " + magentaPage + " -- " + input)) return false;
    }
    const std::string prefix = input + (ghostscript ? ".gs" : ".pdftoppm");
    const std::string command = ghostscript ? kGhostscript + std::string("-sOutputFile=") + prefix + ".png " + input
                                            : "pdftoppm -r 72 -singlefile -png " + input + " " + prefix;
    return run(command) && loadRaster(prefix + ".png", picture);
}

}  // namespace qelv::test
