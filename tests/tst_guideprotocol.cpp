// What the program and its document workers say to each other: frames cut
// out of a pipe in any pieces, and the text layer's trip through bytes, where
// whatever the worker wrote is checked before the program believes it.

#include <poppler-qt6.h>

#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include <limits>
#include <memory>

#include "platform/Error.h"
#include "platform/browser/text/TextLayer.h"
#include "platform/browser/worker/GuideProtocol.h"
#include "platform/browser/worker/PopplerText.h"

using namespace Qt::StringLiterals;
using platform::TextLayer;
using platform::TextRun;
namespace protocol = platform::GuideProtocol;

class tst_GuideProtocol : public QObject
{
    Q_OBJECT

private slots:
    void frames();
    void framesRefused_data();
    void framesRefused();
    void pixelFormats();
    void roundTrip();
    void malformed_data();
    void malformed();
    void everyCutIsRefused();
    void damagedBytes();
};

namespace {

// A wrapped title in one cell and a title beside it, a box for every unit.
TextLayer small()
{
    const auto run = [](const QString &text, double x) {
        TextRun r;
        r.text = text;
        for (qsizetype i = 0; i < text.size(); ++i)
            r.boxes.append(QRectF(x + 10 * double(i), 0, 10, 10));
        return r;
    };
    return TextLayer::FromRuns({run(u"0:00 ヒットパ\nレード"_s, 0), run(u"ジャズ"_s, 100)});
}

QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray f64(double d)
{
    QByteArray b(8, '\0');
    qToBigEndian(d, b.data());
    return b;
}

} // namespace

// Frames written by Frame come out of the reader whole, however the pipe cuts
// them, and the worker's blocking reader takes the same bytes.
void tst_GuideProtocol::frames()
{
    const QByteArray stream = protocol::Frame(protocol::Kind::Opened, 7, "abc")
                              + protocol::Frame(protocol::Kind::Failed, 8, QByteArray())
                              + protocol::Frame(protocol::Kind::Texted, 0xFFFFFFFF, QByteArray(70000, 'x'));
    for (const qsizetype piece : {qsizetype(1), qsizetype(5), qsizetype(16), stream.size()}) {
        protocol::FrameReader reader(protocol::MostAnswer);
        QList<std::pair<protocol::Header, QByteArray>> got;
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            reader.Feed(QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at)));
            protocol::Header header{};
            QByteArray payload;
            while (reader.Next(header, payload))
                got.append({header, payload});
        }
        QVERIFY(reader.Empty());
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[0].first.kind, protocol::Kind::Opened);
        QCOMPARE(got[0].first.call, 7u);
        QCOMPARE(got[0].second, "abc"_ba);
        QCOMPARE(got[1].first.length, 0u);
        QCOMPARE(got[2].first.call, 0xFFFFFFFFu);
        QCOMPARE(got[2].second.size(), 70000);
    }

    int ends[2];
    QCOMPARE(pipe(ends), 0);
    const QByteArray frame = protocol::Frame(protocol::Kind::Render, 3, "xyz");
    QVERIFY(protocol::WriteAll(ends[1], frame));
    ::close(ends[1]);
    protocol::Header header{};
    QByteArray payload;
    QVERIFY(protocol::ReadFrame(ends[0], protocol::MostRequest, header, payload));
    QCOMPARE(header.kind, protocol::Kind::Render);
    QCOMPARE(payload, "xyz"_ba);
    QVERIFY(!protocol::ReadFrame(ends[0], protocol::MostRequest, header, payload));
    ::close(ends[0]);
}

void tst_GuideProtocol::framesRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("a kind no peer sends") << protocol::Frame(protocol::Kind(7), 1, "x");
    QByteArray tooLong = protocol::Frame(protocol::Kind::Opened, 1, {});
    qToLittleEndian<quint64>(quint64(protocol::MostAnswer) + 1, tooLong.data() + 8);
    QTest::newRow("a payload over the bound") << tooLong;
    QByteArray negative = protocol::Frame(protocol::Kind::Rendered, 1, {});
    qToLittleEndian<quint64>(~quint64(0), negative.data() + 8);
    QTest::newRow("a length of 2^64 - 1") << negative;
}

