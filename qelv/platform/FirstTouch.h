// The first touch of a conversion's large buffers, shared among its threads.
//
// The first write to fresh memory makes the system find, clear and map a page; on a
// virtual machine that costs more than the writes themselves (35 MB of labels: 25 ms on
// one thread with 4 KiB pages, up to 140 ms with 2 MiB ones, measured on the 15-core
// build machine), and it is work that runs side by side on several threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace qelv::platform {

// Pieces of this size are each touched by one thread: one large page, never split.
inline constexpr std::size_t kTouchPiece = std::size_t{2} << 20;

// Threads worth sharing the first touch of `bytes`: `requested` when positive, else one
// per two pieces up to every core; never more than one per piece, so a buffer under
// 4 MiB (under 2 MiB when asked for threads) stays on the calling thread.
std::int32_t touchThreads(std::int32_t requested, std::size_t bytes);

// Writes zeros over `bytes` at `data` on `threads` threads, the calling thread one of
// them, each zeroing whole pieces. With one thread this is a plain fill on the calling
// thread. A raised cancel flag (read between blocks of a MiB) stops it: false, and the
// buffer is then partly zeroed.
bool zeroInParallel(void* data, std::size_t bytes, std::int32_t threads, const std::atomic<std::uint8_t>* cancel);

// Has the system map fresh buffers for writing on helper threads while the caller goes
// on and writes them: the contents are not touched, so the caller need not wait for it,
// and a page the caller reaches first is simply skipped. The pieces are taken from the
// front, the way a decoder fills its rows. The destructor stops the helpers after the
// pieces they hold and waits for them; the buffers must live until then. Where the
// system cannot map pages without writing them, with threads < 2, or on a thread whose
// stages share a worker pool with other conversions, nothing happens and the caller's
// writes fault as usual.
class BackgroundPrefault {
public:
    BackgroundPrefault() = default;
    ~BackgroundPrefault();
    BackgroundPrefault(const BackgroundPrefault&) = delete;
    BackgroundPrefault& operator=(const BackgroundPrefault&) = delete;

    // Adds a buffer to map (before start).
    void add(void* data, std::size_t bytes);
    // Starts threads - 1 helpers (the caller counts as one of the threads).
    void start(std::int32_t threads);
    // Helpers started (fewer than asked for when no more threads could be had).
    std::int32_t helpers() const { return static_cast<std::int32_t>(helpers_.size()); }
    // Waits until the helpers have mapped every piece.
    void finish();

private:
    struct Range {
        std::uintptr_t first;
        std::uintptr_t end;
    };
    void help();

    std::vector<Range> ranges_;
    std::size_t pieces_ = 0;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::thread> helpers_;
};

}  // namespace qelv::platform
