// Writes a VectorImage as an SVG document: one filled path per surface.
#pragma once

#include <cstdint>
#include <ostream>

#include "qelv/export/WriterOptions.h"

namespace qelv {

class VectorImage;

class SVGWriter {
public:
    // Formats the whole document into out; path is not used by SVG and only keeps the
    // writers alike. True when every write reached the stream.
    static bool write(const VectorImage& image, std::ostream& out, const char* path, const WriterOptions& options);
    // The same bytes with the paths formatted on formatThreads threads (0: as many as
    // pay, which is one for pictures of a few thousand surfaces and fewer).
    static bool write(const VectorImage& image, std::ostream& out, const WriterOptions& options,
                      std::int32_t formatThreads);
    // Writes the document to the file path (replacing it); false when the file could not
    // be created or completely written (no file is left behind then).
    static bool writeFile(const VectorImage& image, const char* path, const WriterOptions& options);
};

}  // namespace qelv