// Refused at the header, before a byte of the payload is waited for.
void tst_GuideProtocol::framesRefused()
{
    QFETCH(QByteArray, bytes);
    protocol::FrameReader reader(protocol::MostAnswer);
    reader.Feed(bytes.left(protocol::HeaderSize));
    protocol::Header header{};
    QByteArray payload;
    QVERIFY_THROWS_EXCEPTION(platform::Error, reader.Next(header, payload));
}

// A drawing comes back in one of the listed formats, four bytes a pixel and
// rows unpadded, within the shared pixels; nothing else is taken.
void tst_GuideProtocol::pixelFormats()
{
    for (const QImage::Format format : protocol::PixelFormats) {
        QCOMPARE(QImage(1, 1, format).depth(), protocol::BytesPerPixel * 8);
        protocol::Rendered answer;
        answer.size = QSize(10, 3);
        answer.bytesPerLine = 40;
        answer.format = format;
        QCOMPARE(protocol::DecodeRendered(protocol::Encode(answer), 120).format, format);
        QVERIFY_THROWS_EXCEPTION(platform::Error, protocol::DecodeRendered(protocol::Encode(answer), 119));
        answer.bytesPerLine = 44;
        QVERIFY_THROWS_EXCEPTION(platform::Error, protocol::DecodeRendered(protocol::Encode(answer), 1000));
    }
    // Another format, or a number that is no format at all.
    for (const qint32 other : {qint32(QImage::Format_RGB888), qint32(QImage::Format_Grayscale8),
                               qint32(QImage::Format_Invalid), qint32(QImage::Format_RGBA8888), -5, 1000}) {
        protocol::Rendered answer;
        answer.size = QSize(10, 3);
        answer.bytesPerLine = 40;
        answer.format = protocol::PixelFormats[0];
        QByteArray payload = protocol::Encode(answer);
        qToBigEndian(other, payload.data() + payload.size() - 4);
        QVERIFY_THROWS_EXCEPTION(platform::Error, protocol::DecodeRendered(payload, 1000));
    }
}

// A real page's layer, alone and with its links in a worker's answer, reads
// back exactly.
void tst_GuideProtocol::roundTrip()
{
    const std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(QStringLiteral(KALU_FIXTURES "/browser-guide.pdf"));
    QVERIFY(doc);
    const TextLayer text = platform::PopplerText::Layer(*doc->page(0));
    QVERIFY(text.Runs().size() > 50);
    const QByteArray bytes = protocol::EncodeLayer(text);
    const TextLayer back = protocol::DecodeLayer(bytes);
    QCOMPARE(back.Texts(), text.Texts());
    for (qsizetype r = 0; r < text.Runs().size(); ++r) {
        const QList<QRectF> &a = text.Runs()[r].boxes;
        const QList<QRectF> &b = back.Runs()[r].boxes;
        QCOMPARE(b.size(), a.size());
        for (qsizetype i = 0; i < a.size(); ++i)
            QVERIFY(a[i].x() == b[i].x() && a[i].y() == b[i].y() && a[i].width() == b[i].width()
                    && a[i].height() == b[i].height());
    }
    QCOMPARE(protocol::EncodeLayer(back), bytes);

    const TextLayer empty = protocol::DecodeLayer(protocol::EncodeLayer(TextLayer()));
    QVERIFY(empty.Runs().isEmpty());

    protocol::Texted texted;
    texted.residentBytes = 12345;
    texted.text.text = text;
    platform::GuideLink address;
    address.area = QRectF(1, 2, 3, 4);
    address.address = u"https://example.org/番組"_s;
    platform::GuideLink place;
    place.area = QRectF(5, 6, 7, 8);
    place.page = 2;
    place.top = 0.5;
    texted.text.links = {address, place};
    const protocol::Texted read = protocol::DecodeTexted(protocol::Encode(texted), 3);
    QCOMPARE(read.residentBytes, 12345u);
    QCOMPARE(read.text.text, text);
    QCOMPARE(read.text.links, texted.text.links);
    // A place beyond the document's pages is no place.
    QVERIFY_THROWS_EXCEPTION(platform::Error, protocol::DecodeTexted(protocol::Encode(texted), 2));
}

