#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <vector>

#include "platform/browser/text/TextLayer.h"

// What the program and its document workers say to each other over the
// worker's stdin and stdout: frames of a fixed header and a payload. Pixels
// do not travel here; they are left in memory both sides map.
//
// The worker parses documents from the net, so whatever it answers is read as
// untrusted: every parse below checks counts, sizes and lengths and throws
// platform::Error on anything out of shape.
namespace platform::GuideProtocol {

enum class Kind : quint32 {
    // program → worker
    Open = 1,   // a document's bytes, under the program's id for it
    Close = 2,  // the worker may let the document go; no answer
    Render = 3, // a part of a page at a scale
    Text = 4,   // a page's text layer and links
    // worker → program
    Opened = 101,
    Rendered = 102,
    Failed = 103,
    Texted = 104,
};

// kind, call number, payload length: little-endian 32, 32 and 64 bits.
constexpr qsizetype HeaderSize = 16;
// A document and its id travel in one frame.
constexpr qint64 MostRequest = (32ll << 20) + 64;
// A page's text layer (about 36 bytes a character) or the page sizes of the
// largest document taken, with room to spare.
constexpr qint64 MostAnswer = 40ll << 20;
constexpr int MostPages = 100000;
constexpr int MostMessage = 2000;
// The worker's end of the shared pixels is this descriptor.
constexpr int PixelsDescriptor = 3;

struct Header
{
    Kind kind;
    quint32 call;
    quint64 length;
};

QByteArray Frame(Kind kind, quint32 call, const QByteArray &payload);

// Cuts frames out of what arrives on a pipe, in any pieces. Throws on a
// header no peer of ours would send (unknown kind, a payload over the bound).
class FrameReader
{
public:
    explicit FrameReader(qint64 mostPayload)
        : m_most(mostPayload)
    {
    }
    void Feed(QByteArrayView bytes) { m_buffer.append(bytes.data(), bytes.size()); }
    // The next whole frame, if one has arrived.
    bool Next(Header &header, QByteArray &payload);
    bool Empty() const { return m_buffer.isEmpty(); }

private:
    qint64 m_most;
    QByteArray m_buffer;
};

// Why a request failed, as the worker saw it.
enum class Failure : quint32 {
    Document = 1, // the document's own fault: the message says what
    Memory = 2,   // the worker ran out of its address space
};

struct OpenRequest
{
    quint64 document = 0;
    QByteArray bytes;
    // The text of this many first pages comes with the answer (for a search
    // that reads every page anyway): one trip instead of one a page.
    qint32 readPages = 0;
};
struct RenderRequest
{
    quint64 document = 0;
    qint32 page = 0;
    double pixelsPerPoint = 0;
    QRect part;
};
struct TextRequest
{
    quint64 document = 0;
    qint32 page = 0;
};
struct Texted
{
    quint64 residentBytes = 0;
    PageText text;
};
struct Opened
{
    quint64 residentBytes = 0;
    std::vector<QSizeF> sizes;
    // Of the first pages, as many as were asked for.
    std::vector<PageText> texts;
};
struct Rendered
{
    quint64 residentBytes = 0;
    QSize size;
    qint32 bytesPerLine = 0;
    QImage::Format format = QImage::Format_Invalid;
};
struct Failed
{
    quint64 residentBytes = 0;
    Failure failure = Failure::Document;
    QString message;
};

QByteArray Encode(const OpenRequest &request);
QByteArray EncodeClose(quint64 document);
QByteArray Encode(const RenderRequest &request);
QByteArray Encode(const Opened &answer);
QByteArray Encode(const Rendered &answer);
QByteArray Encode(const Failed &answer);
QByteArray Encode(const TextRequest &request);
QByteArray Encode(const Texted &answer);

OpenRequest DecodeOpen(const QByteArray &payload);
quint64 DecodeClose(const QByteArray &payload);
RenderRequest DecodeRender(const QByteArray &payload);
Opened DecodeOpened(const QByteArray &payload);
// pixelBytes: the size of the shared pixels; the image must lie within it.
Rendered DecodeRendered(const QByteArray &payload, qint64 pixelBytes);
Failed DecodeFailed(const QByteArray &payload);
TextRequest DecodeText(const QByteArray &payload);
// pageCount: the document's, which a place a link goes to must lie within.
Texted DecodeTexted(const QByteArray &payload, int pageCount);

} // namespace platform::GuideProtocol
