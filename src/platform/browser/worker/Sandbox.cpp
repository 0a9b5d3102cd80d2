#include "platform/browser/worker/Sandbox.h"

#include <fontconfig/fontconfig.h>
#include <seccomp.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>

namespace platform::Sandbox {

namespace {

bool filter()
{
    scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
    if (!context)
        return false;
    // Refused with an error rather than killed: a library that tries its luck
    // (a resolver, a cache daemon) goes on without.
    const int refused[] = {SCMP_SYS(socket),  SCMP_SYS(socketpair), SCMP_SYS(connect), SCMP_SYS(execve),
                           SCMP_SYS(execveat), SCMP_SYS(ptrace),     SCMP_SYS(process_vm_writev),
                           SCMP_SYS(process_vm_readv)};
    bool ok = true;
    for (const int call : refused)
        ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(EACCES), call, 0) == 0;
    // Setting the filter needs no_new_privs for a process without privileges;
    // libseccomp sets it.
    ok = ok && seccomp_load(context) == 0;
    seccomp_release(context);
    return ok;
}

std::string environment(const char *name, const std::string &otherwise)
{
    const char *value = std::getenv(name);
    return value && *value ? std::string(value) : otherwise;
}

void addAll(std::vector<std::string> &paths, FcStrList *list)
{
    if (!list)
        return;
    while (FcChar8 *path = FcStrListNext(list))
        paths.emplace_back(reinterpret_cast<const char *>(path));
    FcStrListDone(list);
}

} // namespace

std::vector<std::string> DrawingPaths()
{
    std::vector<std::string> paths = {
        // Libraries (a library or a converter loaded late), and locale data.
        "/usr/lib", "/usr/lib64", "/usr/local/lib", "/lib", "/lib64", "/etc/ld.so.cache", "/usr/share/locale",
        "/usr/share/i18n", "/etc/locale.alias",
        // Fonts, fontconfig's configuration and its caches.
        "/usr/share/fonts", "/usr/local/share/fonts", "/etc/fonts", "/var/cache/fontconfig",
        // Poppler's encodings and character maps (poppler-data).
        "/usr/share/poppler"};
    const std::string home = environment("HOME", {});
    const std::string dataDirs = environment("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    for (std::size_t from = 0; from <= dataDirs.size();) {
        const std::size_t to = std::min(dataDirs.find(':', from), dataDirs.size());
        if (to > from)
            paths.push_back(dataDirs.substr(from, to - from) + "/fonts");
        from = to + 1;
    }
    if (!home.empty()) {
        paths.push_back(home + "/.fonts");
        paths.push_back(home + "/.fonts.conf");
        paths.push_back(home + "/.fonts.conf.d");
        paths.push_back(home + "/.fontconfig");
        paths.push_back(environment("XDG_DATA_HOME", home + "/.local/share") + "/fonts");
        paths.push_back(environment("XDG_CONFIG_HOME", home + "/.config") + "/fontconfig");
        paths.push_back(environment("XDG_CACHE_HOME", home + "/.cache") + "/fontconfig");
    }
    // Wherever the configuration puts more fonts or caches.
    if (FcConfig *config = FcConfigGetCurrent()) {
        addAll(paths, FcConfigGetFontDirs(config));
        addAll(paths, FcConfigGetCacheDirs(config));
        addAll(paths, FcConfigGetConfigDirs(config));
        addAll(paths, FcConfigGetConfigFiles(config));
    }
#ifdef KALU_SANITIZE
    // The sanitizers read the process's own maps and resident size there as
    // they go (the latter for their limit on it).
    paths.push_back("/proc/self");
#endif
    return paths;
}

Confinement Enter()
{
    Confinement confinement;
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // A network namespace of its own: nothing there is reachable, not even the
    // host's abstract sockets. A process without privileges needs a user
    // namespace for it.
    confinement.ownNetwork = unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
    confinement.filtered = filter();
    return confinement;
}

} // namespace platform::Sandbox
