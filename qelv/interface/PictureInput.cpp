// QELV_Open and QELV_Import: the picture a conversion starts from.
#include "qelv.h"

#include "qelv/image/Image.h"
#include "qelv/interface/AllocationGuard.h"
#include "qelv/interface/ConversionState.h"

using qelv::conversionState;
using qelv::logMessagef;

extern "C" {

QELV_API int QELV_CALL QELV_Open(const char* path) {
    qelv::TraceBracket guard("QELV_Open");
    auto& state = conversionState();
    state.setStatus(qelv::kStatusOpened);
    const std::int32_t result = qelv::withoutAllocationFailure(
        [&] {
            if (state.image) qelv::deleteLogged(state.image, "delete previous Image");
            state.image = std::make_unique<qelv::Image>();
            logMessagef("Info", "opening %s", path != nullptr ? path : "");
            const std::int32_t loaded = state.image->load(path);
            state.width = state.image->getWidth();
            state.height = state.image->getHeight();
            if (loaded < 0) {
                for (const std::string& message : state.image->decoderMessages())
                    logMessagef("Info", "decoder: %s", message.c_str());
                logMessagef("Info", "cannot open %s: %s", path != nullptr ? path : "", state.image->refusal().c_str());
                state.image.reset();
            }
            return loaded;
        },
        -1, false);
    // A failed open keeps no picture, whatever failed, and the status stays "opened".
    if (result < 0) state.image.reset();
    state.settingsChanged = 1;
    return result;
}

// The first size is the width (pixels per row), the second the height (rows).
QELV_API void QELV_CALL QELV_Import(const unsigned char* pixels, int width, int height) {
    auto& state = conversionState();
    const bool imported = qelv::withoutAllocationFailure(
        [&] {
            if (state.image) qelv::deleteLogged(state.image, "delete previous Image");
            state.image = std::make_unique<qelv::Image>();
            return state.image->import(pixels, height, width);
        },
        false, false);
    if (imported) {
        state.width = width;
        state.height = height;
    } else {
        // A null buffer or sizes that cannot describe a picture keep no picture, so a
        // later run reports the input as missing instead of reading out of bounds.
        logMessagef("Info", "import refused: %d x %d", width, height);
        state.image.reset();
        state.width = state.height = 0;
    }
    state.settingsChanged = 1;
}

}  // extern "C"
