/*
 * Carries messages between the browser and its document worker processes. Each frame has a
 * little-endian header (kind, call number, payload length) followed by a QDataStream payload. The
 * Encode functions write requests and answers, and each Decode function reads one back in the same
 * field order. While reading, every count is checked against the bytes still left and every value
 * against its bound before anything is kept, and a failure throws platform::Error. FrameReader
 * splits frames out of a growing buffer, while ReadFrame and WriteAll move whole frames over raw
 * file descriptors.
 */
#include "platform/browser/worker/GuideProtocol.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <unistd.h>

#include "platform/Error.h"

namespace platform::GuideProtocol {

namespace {

// Both sides must stream at the same version, so that doubles and strings are laid out alike in
// every payload.
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_4;
// How QDataStream writes a null QString's length.
constexpr quint32 NullString = 0xFFFFFFFF;

// For frames and answers that break the protocol, while corrupt below is for a text layer's
// content; both throw platform::Error.
[[noreturn]] void malformed(const char *what)
{
    throw Error(QStringLiteral("文書プロセスの応答が正しくありません (%1)").arg(QLatin1StringView(what)));
}

[[noreturn]] void corrupt(const QString &why)
{
    throw Error(QStringLiteral("番組表の文字情報が壊れています: ") + why);
}

template<class Fill>
QByteArray encode(Fill fill)
{
    QByteArray out;
    QDataStream stream(&out, QIODevice::WriteOnly);
    stream.setVersion(StreamVersion);
    fill(stream);
    return out;
}

// Reads a payload through fill, which must take exactly all of it.
template<class Fill>
void decode(const QByteArray &payload, Fill fill)
{
    QDataStream stream(payload);
    stream.setVersion(StreamVersion);
    fill(stream);
    // A stream's failed status sticks once set, so this one check after fill catches a shortfall
    // at any field.
    if (stream.status() != QDataStream::Ok)
        malformed("short");
    // The payload must be taken exactly: leftover bytes mean the two sides disagree on the layout.
    if (!stream.atEnd())
        malformed("trailing bytes");
}

// Bytes of the payload not yet read, from the buffer the stream reads through.
qint64 left(QDataStream &s)
{
    return s.device()->bytesAvailable();
}

// Every edge a number, and on any page at all.
bool finite(double x, double y, double w, double h)
{
    // The far edges are tested too, so a finite x with a width that carries x + w past
    // MostCoordinate is refused, and NaN or infinity in any field fails isfinite.
    const double edges[] = {x, y, x + w, y + h};
    return std::all_of(std::begin(edges), std::end(edges),
                       [](double e) { return std::isfinite(e) && std::abs(e) <= TextLayer::MostCoordinate; });
}

void putLayer(QDataStream &s, const TextLayer &layer)
{
    // No box count is written: the reader takes one box, as four doubles, per UTF-16 unit of the
    // run's text.
    s << quint32(layer.Runs().size());
    for (const TextRun &run : layer.Runs()) {
        s << run.text;
        for (const QRectF &box : run.boxes)
            s << box.x() << box.y() << box.width() << box.height();
    }
}

TextLayer takeLayer(QDataStream &s)
{
    quint32 count = 0;
    s >> count;
    if (s.status() != QDataStream::Ok)
        corrupt(QStringLiteral("途中で切れています"));
    // Each run takes at least its length: a count beyond the bytes is a lie.
    if (count > TextLayer::MostRuns || qint64(count) * CountBytes > left(s))
        corrupt(QStringLiteral("まとまりの数 %1 が正しくありません").arg(count));

    QList<TextRun> runs;
    runs.reserve(count);
    // Running total over all runs, bounded by MostUnits.
    qsizetype units = 0;
    for (quint32 r = 0; r < count; ++r) {
        TextRun run;
        // The length first, to refuse a lie before taking its bytes.
        const qint64 at = s.device()->pos();
        quint32 bytes = 0;
        s >> bytes;
        // Seeks back so the QString read below takes the length prefix itself; the peek only
        // serves to bound it first.
        s.device()->seek(at);
        // QDataStream gives a QString's length in bytes, two per UTF-16 unit; for example 10 bytes
        // make 5 units. A null string becomes 0 and is refused below.
        const qint64 length = bytes == NullString ? 0 : bytes / 2;
        units += length;
        // Each unit needs its 2 text bytes plus BoxBytes for its box, and after the seek left(s)
        // still counts the prefix, hence CountBytes is taken off.
        if (length == 0 || units > TextLayer::MostUnits || length * (2 + BoxBytes) > left(s) - CountBytes)
            corrupt(QStringLiteral("文字数 %1 が正しくありません").arg(length));
        s >> run.text;
        if (s.status() != QDataStream::Ok || run.text.size() != length)
            corrupt(QStringLiteral("途中で切れています"));
        run.boxes.reserve(length);
        for (qint64 i = 0; i < length; ++i) {
            double x = 0, y = 0, w = 0, h = 0;
            s >> x >> y >> w >> h;
            if (s.status() != QDataStream::Ok)
                corrupt(QStringLiteral("途中で切れています"));
            // Negative sizes are refused, and the negated tests also fail on NaN.
            if (!finite(x, y, w, h) || !(w >= 0) || !(h >= 0))
                corrupt(QStringLiteral("文字の枠が正しくありません"));
            run.boxes.append(QRectF(x, y, w, h));
        }
        runs.append(std::move(run));
    }
    return TextLayer::FromRuns(std::move(runs));
}

// Layout: the layer, then the link count, then each link's area, address, page as qint32, and top.
void putPageText(QDataStream &s, const PageText &text)
{
    putLayer(s, text.text);
    s << quint32(text.links.size());
    for (const GuideLink &link : text.links)
        s << link.area << link.address << qint32(link.page) << link.top;
}

PageText takePageText(QDataStream &s, int pageCount)
{
    PageText text;
    text.text = takeLayer(s);
    quint32 count = 0;
    s >> count;
    if (s.status() != QDataStream::Ok)
        malformed("short");
    if (count > quint32(MostLinks))
        malformed("link count");
    for (quint32 i = 0; i < count; ++i) {
        GuideLink link;
        qint32 page = 0;
        s >> link.area >> link.address >> page >> link.top;
        if (s.status() != QDataStream::Ok)
            malformed("short");
        link.page = page;
        if (!finite(link.area.x(), link.area.y(), link.area.width(), link.area.height()) || link.area.width() < 0
            || link.area.height() < 0)
            malformed("link area");
        if (link.address.size() > MostAddress)
            malformed("link address");
        // Either an address or a place in this document.
        if (link.address.isEmpty() ? (link.page < 0 || link.page >= pageCount) : link.page != GuideLink::NoPage)
            malformed("link target");
        // Written negated so that a NaN top fails too.
        if (!(link.top >= 0 && link.top <= 1))
            malformed("link top");
        text.links.append(std::move(link));
    }
    return text;
}

} // namespace

// BodyLimit >> 20 gives the limit in MiB for the message.
void CheckBody(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        throw Error(QStringLiteral("番組表が空です (0 バイト)"));
    if (bytes.size() > BodyLimit)
        throw Error(QStringLiteral("番組表が大きすぎます (%1 MiB を超えています)").arg(BodyLimit >> 20));
}

double ClampSide(double side)
{
    // NaN and infinities become LeastSide; any other side is clamped into [LeastSide, MostSide].
    if (!std::isfinite(side))
        return LeastSide;
    return std::clamp(side, LeastSide, MostSide);
}

bool IsPixelFormat(qint64 format)
{
    // Compared as numbers, so a value read off the wire is never cast to an enum it does not name.
    return std::any_of(std::begin(PixelFormats), std::end(PixelFormats),
                       [format](QImage::Format known) { return qint64(known) == format; });
}

QSize PixelSize(QSizeF points, double pixelsPerPoint)
{
    // Rounded up so a partial pixel still covers the edge, and at least 1: for example 100.2
    // points at 2 pixels a point gives 201, and 0 points gives 1.
    return {std::max(1, static_cast<int>(std::ceil(points.width() * pixelsPerPoint))),
            std::max(1, static_cast<int>(std::ceil(points.height() * pixelsPerPoint)))};
}

bool IsKnown(Kind kind)
{
    // No default, so any number outside the listed kinds falls through to false; a new Kind needs
    // a case here or FrameReader refuses it.
    switch (kind) {
    case Kind::Open:
    case Kind::Close:
    case Kind::Render:
    case Kind::Opened:
    case Kind::Rendered:
    case Kind::Failed:
    case Kind::Text:
    case Kind::Texted:
        return true;
    }
    return false;
}

QByteArray Frame(Kind kind, quint32 call, const QByteArray &payload)
{
    // Kind at offset 0, call at 4 and payload length as 64 bits at 8, all little-endian, with the
    // payload right after the header.
    QByteArray out(HeaderSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(kind), out.data());
    qToLittleEndian<quint32>(call, out.data() + 4);
    qToLittleEndian<quint64>(quint64(payload.size()), out.data() + 8);
    return out + payload;
}

Header ReadHeader(const char (&bytes)[HeaderSize])
{
    return {Kind(qFromLittleEndian<quint32>(bytes)), qFromLittleEndian<quint32>(bytes + 4),
            qFromLittleEndian<quint64>(bytes + 8)};
}

// Returns false, leaving the buffer as it is, until a whole frame is there; kind and length are
// checked as soon as the header is in, before the payload arrives. Call it until it returns false
// to drain every complete frame.
bool FrameReader::Next(Header &header, QByteArray &payload)
{
    if (m_buffer.size() < HeaderSize)
        return false;
    char bytes[HeaderSize];
    std::copy_n(m_buffer.constData(), HeaderSize, bytes);
    const Header read = ReadHeader(bytes);
    if (!IsKnown(read.kind))
        malformed("kind");
    if (read.length > quint64(m_most))
        malformed("length");
    if (quint64(m_buffer.size() - HeaderSize) < read.length)
        return false;
    header = read;
    payload = m_buffer.mid(HeaderSize, qsizetype(read.length));
    m_buffer.remove(0, HeaderSize + qsizetype(read.length));
    return true;
}

namespace {

bool readAll(int fd, char *data, std::size_t size)
{
    // Partial reads are continued and EINTR retried, while end of file or any other error gives
    // false.
    while (size > 0) {
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= std::size_t(got);
    }
    return true;
}

} // namespace

bool ReadFrame(int fd, qint64 mostPayload, Header &header, QByteArray &payload)
{
    char bytes[HeaderSize];
    if (!readAll(fd, bytes, sizeof bytes))
        return false;
    header = ReadHeader(bytes);
    // Checked before the payload is allocated, so a huge length in the header never becomes an
    // allocation.
    if (header.length > quint64(mostPayload))
        return false;
    payload = QByteArray(qsizetype(header.length), Qt::Uninitialized);
    return readAll(fd, payload.data(), std::size_t(header.length));
}

bool WriteAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    std::size_t size = std::size_t(bytes.size());
    // Partial writes are continued and EINTR retried, while any other failure gives false.
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        size -= std::size_t(put);
    }
    return true;
}

