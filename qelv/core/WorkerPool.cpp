#include "qelv/core/WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace qelv {

namespace {

thread_local WorkerPool* tCurrentPool = nullptr;

}  // namespace

WorkerPool* currentPool() { return tCurrentPool; }

PoolScope::PoolScope(WorkerPool* pool) : previous_(tCurrentPool) { tCurrentPool = pool; }

PoolScope::~PoolScope() { tCurrentPool = previous_; }

WorkerPool::WorkerPool(std::int32_t threads) {
    const std::int32_t wanted = std::max<std::int32_t>(threads, 1);
    try {
        for (std::int32_t k = 0; k < wanted; ++k) workers_.emplace_back([this] { serve(); });
    } catch (const std::system_error&) {
        // Fewer workers than asked for: the callers take the parts left over.
        if (workers_.empty()) throw;
    }
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void WorkerPool::run(std::int32_t parts, Part part, void* context) {
    if (parts <= 0) return;
    if (parts == 1) {
        part(context, 0);
        return;
    }
    Task task(part, context, parts);
    {
        const std::lock_guard hold(lock_);
        queue_.push_back(&task);
    }
    if (parts == 2)
        wake_.notify_one();
    else
        wake_.notify_all();
    part(context, 0);
    std::unique_lock hold(lock_);
    // Whoever takes the last part takes the task out of the queue (a worker takes its
    // parts from the front, so there it is the front).
    while (task.next < task.parts) {
        const std::int32_t k = task.next++;
        if (task.next == task.parts) withdraw(task);
        hold.unlock();
        part(context, k);
        hold.lock();
    }
    // A worker signals under the lock, so the task outlives its last use by any worker.
    task.finished.wait(hold, [&task] { return task.active == 0; });
}

void WorkerPool::withdraw(Task& task) {
    const auto found = std::find(queue_.begin(), queue_.end(), &task);
    if (found != queue_.end()) queue_.erase(found);
}

void WorkerPool::serve() {
    // Parts that cut their own work into parts hand them to this pool as well.
    const PoolScope scope(this);
    std::unique_lock hold(lock_);
    for (;;) {
        wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, with nothing left to take
        Task& task = *queue_.front();
        const std::int32_t k = task.next++;
        if (task.next == task.parts) queue_.pop_front();
        ++task.active;
        hold.unlock();
        task.part(task.context, k);
        hold.lock();
        if (--task.active == 0) task.finished.notify_all();
    }
}

}  // namespace qelv
