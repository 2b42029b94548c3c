// Writes a VectorImage as an Encapsulated PostScript 3.0 file with CMYK colours.
#pragma once

#include <cstdint>
#include <ostream>

#include "qelv/export/WriterOptions.h"

namespace qelv {

class VectorImage;

class EPSWriter {
public:
    // Formats the whole document into out; path goes into the title line. True when
    // every write reached the stream.
    static bool write(const VectorImage& image, std::ostream& out, const char* path, const WriterOptions& options);
    // Writes the document to the file path (replacing it); false when the file could not
    // be created or completely written (no file is left behind then).
    static bool writeFile(const VectorImage& image, const char* path, const WriterOptions& options);
};

}  // namespace qelv