QByteArray Encode(const OpenRequest &request)
{
    return encode([&](QDataStream &s) { s << request.document << request.bytes << request.readPages; });
}

QByteArray EncodeClose(quint64 document)
{
    return encode([&](QDataStream &s) { s << document; });
}

QByteArray Encode(const RenderRequest &request)
{
    return encode([&](QDataStream &s) {
        // The part rectangle goes as four qint32s; DecodeRender rebuilds the QRect from them.
        s << request.document << request.page << request.pixelsPerPoint << qint32(request.part.x())
          << qint32(request.part.y()) << qint32(request.part.width()) << qint32(request.part.height());
    });
}

QByteArray Encode(const Opened &answer)
{
    return encode([&](QDataStream &s) {
        // Resident bytes and the page count, each size as two doubles, then the count of page
        // texts and the texts; DecodeOpened reads them in this order.
        s << answer.residentBytes << quint32(answer.sizes.size());
        for (const QSizeF &size : answer.sizes)
            s << size.width() << size.height();
        s << quint32(answer.texts.size());
        for (const PageText &text : answer.texts)
            putPageText(s, text);
    });
}

QByteArray Encode(const Rendered &answer)
{
    return encode([&](QDataStream &s) {
        // Only the image's description goes in the payload: DecodeRendered checks it against the
        // size of the shared pixels.
        s << answer.residentBytes << qint32(answer.size.width()) << qint32(answer.size.height()) << answer.bytesPerLine
          << qint32(answer.format);
    });
}

