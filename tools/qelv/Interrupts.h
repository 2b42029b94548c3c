// Ctrl-C and SIGTERM: the handler only counts and wakes the progress thread, which
// asks the library to cancel; a second signal ends the process at once, and so does a
// timer when the cancellation has not ended the command 800 ms after the first (a
// decoder that waits on a slow file or a huge picture cannot be cancelled).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qelv::cli {

// Installs the handlers for SIGINT and SIGTERM and creates the wake-up pipe.
// Returns false when the pipe cannot be created.
bool installInterruptHandlers();

// True once a SIGINT or SIGTERM has arrived.
bool interrupted();

// Waits up to timeoutMs for a signal or for wakeWaiter(); returns early on either.
void waitForWakeUp(int timeoutMs);

// Ends a waitForWakeUp early (called by the thread that stops the progress thread).
void wakeWaiter();

// Makes count slots in which converting threads name their staging files, one slot per
// thread; call once, before the threads start.
void reserveRemovalSlots(std::size_t count);

// The staging files of one converting thread that an exit from the signal handler
// removes first (replaces the slot's earlier list; empty: none).
void setFilesToRemoveOnExit(std::size_t slot, const std::vector<std::string>& paths);

// The exit status of an interrupted run.
constexpr int kInterruptedExitStatus = 130;

}  // namespace qelv::cli
