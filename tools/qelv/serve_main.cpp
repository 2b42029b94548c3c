// qelv-serve: the tuning page's server, which `qelv serve` becomes (see main.cpp). A
// program of its own so that only it loads the HTTP library and what that library
// loads (TLS, compression): every other run of the qelv command starts without them.
#include "ServeCommand.h"

int main(int argc, char** argv) { return qelv::cli::runServe(argc, argv); }