QByteArray Encode(const Failed &answer)
{
    return encode([&](QDataStream &s) { s << answer.residentBytes << quint32(answer.failure) << answer.message; });
}

QByteArray Encode(const TextRequest &request)
{
    return encode([&](QDataStream &s) { s << request.document << request.page; });
}

QByteArray Encode(const Texted &answer)
{
    return encode([&](QDataStream &s) {
        s << answer.residentBytes;
        putPageText(s, answer.text);
    });
}

// The layer alone, read back by DecodeLayer.
QByteArray EncodeLayer(const TextLayer &layer)
{
    return encode([&](QDataStream &s) { putLayer(s, layer); });
}

OpenRequest DecodeOpen(const QByteArray &payload)
{
    OpenRequest request;
    decode(payload, [&](QDataStream &s) { s >> request.document >> request.bytes >> request.readPages; });
    return request;
}

quint64 DecodeClose(const QByteArray &payload)
{
    quint64 document = 0;
    decode(payload, [&](QDataStream &s) { s >> document; });
    return document;
}

RenderRequest DecodeRender(const QByteArray &payload)
{
    RenderRequest request;
    qint32 x = 0, y = 0, w = 0, h = 0;
    decode(payload, [&](QDataStream &s) { s >> request.document >> request.page >> request.pixelsPerPoint >> x >> y >> w >> h; });
    request.part = QRect(x, y, w, h);
    return request;
}

