#include "Batch.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "Interrupts.h"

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

    std::atomic<std::size_t> nextJob{0};
    std::atomic<bool> anyFailed{false};
    std::atomic<bool> anyCancelled{false};
    std::atomic<std::size_t> reported{0};
    auto work = [&](std::size_t slot) {
        const std::unique_ptr<Converter> converter = makeConverter(slot);
        for (;;) {
            const std::size_t index = nextJob.fetch_add(1);
            if (index >= jobs.size() || interrupted()) return;
            monitor.started(index);
            PictureReport report = converter->convert(jobs[index], watches[index]);
            monitor.finished(index, report.outcome);
            if (report.outcome == Outcome::Failed) anyFailed = true;
            if (report.outcome == Outcome::Cancelled) anyCancelled = true;
            reported.fetch_add(1);
            printer.deliver(index, std::move(report));
        }
    };

    const std::size_t count = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), 1, std::max<std::size_t>(jobs.size(), 1));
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
