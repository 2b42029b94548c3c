// Runs the parts of one stage's work on several threads and waits for all of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "qelv/core/WorkerPool.h"

namespace qelv {

// The processors online, asked once per process: hardware_concurrency reads a system
// file (/sys/devices/system/cpu/online) at every call, and each conversion asks in
// several stages.
inline unsigned processorCount() {
    static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
    return count;
}

// The thread count a stage uses: requested when positive, else one thread per `perThread`
// units of work up to every core (a small picture stays on the calling thread, where
// starting threads costs more than it saves). Never more than `units`, never below 1.
inline std::int32_t stageThreads(std::int32_t requested, std::int64_t units, std::int64_t perThread) {
    std::int64_t threads = requested;
    if (threads <= 0) {
        threads = processorCount();
        threads = std::min<std::int64_t>(threads, std::max<std::int64_t>(1, units / std::max<std::int64_t>(perThread, 1)));
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min(threads, std::max<std::int64_t>(units, 1))));
}

// Calls part(k) once for every k in 0..parts-1: parts 1.. on helper threads, part 0 on
// the calling thread. The helpers are the workers of the calling thread's pool where it
// has one, else threads started for the call. When no more threads can be had, the
// calling thread runs the parts left over itself. Returns when every part has returned;
// then the first exception a part threw (out of memory, say) is thrown again on the
// calling thread.
template <typename Part>
void runParts(std::int32_t parts, Part&& part) {
    std::exception_ptr failure;
    std::mutex failureLock;
    auto guarded = [&](std::int32_t k) {
        try {
            part(k);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    if (WorkerPool* pool = currentPool(); pool != nullptr && parts > 1) {
        pool->run(
            parts, [](void* context, std::int32_t k) { (*static_cast<decltype(&guarded)>(context))(k); }, &guarded);
        if (failure) std::rethrow_exception(failure);
        return;
    }
    std::vector<std::thread> helpers;
    std::int32_t started = 1;
    try {
        for (; started < parts; ++started) helpers.emplace_back([&guarded, started] { guarded(started); });
    } catch (const std::system_error&) {
        // Out of threads: the ones running and this one share the rest.
    }
    if (parts > 0) guarded(0);
    for (std::int32_t k = started; k < parts; ++k) guarded(k);
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace qelv
