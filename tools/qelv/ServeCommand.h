// `qelv serve [--port N] [PICTURE...]`: the live tuning page on 127.0.0.1.
#pragma once

#include <cstring>

namespace qelv::cli {

// True when the arguments ask for the tuning page (the first one is "serve").
inline bool isServeCommand(int argc, const char* const* argv) {
    return argc > 1 && argv[1][0] == 's' && std::strcmp(argv[1], "serve") == 0;
}

// Runs the server until Ctrl-C or SIGTERM; returns the exit status. Linked into the
// qelv-serve program only (it needs the HTTP library).
int runServe(int argc, const char* const* argv);

// The qelv command's way to the server: replaces the process with the qelv-serve
// program beside libqelv, the arguments unchanged. Returns only when that fails, with
// the exit status after saying why.
int execServe(int argc, char** argv);

}  // namespace qelv::cli
