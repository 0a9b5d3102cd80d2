#pragma once

#include "platform/browser/text/TextLayer.h"

namespace Poppler {
class Page;
}

namespace platform::PopplerText {

// The text layer of a page as Poppler finds its words: on the worker's side,
// which alone links Poppler; the grouping itself is TextLayer::FromWords.
TextLayer Layer(const Poppler::Page &page);

} // namespace platform::PopplerText
