#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ServeCommand.h"
#include "qelv/converter.h"

namespace qelv::cli {

int execServe(int /*argc*/, char** argv) {
    // qelv-serve lies beside the library, as the decoders' child does: in the build
    // tree's library folder, or the library folder it was installed to.
    Dl_info info{};
    std::string program;
    if (dladdr(reinterpret_cast<void*>(&qelv_converter_new), &info) != 0 && info.dli_fname != nullptr) {
        program = info.dli_fname;
        const std::size_t slash = program.rfind('/');
        program = (slash == std::string::npos ? std::string(".") : program.substr(0, slash)) + "/qelv-serve";
    }
    if (program.empty()) {
        std::fprintf(stderr, "qelv serve: cannot find the folder of libqelv, where qelv-serve lies\n");
        return 1;
    }
    execv(program.c_str(), argv);
    std::fprintf(stderr, "qelv serve: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 1;
}

}  // namespace qelv::cli
