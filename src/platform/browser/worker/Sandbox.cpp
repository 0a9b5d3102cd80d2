#include "platform/browser/worker/Sandbox.h"

#include <seccomp.h>

#include <cerrno>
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

} // namespace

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
