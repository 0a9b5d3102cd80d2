#pragma once

#include <string>
#include <vector>

namespace platform::Landlock {

// The kernel's Landlock ABI version; 0 where it has none or it is switched
// off.
int Abi();

enum class Result {
    Restricted,  // the process reads only below the paths and writes nowhere
    Unsupported, // the kernel has no Landlock: nothing changed
    Failed,      // the kernel refused: nothing changed
};

// From now on the process (and whatever it starts) may read files and list
// folders below the given paths, those that exist, and nothing else: it
// writes, creates, removes, truncates and runs no file anywhere, and (where
// the kernel can say so) binds or connects no TCP socket and signals no
// process outside it. Descriptors opened before stay as they are. Needs
// no_new_privs.
Result ReadOnlyBeneath(const std::vector<std::string> &paths);

} // namespace platform::Landlock
