#pragma once

namespace platform::Sandbox {

struct Confinement
{
    // The process has a network namespace of its own, with no interfaces up.
    bool ownNetwork = false;
    // Sockets, new programs and tracing are refused by a seccomp filter.
    bool filtered = false;
};

// Drops what a document worker has no use for, before it reads any input:
// no network and no X server (no sockets at all), no new program, no
// tracing of other processes, no new privileges. Files stay readable: Poppler
// and fontconfig read fonts and their own data. What the kernel does not
// offer is left out; the result says what took.
Confinement Enter();

} // namespace platform::Sandbox
