#include "platform/browser/worker/GuideProtocol.h"

#include <QDataStream>
#include <QIODevice>
#include <QtEndian>

#include <cmath>

#include "platform/Error.h"
#include "platform/browser/worker/GuideDocument.h"

namespace platform::GuideProtocol {

namespace {

constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_4;

[[noreturn]] void malformed(const char *what)
{
    throw Error(QStringLiteral("文書プロセスの応答が正しくありません (%1)").arg(QLatin1StringView(what)));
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
    if (stream.status() != QDataStream::Ok)
        malformed("short");
    if (!stream.atEnd())
        malformed("trailing bytes");
}

bool knownKind(quint32 kind)
{
    switch (Kind(kind)) {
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

void put(QDataStream &s, const PageText &text)
{
    s << text.text.Serialize() << quint32(text.links.size());
    for (const GuideLink &link : text.links)
        s << link.area << link.address << qint32(link.page) << link.top;
}

PageText takePageText(QDataStream &s, int pageCount)
{
    PageText text;
    QByteArray layer;
    quint32 count = 0;
    s >> layer >> count;
    if (s.status() != QDataStream::Ok)
        malformed("short");
    text.text = TextLayer::Deserialize(layer);
    if (count > quint32(TextLayer::MostLinks))
        malformed("link count");
    for (quint32 i = 0; i < count; ++i) {
        GuideLink link;
        qint32 page = 0;
        s >> link.area >> link.address >> page >> link.top;
        if (s.status() != QDataStream::Ok)
            malformed("short");
        link.page = page;
        const auto finite = [](double v) { return std::isfinite(v) && std::abs(v) <= TextLayer::MostCoordinate; };
        if (!finite(link.area.x()) || !finite(link.area.y()) || !finite(link.area.width())
            || !finite(link.area.height()) || link.area.width() < 0 || link.area.height() < 0)
            malformed("link area");
        if (link.address.size() > TextLayer::MostAddress)
            malformed("link address");
        // Either an address or a place in this document.
        if (link.address.isEmpty() ? (link.page < 0 || link.page >= pageCount) : link.page != -1)
            malformed("link target");
        if (!(link.top >= 0 && link.top <= 1))
            malformed("link top");
        text.links.append(std::move(link));
    }
    return text;
}

} // namespace

QByteArray Frame(Kind kind, quint32 call, const QByteArray &payload)
{
    QByteArray out(HeaderSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(kind), out.data());
    qToLittleEndian<quint32>(call, out.data() + 4);
    qToLittleEndian<quint64>(quint64(payload.size()), out.data() + 8);
    return out + payload;
}

bool FrameReader::Next(Header &header, QByteArray &payload)
{
    if (m_buffer.size() < HeaderSize)
        return false;
    const quint32 kind = qFromLittleEndian<quint32>(m_buffer.constData());
    const quint64 length = qFromLittleEndian<quint64>(m_buffer.constData() + 8);
    if (!knownKind(kind))
        malformed("kind");
    if (length > quint64(m_most))
        malformed("length");
    if (quint64(m_buffer.size() - HeaderSize) < length)
        return false;
    header.kind = Kind(kind);
    header.call = qFromLittleEndian<quint32>(m_buffer.constData() + 4);
    header.length = length;
    payload = m_buffer.mid(HeaderSize, qsizetype(length));
    m_buffer.remove(0, HeaderSize + qsizetype(length));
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
        s << request.document << request.page << request.pixelsPerPoint << qint32(request.part.x())
          << qint32(request.part.y()) << qint32(request.part.width()) << qint32(request.part.height());
    });
}

QByteArray Encode(const Opened &answer)
{
    return encode([&](QDataStream &s) {
        s << answer.residentBytes << quint32(answer.sizes.size());
        for (const QSizeF &size : answer.sizes)
            s << size.width() << size.height();
        s << quint32(answer.texts.size());
        for (const PageText &text : answer.texts)
            put(s, text);
    });
}

QByteArray Encode(const Rendered &answer)
{
    return encode([&](QDataStream &s) {
        s << answer.residentBytes << qint32(answer.size.width()) << qint32(answer.size.height()) << answer.bytesPerLine
          << qint32(answer.format);
    });
}

QByteArray Encode(const Failed &answer)
{
    return encode([&](QDataStream &s) { s << answer.residentBytes << quint32(answer.failure) << answer.message; });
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

Opened DecodeOpened(const QByteArray &payload)
{
    Opened answer;
    decode(payload, [&](QDataStream &s) {
        quint32 count = 0;
        s >> answer.residentBytes >> count;
        if (count == 0 || count > quint32(MostPages))
            malformed("page count");
        // Each size is two doubles: a count beyond what the payload holds is a lie.
        if (qint64(count) * 16 > payload.size() - 12)
            malformed("page count");
        answer.sizes.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            double width = 0, height = 0;
            s >> width >> height;
            const auto within = [](double side) {
                return std::isfinite(side) && side >= GuideDocument::LeastSide && side <= GuideDocument::MostSide;
            };
            if (!within(width) || !within(height))
                malformed("page size");
            answer.sizes.emplace_back(width, height);
        }
        quint32 texts = 0;
        s >> texts;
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
    if (answer.size.width() <= 0 || answer.size.height() <= 0)
        malformed("image size");
    // Compared as a number: any other value is no format at all.
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
        && format != QImage::Format_ARGB32_Premultiplied)
        malformed("image format");
    answer.format = QImage::Format(format);
    // Rows as QImage lays them out: four bytes a pixel, padded to four.
    if (qint64(answer.bytesPerLine) != qint64(answer.size.width()) * 4)
        malformed("row length");
    if (qint64(answer.bytesPerLine) * answer.size.height() > pixelBytes)
        malformed("image beyond the shared pixels");
    return answer;
}

Failed DecodeFailed(const QByteArray &payload)
{
    Failed answer;
    quint32 failure = 0;
    decode(payload, [&](QDataStream &s) { s >> answer.residentBytes >> failure >> answer.message; });
    if (failure != quint32(Failure::Document) && failure != quint32(Failure::Memory))
        malformed("failure");
    answer.failure = Failure(failure);
    if (answer.message.isEmpty() || answer.message.size() > MostMessage)
        malformed("message");
    return answer;
}

QByteArray Encode(const TextRequest &request)
{
    return encode([&](QDataStream &s) { s << request.document << request.page; });
}

QByteArray Encode(const Texted &answer)
{
    return encode([&](QDataStream &s) {
        s << answer.residentBytes;
        put(s, answer.text);
    });
}

TextRequest DecodeText(const QByteArray &payload)
{
    TextRequest request;
    decode(payload, [&](QDataStream &s) { s >> request.document >> request.page; });
    return request;
}

Texted DecodeTexted(const QByteArray &payload, int pageCount)
{
    Texted answer;
    decode(payload, [&](QDataStream &s) {
        s >> answer.residentBytes;
        answer.text = takePageText(s, pageCount);
    });
    return answer;
}

} // namespace platform::GuideProtocol
