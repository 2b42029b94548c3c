// qelv_pool: worker threads that conversions share.
#include <memory>
#include <new>
#include <system_error>

#include "qelv/converter/ConverterObjects.h"
#include "qelv/core/Parallel.h"

extern "C" {

// Wraps a shared set of worker threads in a caller-owned handle: 0 threads means one per
// processor, while a count out of range or a failed start yields null.
QELV_CONVERTER_API qelv_pool* qelv_pool_new(int threads) {
    if (threads < 0 || threads > QELV_MAX_THREADS) return nullptr;
    const int workers = threads > 0 ? threads : static_cast<int>(qelv::processorCount());
    try {
        auto pool = std::make_unique<qelv_pool>();
        pool->workers = std::make_shared<qelv::WorkerPool>(workers);
        return pool.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::system_error&) {
        return nullptr;  // not one thread could be started
    }
}

// Drops only the handle's hold: settings, converters and results sharing the workers keep them
// running until the last hold goes.
QELV_CONVERTER_API void qelv_pool_free(qelv_pool* pool) { delete pool; }

}  // extern "C"
