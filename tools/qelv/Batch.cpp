#include "Batch.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "BatchQueue.h"
#include "Interrupts.h"
#include "PictureSize.h"

namespace qelv::cli {
namespace {

// Holds finished reports until every earlier picture has been printed.
class OrderedPrinter {
public:
    OrderedPrinter(std::size_t count, BatchMonitor& monitor, const ReportPrinter& print)
        : reports_(count), monitor_(monitor), print_(print) {}

    void deliver(std::size_t index, PictureReport report) {
        const std::lock_guard lock(mutex_);
        reports_[index] = std::move(report);
        while (next_ < reports_.size() && reports_[next_]) printNextLocked();
    }

    // After the last thread ended: what is left, skipping pictures that never started.
    void flush() {
        const std::lock_guard lock(mutex_);
        for (; next_ < reports_.size();) {
            if (reports_[next_])
                printNextLocked();
            else
                ++next_;
        }
    }

private:
    void printNextLocked() {
        const PictureReport& report = *reports_[next_];
        monitor_.print([&] { print_(report); });
        reports_[next_].reset();  // a batch of thousands keeps only what waits
        ++next_;
    }

    std::mutex mutex_;
    std::vector<std::optional<PictureReport>> reports_;
    std::size_t next_ = 0;
    BatchMonitor& monitor_;
    const ReportPrinter& print_;
};

// How far ahead of the first waiting picture the threads look for the largest, per thread:
// the batch's last pictures are taken largest first, and a report waits behind at most
// this many times the thread count of later pictures.
constexpr std::size_t kLookAheadPerThread = 4;

// The bytes a header is looked for in: a JPEG's size comes after its metadata segments.
constexpr std::size_t kHeaderBytes = 64 * 1024;

// The work a picture will take, in about pixels: the pixels its header announces plus its
// file's bytes, since decompressing costs by the byte (a photo's PNG holds about one byte
// per pixel, a flat drawing's a few hundredths). Only the bytes when the command does not
// read the format's header; 0 for a file that cannot be read, which fails at once.
// Standard input goes first: its size is unknown and whoever writes it is waiting.
std::uint64_t estimatedWork(const Job& job) {
    if (job.fromStandardInput()) return std::numeric_limits<std::uint64_t>::max();
    // Without blocking: a FIFO given as input is refused by the conversion, never waited on here.
    const int file = ::open(job.input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return 0;
    struct stat status {};
    std::uint64_t work = 0;
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
        work = static_cast<std::uint64_t>(status.st_size);
        std::vector<std::uint8_t> head(kHeaderBytes);
        const ssize_t got = ::pread(file, head.data(), head.size(), 0);
        if (got > 0) {
            if (const std::optional<AnnouncedSize> size = announcedSize(head.data(), static_cast<std::size_t>(got)))
                work += static_cast<std::uint64_t>(size->width) * static_cast<std::uint64_t>(size->height);
        }
    }
    ::close(file);
    return work;
}

}  // namespace

int availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

BatchOutcome runBatch(const std::vector<Job>& jobs, int threads, ProgressDisplay display, const ConverterFactory& makeConverter,
                      const ReportPrinter& printReport) {
    std::deque<PictureWatch> watches(jobs.size());
    std::vector<std::string> labels;
    for (const Job& job : jobs) labels.push_back(std::filesystem::path(job.input).filename().string());
    BatchMonitor monitor(display, std::move(labels), watches);
    OrderedPrinter printer(jobs.size(), monitor, printReport);

    const std::size_t count = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, std::max<std::size_t>(jobs.size(), 1));
    // One thread converts in input order: the order changes nothing then but when the
    // reports come.
    BatchQueue queue(jobs.size(), count == 1 ? 1 : kLookAheadPerThread * count,
                     [&jobs](std::size_t index) { return estimatedWork(jobs[index]); });
    std::atomic<bool> anyFailed{false};
    std::atomic<bool> anyCancelled{false};
    std::atomic<std::size_t> reported{0};
    auto work = [&](std::size_t slot) {
        const std::unique_ptr<Converter> converter = makeConverter(slot);
        for (;;) {
            if (interrupted()) return;
            const std::optional<std::size_t> next = queue.take();
            if (!next) return;
            const std::size_t index = *next;
            monitor.started(index);
            PictureReport report = converter->convert(jobs[index], watches[index]);
            monitor.finished(index, report.outcome);
            if (report.outcome == Outcome::Failed) anyFailed = true;
            if (report.outcome == Outcome::Cancelled) anyCancelled = true;
            reported.fetch_add(1);
            printer.deliver(index, std::move(report));
        }
    };

    reserveRemovalSlots(count);
    if (count == 1) {
        work(0);  // one picture at a time on this thread, as a classic client does
    } else {
        std::vector<std::jthread> workers;
        for (std::size_t slot = 0; slot < count; ++slot) workers.emplace_back(work, slot);
    }
    printer.flush();
    monitor.stop();
    return {anyFailed.load(), anyCancelled.load() || (interrupted() && reported.load() < jobs.size())};
}

}  // namespace qelv::cli