TextRequest DecodeText(const QByteArray &payload)
{
    TextRequest request;
    decode(payload, [&](QDataStream &s) { s >> request.document >> request.page; });
    return request;
}

Opened DecodeOpened(const QByteArray &payload)
{
    Opened answer;
    decode(payload, [&](QDataStream &s) {
        quint32 count = 0;
        s >> answer.residentBytes >> count;
        // A guide with no pages is refused as well as one with more than MostPages.
        if (count == 0 || count > quint32(MostPages))
            malformed("page count");
        // Each size is two doubles: a count beyond what the payload holds is a lie.
        if (qint64(count) * 2 * 8 > left(s))
            malformed("page count");
        answer.sizes.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            double width = 0, height = 0;
            s >> width >> height;
            // Sizes out of bounds are refused here rather than clamped as ClampSide would.
            const auto within = [](double side) { return std::isfinite(side) && side >= LeastSide && side <= MostSide; };
            if (!within(width) || !within(height))
                malformed("page size");
            answer.sizes.emplace_back(width, height);
        }
        quint32 texts = 0;
        s >> texts;
        // There can be no more page texts than pages; each link's target page is checked against
        // count.
        if (texts > count)
            malformed("text count");
        for (quint32 i = 0; i < texts; ++i)
            answer.texts.push_back(takePageText(s, int(count)));
    });
    return answer;
}

Rendered DecodeRendered(const QByteArray &payload, qint64 pixelBytes)
{
    Rendered answer;
    qint32 format = 0;
    decode(payload, [&](QDataStream &s) {
        qint32 width = 0, height = 0;
        s >> answer.residentBytes >> width >> height >> answer.bytesPerLine >> format;
        answer.size = QSize(width, height);
    });
    // Checked after the stream is read, since the fields only make sense together.
    if (answer.size.width() <= 0 || answer.size.height() <= 0)
        malformed("image size");
    // Compared as a number: any other value is no format at all.
    if (!IsPixelFormat(format))
        malformed("image format");
    answer.format = QImage::Format(format);
    // Rows must be packed tightly: a width of 100 needs bytesPerLine of exactly 100 *
    // BytesPerPixel.
    if (qint64(answer.bytesPerLine) != qint64(answer.size.width()) * BytesPerPixel)
        malformed("row length");
    // In 64 bits, so bytesPerLine times height cannot overflow before it is compared with
    // pixelBytes.
    if (qint64(answer.bytesPerLine) * answer.size.height() > pixelBytes)
        malformed("image beyond the shared pixels");
    return answer;
}

Failed DecodeFailed(const QByteArray &payload)
{
    Failed answer;
    quint32 failure = 0;
    decode(payload, [&](QDataStream &s) { s >> answer.residentBytes >> failure >> answer.message; });
    // Any number other than the three known failures is refused.
    switch (Failure(failure)) {
    case Failure::Document:
    case Failure::Memory:
    case Failure::Unconfined:
        answer.failure = Failure(failure);
        break;
    default:
        malformed("failure");
    }
    if (answer.message.isEmpty() || answer.message.size() > MostMessage)
        malformed("message");
    return answer;
}

Texted DecodeTexted(const QByteArray &payload, int pageCount)
{
    Texted answer;
    decode(payload, [&](QDataStream &s) {
        s >> answer.residentBytes;
        // pageCount comes from the caller, so link targets are checked against the open document.
        answer.text = takePageText(s, pageCount);
    });
    return answer;
}

// Reads without decode(), so a trailing byte is reported through corrupt; takeLayer checks the
// stream status after each read itself.
TextLayer DecodeLayer(const QByteArray &payload)
{
    TextLayer layer;
    QDataStream stream(payload);
    stream.setVersion(StreamVersion);
    layer = takeLayer(stream);
    if (!stream.atEnd())
        corrupt(QStringLiteral("余分なバイトがあります"));
    return layer;
}

} // namespace platform::GuideProtocol
