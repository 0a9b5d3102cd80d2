#pragma once

#include <QByteArray>

#include <functional>

#include "platform/browser/worker/GuideProtocol.h"

namespace platform::GuideWorker {

struct Options
{
    // Answers a request of a kind the worker does not know, confined as the
    // worker is: the frame to write back, or none. The shipped worker has
    // none and refuses such requests; a test's probe asks through it what the
    // confinement lets through.
    std::function<QByteArray(const GuideProtocol::Header &header, const QByteArray &payload)> extra;
};

// The document worker's whole life, as its main(): limits and confinement
// before the first byte of input, then requests on stdin answered on stdout
// until the program closes its end. Does not return.
[[noreturn]] void Run(const Options &options = {});

} // namespace platform::GuideWorker
