#pragma once
// The environment handed from the `orlix` launcher to the program proper:
// the allocator setting it adds, and how the program puts back what the user
// had, so that processes the program starts see the user's environment.
// Plain C library only: the launcher links nothing else.

#include <cstdlib>
#include <cstring>
#include <string>

namespace launchenv {

inline constexpr const char* kProgramName = "orlix-main";
inline constexpr const char* kTunablesVar = "GLIBC_TUNABLES";
// what GLIBC_TUNABLES was before the launcher changed it: "unset", or "set:"
// followed by the old value
inline constexpr const char* kSavedVar = "ORLIX_SAVED_GLIBC_TUNABLES";
inline constexpr const char* kHugePages = "glibc.malloc.hugetlb=1";

// The tunables with huge pages asked for, unless the user chose a
// huge-page setting of their own.
inline std::string withHugePages(const char* current) {
    if (!current || !*current) return kHugePages;
    const std::string cur(current);
    if (cur.find("glibc.malloc.hugetlb=") != std::string::npos) return cur;
    return cur + ":" + kHugePages;
}

inline std::string savedValue(const char* old) {
    return old ? std::string("set:") + old : std::string("unset");
}

// Called first thing by the program: undoes the launcher's change.
inline void restoreEnvironment() {
    const char* saved = std::getenv(kSavedVar);
    if (!saved) return;
    if (std::strncmp(saved, "set:", 4) == 0)
        ::setenv(kTunablesVar, saved + 4, 1);
    else
        ::unsetenv(kTunablesVar);
    ::unsetenv(kSavedVar);
}

} // namespace launchenv
