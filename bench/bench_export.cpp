// Export benchmark: outline assembly and the three writers over a synthetic picture of
// N x N square cells whose shared edges are two-piece curves (every edge walked once
// forwards and once backwards). Prints milliseconds per 10,000 surfaces, megabytes per
// second and the file sizes.
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qelv/contours/Surface.h"
#include "qelv/export/EPSWriter.h"
#include "qelv/export/PSWriter.h"
#include "qelv/export/SVGWriter.h"
#include "qelv/export/OutlineAssembly.h"
#include "qelv/export/SurfaceOutline.h"
#include "qelv/fitting/VectorImage.h"

namespace {

using qelv::BezierSegment;
using qelv::FittedContour;
using qelv::FloatPoint;

constexpr float kCell = 10.0f;  // pixels per cell side

// From a to b in two cubic pieces bulging 1.5 pixels sideways.
FittedContour wavyEdge(FloatPoint a, FloatPoint b) {
    const float dx = (b.x - a.x) / 6.0f, dy = (b.y - a.y) / 6.0f;
    const float nx = -dy * 0.9f, ny = dx * 0.9f;  // 1.5 px normal for a 10 px edge
    const FloatPoint m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    FittedContour contour;
    BezierSegment s;
    s.p0 = a;
    s.p1 = {a.x + dx + nx, a.y + dy + ny};
    s.p2 = {m.x - dx + nx, m.y - dy + ny};
    s.p3 = m;
    contour.segments.push_back(s);
    s.p0 = m;
    s.p1 = {m.x + dx - nx, m.y + dy - ny};
    s.p2 = {b.x - dx - nx, b.y - dy - ny};
    s.p3 = b;
    contour.segments.push_back(s);
    return contour;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    for (const int n : {50, 200}) {
        // Horizontal edges H(i, j) for rows i = 0..n, then vertical edges V(i, j) for
        // columns j = 0..n; positions are 1-based.
        std::vector<FittedContour> fitted;
        auto h = [n](int i, int j) { return static_cast<std::uint32_t>(i * n + j + 1); };
        auto v = [n](int i, int j) { return static_cast<std::uint32_t>((n + 1) * n + i * (n + 1) + j + 1); };
        for (int i = 0; i <= n; ++i)
            for (int j = 0; j < n; ++j) fitted.push_back(wavyEdge({j * kCell, i * kCell}, {(j + 1) * kCell, i * kCell}));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j <= n; ++j) fitted.push_back(wavyEdge({j * kCell, i * kCell}, {j * kCell, (i + 1) * kCell}));
        std::vector<std::unique_ptr<qelv::Surface>> surfaces;
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                // Clockwise with y downward: top, right, bottom reversed, left reversed.
                auto surface = std::make_unique<qelv::Surface>(static_cast<std::uint32_t>((i * 37 + j * 91) & 0xffffff));
                surface->addContour(h(i, j), 1);
                surface->addContour(v(i, j + 1), 1);
                surface->addContour(h(i + 1, j), 0);
                surface->addContour(v(i, j), 0);
                surfaces.push_back(std::move(surface));
            }
        }
        qelv::VectorImage image(surfaces, nullptr, static_cast<std::int32_t>(n * kCell), static_cast<std::int32_t>(n * kCell));
        image.setFittedContours(std::move(fitted));
        const double per10k = 10000.0 / static_cast<double>(surfaces.size());

        auto start = std::chrono::steady_clock::now();
        std::size_t segments = 0;
        for (std::int32_t i = 0; i < image.surfaceCount(); ++i) segments += qelv::buildOutline(image, i)->segmentCount();
        std::printf("%dx%d cells (%zu surfaces, %zu outline segments): buildOutline %.2f ms per 10k surfaces\n", n, n,
                    surfaces.size(), segments, millisecondsSince(start) * per10k);

        struct Writer {
            const char* name;
            bool (*write)(const qelv::VectorImage&, std::ostream&, const char*, const qelv::WriterOptions&);
            bool (*writeFile)(const qelv::VectorImage&, const char*, const qelv::WriterOptions&);
        };
        const Writer writers[] = {{"SVG", &qelv::SVGWriter::write, &qelv::SVGWriter::writeFile},
                                  {"EPS", &qelv::EPSWriter::write, &qelv::EPSWriter::writeFile},
                                  {"PS", &qelv::PSWriter::write, &qelv::PSWriter::writeFile}};
        for (const Writer& w : writers) {
            std::ostringstream out;
            start = std::chrono::steady_clock::now();
            w.write(image, out, "bench", qelv::WriterOptions::classic());
            const double memoryMs = millisecondsSince(start);
            const std::string path = std::string("/tmp/qelv-bench-export.") + w.name;
            start = std::chrono::steady_clock::now();
            const bool written = w.writeFile(image, path.c_str(), qelv::WriterOptions::classic());
            const double fileMs = millisecondsSince(start);
            const double megabytes = static_cast<double>(out.str().size()) / 1e6;
            std::printf("  %-3s %7.2f MB  to memory %7.2f ms per 10k surfaces (%6.1f MB/s)  to file %7.2f ms per 10k%s\n",
                        w.name, megabytes, memoryMs * per10k, megabytes / (memoryMs / 1000.0), fileMs * per10k,
                        written ? "" : " (file failed)");
            std::remove(path.c_str());
        }
    }
    return 0;
}