void tst_GuideProtocol::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray good = protocol::EncodeLayer(small());
    // The run count, run 0's length in bytes and its units, then its boxes.
    const qsizetype firstBox = 4 + 4 + 2 * small().Runs().at(0).text.size();
    const auto with = [&good](qsizetype at, QByteArray bytes) {
        QByteArray b = good;
        b.replace(at, bytes.size(), bytes);
        return b;
    };

    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("a byte too many") << good + '\0';
    QTest::newRow("more runs than bytes") << with(0, u32(3));
    QTest::newRow("runs beyond the limit") << with(0, u32(0xFFFFFFFF));
    QTest::newRow("an empty run") << with(4, u32(0));
    QTest::newRow("a null run") << with(4, u32(0xFFFFFFFF));
    QTest::newRow("half a unit") << with(4, u32(3));
    QTest::newRow("more units than bytes") << with(4, u32(2000));
    QTest::newRow("units beyond the limit") << with(4, u32(0xFFFFFFFE));
    QTest::newRow("x not a number") << with(firstBox, f64(std::numeric_limits<double>::quiet_NaN()));
    QTest::newRow("y infinite") << with(firstBox + 8, f64(std::numeric_limits<double>::infinity()));
    QTest::newRow("negative width") << with(firstBox + 16, f64(-1));
    QTest::newRow("negative height") << with(firstBox + 24, f64(-0.5));
    QTest::newRow("off any page") << with(firstBox, f64(2e6));
    QTest::newRow("width off any page") << with(firstBox + 16, f64(1.5e6));
}

void tst_GuideProtocol::malformed()
{
    QFETCH(QByteArray, bytes);
    QVERIFY_THROWS_EXCEPTION(platform::Error, protocol::DecodeLayer(bytes));
    try {
        protocol::DecodeLayer(bytes);
    } catch (const platform::Error &e) {
        QVERIFY2(e.message().startsWith(u"番組表の文字情報が壊れています: "_s), qPrintable(e.message()));
    }
    // Inside a worker's answer, the same bytes are refused as well.
    QVERIFY_THROWS_EXCEPTION(platform::Error, protocol::DecodeTexted(u32(0) + u32(0) + bytes + u32(0), 1));
}

void tst_GuideProtocol::everyCutIsRefused()
{
    const QByteArray good = protocol::EncodeLayer(small());
    QCOMPARE(protocol::DecodeLayer(good).Texts(), (QStringList{u"0:00 ヒットパ\nレード"_s, u"ジャズ"_s}));
    for (qsizetype n = 0; n < good.size(); ++n)
        QVERIFY_THROWS_EXCEPTION(platform::Error, protocol::DecodeLayer(good.first(n)));
}

// Bytes damaged anywhere either read as some text layer, whose own bytes
// read back the same, or are refused with platform::Error.
void tst_GuideProtocol::damagedBytes()
{
    const QByteArray good = protocol::EncodeLayer(small());
    QRandomGenerator random(18);
    int refused = 0;
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes = good;
        for (int flips = 1 + int(random.bounded(3)); flips > 0; --flips)
            bytes[random.bounded(int(bytes.size()))] = char(random.bounded(256));
        try {
            const TextLayer text = protocol::DecodeLayer(bytes);
            QCOMPARE(protocol::EncodeLayer(text), bytes);
        } catch (const platform::Error &) {
            ++refused;
        }
    }
    QVERIFY(refused > 0);
}

QTEST_GUILESS_MAIN(tst_GuideProtocol)
#include "tst_guideprotocol.moc"
