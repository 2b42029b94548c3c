// Runs the parts of one stage's work on several threads and waits for all of them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace qelv {

// The thread count a stage uses: requested when positive, else one thread per `perThread`
// units of work up to every core (a small picture stays on the calling thread, where
// starting threads costs more than it saves). Never more than `units`, never below 1.
inline std::int32_t stageThreads(std::int32_t requested, std::int64_t units, std::int64_t perThread) {
    std::int64_t threads = requested;
    if (threads <= 0) {
        threads = std::max(1u, std::thread::hardware_concurrency());
        threads = std::min<std::int64_t>(threads, std::max<std::int64_t>(1, units / std::max<std::int64_t>(perThread, 1)));
    }
    return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min(threads, std::max<std::int64_t>(units, 1))));
}

// Calls part(k) once for every k in 0..parts-1: parts 1.. on helper threads, part 0 on
// the calling thread. When no more threads can be had, the calling thread runs the
// parts left over itself. Returns when every part has returned; the parts must not throw.
template <typename Part>
void runParts(std::int32_t parts, Part&& part) {
    std::vector<std::thread> helpers;
    std::int32_t started = 1;
    try {
        for (; started < parts; ++started) helpers.emplace_back([&part, started] { part(started); });
    } catch (const std::system_error&) {
        // Out of threads: the ones running and this one share the rest.
    }
    if (parts > 0) part(0);
    for (std::int32_t k = started; k < parts; ++k) part(k);
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace qelv
