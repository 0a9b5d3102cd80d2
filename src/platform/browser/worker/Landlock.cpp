#include "platform/browser/worker/Landlock.h"

#include <linux/landlock.h>

#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Rights of later ABIs than Debian 12's headers know (6.1: ABI 2). The
// numbers are the kernel's, fixed for good.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace platform::Landlock {

namespace {

// The ruleset's attributes as the newest kernels take them; an older one is
// given only the part it knows.
struct RulesetAttributes
{
    std::uint64_t handledFs = 0;
    std::uint64_t handledNet = 0;
    std::uint64_t scoped = 0;
};

// Where each ABI added what it can restrict.
constexpr int AbiRefer = 2;
constexpr int AbiTruncate = 3;
constexpr int AbiNetwork = 4;
constexpr int AbiIoctl = 5;
constexpr int AbiScopes = 6;

// ABI 1's rights: running, writing, reading and listing, removing and making
// every kind of file.
constexpr std::uint64_t FirstRights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;

constexpr std::uint64_t ReadFile = LANDLOCK_ACCESS_FS_READ_FILE;
constexpr std::uint64_t ReadFolder = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;

class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

int Abi()
{
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi < 0 ? 0 : int(abi);
}

Result ReadOnlyBeneath(const std::vector<std::string> &paths)
{
    const int abi = Abi();
    if (abi <= 0)
        return Result::Unsupported;

    RulesetAttributes attributes;
    attributes.handledFs = FirstRights;
    if (abi >= AbiRefer)
        attributes.handledFs |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= AbiTruncate)
        attributes.handledFs |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= AbiIoctl)
        attributes.handledFs |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    std::size_t size = sizeof attributes.handledFs;
    if (abi >= AbiNetwork) {
        attributes.handledNet = LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
        size += sizeof attributes.handledNet;
    }
    if (abi >= AbiScopes) {
        attributes.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
        size += sizeof attributes.scoped;
    }
    const Descriptor ruleset(int(syscall(SYS_landlock_create_ruleset, &attributes, size, 0)));
    if (ruleset.Get() < 0)
        return Result::Failed;

    for (const std::string &path : paths) {
        const Descriptor beneath(::open(path.c_str(), O_PATH | O_CLOEXEC));
        struct stat status = {};
        if (beneath.Get() < 0 || fstat(beneath.Get(), &status) != 0)
            continue;
        landlock_path_beneath_attr rule = {};
        // Listing is a folder's right alone; the kernel refuses it on a file.
        rule.allowed_access = S_ISDIR(status.st_mode) ? ReadFolder : ReadFile;
        rule.parent_fd = beneath.Get();
        if (syscall(SYS_landlock_add_rule, ruleset.Get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
            return Result::Failed;
    }
    if (syscall(SYS_landlock_restrict_self, ruleset.Get(), 0) != 0)
        return Result::Failed;
    return Result::Restricted;
}

} // namespace platform::Landlock
