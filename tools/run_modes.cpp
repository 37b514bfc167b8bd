#include "run_modes.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace {

FetchResult unavailable(std::string why)
{
    return FetchResult{FetchResult::Kind::unavailable, "--run and --server are not available: " + std::move(why), 0, {}};
}

#if QUORLEN_TABLE_RUN_MODES
// The module next to the program (the build tree), else in the library directory of the
// installation. Found by path, not searched, so no other copy is taken by mistake.
std::string modulePath(const std::string &module)
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return module;
    const std::string program(self, static_cast<std::size_t>(length));
    const std::string directory = program.substr(0, program.rfind('/') + 1);
    const std::string beside = directory + module;
    if (::access(beside.c_str(), F_OK) == 0)
        return beside;
    return directory + QUORLEN_TABLE_MODULE_FROM_BIN "/" + module;
}
#endif

} // namespace

FetchResult fetchOutput(const FetchRequest &request)
{
#if QUORLEN_TABLE_RUN_MODES
    // Bound at once, so that a broken installation fails here rather than in the middle of a run.
    // Never closed: Qt cannot be unloaded.
    // A local run loads only the local runner; a remote one the SSH and credential-store code too.
    const std::string name = request.remote ? QUORLEN_TABLE_SERVER_MODULE : QUORLEN_TABLE_MODULE;
    void *module = ::dlopen(modulePath(name).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        return unavailable(::dlerror());
    using Entry = void (*)(const FetchRequest *, FetchResult *);
    const auto entry = reinterpret_cast<Entry>(::dlsym(module, "quorlen_table_fetch"));
    if (!entry)
        return unavailable(::dlerror());
    FetchResult result;
    entry(&request, &result);
    return result;
#else
    (void)request;
    return unavailable("this build has no Qt (parsing only)");
#endif
}
