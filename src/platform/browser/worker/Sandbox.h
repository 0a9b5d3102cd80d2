#pragma once

#include <string>
#include <vector>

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
// tracing of other processes, no new privileges. What the kernel does not
// offer is left out; the result says what took. A worker that is not
// filtered opens no document.
Confinement Enter();

// What drawing a guide reads after start-up, for Landlock: the libraries,
// fonts and fontconfig's configuration and caches (the system's and the
// user's, and whatever fontconfig's own configuration names), Poppler's
// data and locale data. Nothing else of the user's. Call after fontconfig
// is initialised.
std::vector<std::string> DrawingPaths();

} // namespace platform::Sandbox
