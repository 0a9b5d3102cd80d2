/*
 * Builds a page's text layer from Poppler's word boxes. Each box becomes a TextWord with its text,
 * box, per-code-point boxes and trailing-space flag. Its nextWord pointer is turned into a list
 * index, and TextLayer::FromWords groups the result.
 */
#include "platform/browser/worker/PopplerText.h"

#include <poppler-qt6.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace platform::PopplerText {

TextLayer Layer(const Poppler::Page &page)
{
    const std::vector<std::unique_ptr<Poppler::TextBox>> boxes = page.textList();
    // Box addresses map to positions, so nextWord, a pointer into this same list, becomes an
    // index.
    std::unordered_map<const Poppler::TextBox *, qsizetype> index;
    index.reserve(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i)
        index.emplace(boxes[i].get(), qsizetype(i));

    QList<TextWord> words;
    words.reserve(qsizetype(boxes.size()));
    for (const auto &box : boxes) {
        TextWord word;
        word.text = box->text();
        word.box = box->boundingBox();
        word.spaceAfter = box->hasSpaceAfter();
        // Poppler gives one box per code point.
        const qsizetype points = word.text.toUcs4().size();
        word.chars.reserve(points);
        for (qsizetype i = 0; i < points; ++i)
            word.chars.append(box->charBoundingBox(int(i)));
        // A next word that is null or not in this page's list is not found, so next keeps its
        // default.
        if (const auto next = index.find(box->nextWord()); next != index.end())
            word.next = next->second;
        words.append(std::move(word));
    }
    return TextLayer::FromWords(words);
}

} // namespace platform::PopplerText
