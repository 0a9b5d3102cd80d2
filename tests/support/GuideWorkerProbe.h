#pragma once

// The probe: the document worker built from the same main loop, with one more
// request, so that a test asks from inside what the worker's confinement lets
// it open. The shipped worker refuses this kind as unknown.

#include "platform/browser/worker/GuideProtocol.h"

namespace probe {

// Payload: 'r' or 'w' and a path, UTF-8. Answer: a Failed frame whose message
// is "opened" or the error's name (EACCES, ENOENT ...).
constexpr auto Kind = platform::GuideProtocol::Kind(900);
inline const QString Opened = QStringLiteral("opened");

} // namespace probe
