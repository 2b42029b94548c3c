// `qelv serve [--port N] [PICTURE...]`: the live tuning page on 127.0.0.1.
#pragma once

namespace qelv::cli {

// True when the arguments ask for the tuning page (the first one is "serve").
bool isServeCommand(int argc, const char* const* argv);

// Runs the server until Ctrl-C or SIGTERM; returns the exit status.
int runServe(int argc, const char* const* argv);

}  // namespace qelv::cli
