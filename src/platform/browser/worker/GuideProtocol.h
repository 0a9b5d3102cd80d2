#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <vector>

#include "platform/browser/text/TextLayer.h"

// Everything the program and its document workers agree on, in one place:
// what a document may be, how pixels come back, how many documents each side
// keeps, and the frames they exchange over the worker's stdin and stdout.
// Both sides build from this header alone; the worker links nothing of the
// program's side.
//
// The worker parses documents from the net, so whatever it answers is read as
// untrusted: every decoder below checks counts, sizes and lengths and throws
// platform::Error on anything out of shape.
namespace platform::GuideProtocol {

// --- Documents ---

// Bodies beyond this are not read to the end. Guides are tens of KiB; the
// bound is the HTTP client's picture bound, four times over.
constexpr qint64 BodyLimit = 32ll << 20;
// A body that cannot be a guide: the program tells it before any worker sees
// the bytes, and the worker checks again. Throws platform::Error.
void CheckBody(const QByteArray &bytes);
// A document of more pages is refused by the worker.
constexpr int MostPages = 100000;
// Pages are laid out in points; a side outside this range is clamped (the
// format's own limit is 14,400 points, 200 inches).
constexpr double LeastSide = 1.0;
constexpr double MostSide = 14400.0;
double ClampSide(double side);

// --- Pixels ---

// Pixels of one drawing (a whole page, or the visible part of a larger one).
constexpr qint64 MostPixels = 24ll << 20;
// The formats a drawing comes back in, all of them four bytes a pixel with
// rows unpadded; anything else the worker converts first.
constexpr QImage::Format PixelFormats[] = {QImage::Format_RGB32, QImage::Format_ARGB32,
                                           QImage::Format_ARGB32_Premultiplied};
constexpr int BytesPerPixel = 4;
bool IsPixelFormat(qint64 format);
// The memory both sides map, room for the largest drawing; the worker finds
// it on this descriptor.
constexpr qint64 PixelBytes = MostPixels * BytesPerPixel;
constexpr int PixelsDescriptor = 3;
// A whole page's size in pixels at that scale: the worker draws no part
// beyond it, and the program takes no drawing of another size.
QSize PixelSize(QSizeF points, double pixelsPerPoint);

// --- A worker's memory ---

// Each worker's address-space limit, set by the worker itself before it reads
// a byte. The sanitizer build, which reserves terabytes of address space, has
// the sanitizers' own limit on the resident size instead.
constexpr qint64 AddressSpace = 1ll << 30;
// The shared pixels and Poppler's own drawing of as many pixels fit in it,
// with room for the document.
static_assert(2 * PixelBytes < AddressSpace / 2);

// --- Documents kept on both sides ---

// Documents the browser keeps open for walking its history, the one shown
// among them (a walk back then draws without fetching or opening again).
constexpr int KeptByBrowser = 4;
// Documents the program counts on each worker holding parsed, the most
// recently used: the browser's, and room for guides the channel search is
// reading meanwhile (it holds only their text). The program closes the rest.
constexpr int KeptPerWorker = 6;
static_assert(KeptByBrowser < KeptPerWorker);
// Documents a worker holds at most on its own account, dropping the least
// recently used: never one the program still counts on, which it would then
// ask to draw in vain.
constexpr int HeldPerWorker = 8;
static_assert(KeptPerWorker <= HeldPerWorker);

// --- Text ---

// Links of one page, and the length of an address in one. A text layer's own
// bounds are TextLayer::MostRuns, MostUnits and MostCoordinate.
constexpr qsizetype MostLinks = 4096;
constexpr qsizetype MostAddress = 4096;
// A failure's message, in UTF-16 units.
constexpr int MostMessage = 2000;

// --- Frames ---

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
bool IsKnown(Kind kind);

// kind, call number, payload length: little-endian 32, 32 and 64 bits.
constexpr qsizetype HeaderSize = 16;
struct Header
{
    Kind kind;
    quint32 call;
    quint64 length;
};
// The one place a header is written and read. ReadHeader takes any kind;
// which ones are known is for the reader to judge.
QByteArray Frame(Kind kind, quint32 call, const QByteArray &payload);
Header ReadHeader(const char (&bytes)[HeaderSize]);

// What the encoding of the payloads costs beyond their contents: an id,
// a count or a length is 4 or 8 bytes, a double 8.
constexpr qint64 IdBytes = 8;
constexpr qint64 CountBytes = 4;
constexpr qint64 BoxBytes = 4 * 8;

// The largest request: a document's bytes with its id and the pages to read.
constexpr qint64 MostRequest = IdBytes + CountBytes + BodyLimit + CountBytes;
// The largest page text: every run's length, two bytes and a box a unit;
// every link's area, address, page and top.
constexpr qint64 MostPageTextBytes = CountBytes + TextLayer::MostRuns * CountBytes
                                     + TextLayer::MostUnits * (2 + BoxBytes) + CountBytes
                                     + MostLinks * (BoxBytes + CountBytes + 2 * MostAddress + CountBytes + 8);
// The largest answer: a page's text with the worker's size. An opening's
// answer of page sizes fits, and the worker sends the text of first pages
// with it only as far as it fits.
constexpr qint64 MostAnswer = IdBytes + MostPageTextBytes;
static_assert(IdBytes + CountBytes + MostPages * 2 * 8 + CountBytes <= MostAnswer);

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

// The same for a blocking descriptor, as the worker reads its requests: false
// at the end of the input, or on a payload over mostPayload. Any kind is
// taken.
bool ReadFrame(int fd, qint64 mostPayload, Header &header, QByteArray &payload);
// Writes all of bytes; false when the other end is gone.
bool WriteAll(int fd, QByteArrayView bytes);

// Why a request failed, as the worker saw it.
enum class Failure : quint32 {
    Document = 1,   // the document's own fault: the message says what
    Memory = 2,     // the worker ran out of its address space
    Unconfined = 3, // the worker could not confine itself and opens nothing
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
    // Of the first pages, as many as were asked for and fit.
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

// A text layer alone, as it travels inside Opened and Texted. DecodeLayer
// checks every count, size and box, and throws platform::Error ("番組表の文字
// 情報が壊れています: ...") on bytes that EncodeLayer did not write.
QByteArray EncodeLayer(const TextLayer &layer);
TextLayer DecodeLayer(const QByteArray &payload);

} // namespace platform::GuideProtocol
