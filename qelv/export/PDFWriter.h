// Writes a VectorImage as a one-page PDF: filled paths in RGB, the page the size of
// the picture, the paths in a zlib-compressed content stream.
#pragma once

#include <cstdint>
#include <ostream>

#include "qelv/export/WriterOptions.h"

namespace qelv {

class VectorImage;

class PDFWriter {
public:
    // Formats the whole document into out (a binary stream: the cross-reference table
    // counts bytes). Coordinates always follow the grid rule, PDF having no
    // exponent notation; options.seams chooses the layout. False when compression or
    // the stream failed.
    static bool write(const VectorImage& image, std::ostream& out, const char* path, const WriterOptions& options);
    // Writes the document to the file path (replacing it); false when the file could not
    // be created or completely written (no file is left behind then).
    static bool writeFile(const VectorImage& image, const char* path, const WriterOptions& options);
};

}  // namespace qelv
