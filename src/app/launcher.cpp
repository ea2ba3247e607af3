// The `orlix` command: starts the program (orlix-main beside it) with the C
// library's allocator asked to back large blocks with huge pages.
//
// A plot of millions of points goes through several arrays of tens of
// megabytes; filling fresh memory page by page costs a fault per 4 KiB,
// which on virtual machines is a good part of a whole export run. The
// allocator only reads its tunables when a process starts, so they are set
// here and the program proper is started in this process's place (same
// process id, arguments and descriptors). The program takes the variable
// out of its environment again (see launchenv.h), so nothing it starts
// inherits the setting. The launcher uses nothing but the C library so
// that it costs about a millisecond.

#include "app/launchenv.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The folder of this executable; without /proc, the folder the command was
// named in.
std::string ownDirectory(const char* argv0) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    const std::string path = n > 0 ? std::string(buf, std::size_t(n))
                                   : std::string(argv0 ? argv0 : "");
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

int main(int argc, char** argv) {
    const std::string dir = ownDirectory(argc > 0 ? argv[0] : nullptr);
    if (dir.empty()) {
        std::fprintf(stderr, "orlix: cannot find the program's folder\n");
        return 127;
    }
    const std::string program = dir + "/" + launchenv::kProgramName;

    const char* old = std::getenv(launchenv::kTunablesVar);
    const std::string tunables = launchenv::withHugePages(old);
    if (tunables != (old ? old : "")) {
        // remember what was there, so the program can put it back
        ::setenv(launchenv::kSavedVar, launchenv::savedValue(old).c_str(), 1);
        ::setenv(launchenv::kTunablesVar, tunables.c_str(), 1);
    }
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "orlix: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
