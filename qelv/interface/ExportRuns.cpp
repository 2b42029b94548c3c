// The three exports: check that a complete conversion exists, run a writer for this
// call, and turn a file that cannot be written into status -5.
#include "qelv.h"

#include "qelv/export/EPSWriter.h"
#include "qelv/export/PSWriter.h"
#include "qelv/export/SVGWriter.h"
#include "qelv/fitting/VectorImage.h"
#include "qelv/interface/AllocationGuard.h"
#include "qelv/interface/ConversionState.h"
#include "qelv/interface/Runs.h"

namespace qelv {

std::int32_t runExport(ConversionState& state, const char* path, FileWriter writeFile) {
    // A fitting that was cancelled leaves contours unfitted; such a picture is refused
    // like a missing one instead of being written with holes.
    if (!state.vectorImage || !state.vectorImage->isComplete()) {
        state.setStatus(kStatusInputMissing);
        return kStatusInputMissing;
    }
    // The classic interface keeps the classic files byte for byte.
    if (!writeFile(*state.vectorImage, path, WriterOptions::classic())) {
        logMessagef("Info", "cannot write %s", path != nullptr ? path : "(no path)");
        state.setStatus(kStatusOutputUnwritable);
        return kStatusOutputUnwritable;
    }
    return 0;
}

}  // namespace qelv

extern "C" QELV_API int QELV_CALL QELV_ExportSVG(const char* path) {
    qelv::TraceBracket guard("QELV_ExportSVG");
    return qelv::withoutAllocationFailure(
        [&] { return qelv::runExport(qelv::conversionState(), path, &qelv::SVGWriter::writeFile); }, -1);
}

extern "C" QELV_API int QELV_CALL QELV_ExportEPS(const char* path) {
    qelv::TraceBracket guard("QELV_ExportEPS");
    return qelv::withoutAllocationFailure(
        [&] { return qelv::runExport(qelv::conversionState(), path, &qelv::EPSWriter::writeFile); }, -1);
}

// The PostScript export logs under the EPS export's bracket name, as it always has.
extern "C" QELV_API int QELV_CALL QELV_ExportPS(const char* path) {
    qelv::TraceBracket guard("QELV_ExportEPS");
    return qelv::withoutAllocationFailure(
        [&] { return qelv::runExport(qelv::conversionState(), path, &qelv::PSWriter::writeFile); }, -1);
}
