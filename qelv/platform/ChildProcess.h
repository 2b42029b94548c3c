// A helper program run as a child process (POSIX only): started with posix_spawn, fed
// through its standard input, read from its standard output, each under a deadline,
// killed when it overruns. The decoders of untrusted picture formats run this way, so
// that a crash or a hang ends the child and not the host process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qelv::platform {

using Clock = std::chrono::steady_clock;

// How a child ended.
struct ChildEnding {
    enum Kind { Exited, Signalled, Killed, NotStarted } kind = NotStarted;
    int code = 0;  // exit status, or the signal's number
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills and reaps a child still running.
    ~ChildProcess();

    // Starts program with the arguments (argv[0] is the program itself), its standard
    // input and output connected to this process, its standard error to /dev/null.
    // False when it cannot be started.
    bool start(const std::string& program, const std::vector<std::string>& arguments);

    // Writes all bytes to the child's input before the deadline; false when the child
    // stopped reading (it ended) or the deadline passed.
    bool write(const std::uint8_t* bytes, std::size_t size, Clock::time_point deadline);
    void closeInput();

    enum class ReadResult { Ok, Ended, TimedOut, Cancelled };
    // Reads exactly size bytes of the child's output before the deadline; every 50 ms
    // of waiting it looks at cancel (when given) and gives up once it is set.
    ReadResult read(std::uint8_t* bytes, std::size_t size, Clock::time_point deadline,
                    const std::atomic<std::uint8_t>* cancel = nullptr);

    // Waits for the child to end until the deadline, then kills it.
    ChildEnding finish(Clock::time_point deadline);
    // Kills the child now and reaps it.
    ChildEnding kill();

private:
    int pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// The folder of the file (shared library or program) that holds this code, with a
// trailing separator; empty when it cannot be found.
std::string moduleFolder();

// True when path names a file this process may execute.
bool isExecutable(const std::string& path);

// The largest address space and processor time of the calling process: for the child
// to limit itself. False when the system refuses.
bool limitAddressSpace(std::uint64_t bytes);
bool limitProcessorSeconds(std::uint64_t seconds);

}  // namespace qelv::platform
