// Worker threads that conversions running side by side share for their stages' parts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace qelv {

// A fixed set of threads that run the parts of stages for any number of callers at once.
// Conversions that share one pool share the processors as their work goes: while some are
// in a one-thread stage, the others' parts get the free workers, and no thread is started
// or ended per stage. Results never depend on which thread runs a part.
class WorkerPool {
public:
    using Part = void (*)(void* context, std::int32_t k);

    // Starts `threads` workers, or as many as can be had; throws std::system_error when
    // not even one can be started.
    explicit WorkerPool(std::int32_t threads);
    // Waits for every worker to end. No call of run() may still be going on.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Calls part(context, k) once for every k in 0..parts-1 and returns when all have
    // returned: part 0 on the calling thread, then whichever parts no worker has taken
    // yet, so that the call finishes even when every worker is busy elsewhere. part must
    // not throw. Parts may themselves call run() (on a worker, the pool is theirs too).
    void run(std::int32_t parts, Part part, void* context);

    std::int32_t threads() const { return static_cast<std::int32_t>(workers_.size()); }

private:
    struct Task {
        Task(Part work, void* with, std::int32_t count) : part(work), context(with), parts(count) {}
        Part part;
        void* context;
        std::int32_t parts;
        std::int32_t next = 1;    // the next part nobody has taken
        std::int32_t active = 0;  // parts running on workers
        std::condition_variable finished;
    };

    void serve();
    void withdraw(Task& task);  // takes a task whose parts are all taken out of the queue

    std::mutex lock_;  // guards everything below and every queued task's counts
    std::condition_variable wake_;
    std::deque<Task*> queue_;  // tasks with parts left to take, oldest first
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// The pool the calling thread's stages hand their parts to; null when they start threads
// of their own (the default).
WorkerPool* currentPool();

// Makes `pool` the calling thread's pool while it lives (null: threads of their own).
class PoolScope {
public:
    explicit PoolScope(WorkerPool* pool);
    ~PoolScope();
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

private:
    WorkerPool* previous_;
};

}  // namespace qelv
