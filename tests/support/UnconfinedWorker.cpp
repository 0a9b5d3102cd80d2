// Runs the real document worker where it cannot set its system-call filter:
// a filter of this wrapper's own refuses seccomp() and prctl(PR_SET_SECCOMP)
// with EPERM, as a kernel without seccomp or a container's policy would, and
// then the worker is run in this process's place.

#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main(int, char **argv)
{
    scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
    if (!context || seccomp_rule_add(context, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(seccomp), 0) != 0
        || seccomp_rule_add(context, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(prctl), 1,
                            SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP))
               != 0
        || seccomp_load(context) != 0) {
        std::fputs("unconfined-worker: cannot set the filter\n", stderr);
        return 2;
    }
    seccomp_release(context);
    execv(KALU_REAL_WORKER, argv);
    std::perror("unconfined-worker: " KALU_REAL_WORKER);
    return 2;
}
