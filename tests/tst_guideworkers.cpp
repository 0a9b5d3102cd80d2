// The document workers: guides drawn in another process exactly as Poppler
// draws them, bounded in time and memory, confined (and refusing to open
// anything when they cannot be), reading nothing of the user's, replaced
// when they die, and never trusted in what they answer.

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "platform/browser/worker/GuideDocument.h"
#include "platform/browser/worker/GuideProtocol.h"
#include "platform/browser/worker/GuideWorkers.h"
#include "platform/browser/worker/Landlock.h"
#include "platform/browser/worker/PopplerGuide.h"
#include "platform/browser/worker/Sandbox.h"
#include "platform/browser/worker/WorkerProcess.h"
#include "support/GuideFixtures.h"
#include "support/GuideWorkerProbe.h"

using platform::GuideDocument;
using platform::GuideWorkers;
using platform::PopplerGuide;

using namespace Qt::StringLiterals;

namespace {

// Three coloured boxes on a small page: enough ink to tell drawings apart.
QByteArray boxes()
{
    return fixtures::handMade({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >>",
                               fixtures::stream("1 0 0 rg 10 10 100 50 re f 0 0.5 0 rg 120 60 80 120 re f "
                                                "0 0 1 RG 4 w 20 150 m 280 20 l S")});
}

// A TrueType font whose embedded file inflates to gigabytes of zeros, in a
// stream of a few MiB: Poppler reads a font file whole.
QByteArray fontBomb()
{
    z_stream z{};
    deflateInit(&z, 9);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray block(1 << 16, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(zeros.constData()));
    z.avail_in = uInt(zeros.size());
    z.next_out = reinterpret_cast<Bytef *>(block.data());
    z.avail_out = uInt(block.size());
    // A full flush leaves nothing for the next MiB to refer back to, so the
    // same bytes stand for every further MiB of zeros.
    deflate(&z, Z_FULL_FLUSH);
    const qsizetype headerSize = 2;
    const QByteArray first = block.left(block.size() - qsizetype(z.avail_out));
    deflateEnd(&z);
    const QByteArray header = first.left(headerSize);
    const QByteArray mib = first.mid(headerSize);
    constexpr int MiBs = 3000;
    QByteArray data = header;
    data.reserve(headerSize + mib.size() * MiBs + 16);
    for (int i = 0; i < MiBs; ++i)
        data += mib;
    // The final empty block and the checksum of so many zeros.
    const quint64 length = quint64(MiBs) << 20;
    data += QByteArray("\x03\x00", 2);
    const quint32 adler = quint32((length % 65521) << 16 | 1);
    data += char(adler >> 24);
    data += char(adler >> 16);
    data += char(adler >> 8);
    data += char(adler);
    return fixtures::handMade(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
         fixtures::stream("BT /F1 24 Tf 20 700 Td (Bomb) Tj ET"),
         "<< /Type /Font /Subtype /TrueType /BaseFont /Bomb /FirstChar 32 /LastChar 32 /Widths [500] "
         "/FontDescriptor 6 0 R >>",
         "<< /Type /FontDescriptor /FontName /Bomb /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 /Ascent 800 "
         "/Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>",
         fixtures::stream(data, "/Filter /FlateDecode /Length1 " + QByteArray::number(length))});
}

QByteArray procEntry(qint64 pid, const char *name)
{
    QFile file(u"/proc/%1/%2"_s.arg(pid).arg(QLatin1StringView(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Long enough for a stand-in that answers at once, or not at ever.
constexpr int ShortLimitMs = 500;

qint64 residentKiB()
{
    for (const QByteArray &line : procEntry(getpid(), "status").split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

} // namespace

class tst_GuideWorkers : public QObject
{
    Q_OBJECT

    std::unique_ptr<GuideWorkers> workers;

    std::shared_ptr<GuideDocument> open(const QByteArray &bytes, QString *failure = nullptr)
    {
        std::shared_ptr<GuideDocument> document;
        QString why;
        bool done = false;
        workers->Open(bytes, u"test.pdf"_s, this, [&](auto guide, const QString &message) {
            document = std::move(guide);
            why = message;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 20000))
            qWarning() << "no answer to an opening";
        if (failure)
            *failure = why;
        return document;
    }

    // The drawing, or the failure's text with a null image.
    std::pair<QImage, QString> draw(const std::shared_ptr<GuideDocument> &document, int page, double scale,
                                    QRect part = {})
    {
        if (part.isNull())
            part = QRect(QPoint(0, 0), GuideDocument::PixelSize(document->PageSize(page), scale));
        std::pair<QImage, QString> result;
        bool done = false;
        workers->Render(document, page, scale, part, this, [&](QImage image, const QString &why) {
            result = {std::move(image), why};
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 20000))
            qWarning() << "no answer to a drawing";
        return result;
    }

private slots:
    void init()
    {
        qunsetenv("KALU_WORKER_DOUBLE_MODE");
        workers = std::make_unique<GuideWorkers>();
    }
    void cleanup() { workers.reset(); }

    // Through the worker, pixel for pixel what Poppler draws in-process,
    // whole and in part.
    void drawsAsPopplerDoes()
    {
        const std::shared_ptr<GuideDocument> document = open(boxes());
        QVERIFY(document);
        QCOMPARE(document->PageCount(), 1);
        QCOMPARE(document->PageSize(0), QSizeF(300, 200));
        const std::unique_ptr<PopplerGuide> local = PopplerGuide::Open(boxes());
        for (const QRect &part : {QRect(0, 0, 600, 400), QRect(100, 50, 200, 120)}) {
            const auto [image, failure] = draw(document, 0, 2.0, part);
            QVERIFY2(!image.isNull(), qPrintable(failure));
            QCOMPARE(image.convertToFormat(QImage::Format_RGB32),
                     local->Render(0, 2.0, part).convertToFormat(QImage::Format_RGB32));
        }
        QVERIFY(!workers->ProcessIds().empty());
    }

    // The text layer and links of a page as a worker reads them are what
    // Poppler gives in-process; once read, they are kept with the document.
    void readsTextAndLinks()
    {
        QFile file(QStringLiteral(KALU_FIXTURES "/browser-guide.pdf"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const std::shared_ptr<GuideDocument> document = open(bytes);
        QVERIFY(document);
        const std::unique_ptr<PopplerGuide> local = PopplerGuide::Open(bytes);
        bool anyLink = false;
        for (int page = 0; page < document->PageCount(); ++page) {
            std::shared_ptr<const platform::PageText> text;
            QString failure;
            workers->Text(document, page, this, [&](auto read, const QString &why) {
                text = std::move(read);
                failure = why;
            });
            QTRY_VERIFY(text || !failure.isEmpty());
            QVERIFY2(text, qPrintable(failure));
            const platform::PageText expected = local->Text(page);
            QCOMPARE(text->text, expected.text);
            QCOMPARE(text->links, expected.links);
            QVERIFY(!text->text.Runs().isEmpty());
            QCOMPARE(document->Text(page), text);
            for (const platform::GuideLink &link : text->links)
                anyLink = anyLink || link.address.startsWith(u"http"_s);
        }
        QVERIFY(anyLink);
    }

    // A page that takes too long is stopped with its worker at the real
    // limit (the other tests shorten it); the document's other pages still
    // draw.
    void slowPageStopped()
    {
        const std::shared_ptr<GuideDocument> document = open(fixtures::slowFirstPage());
        QVERIFY(document);
        QSignalSpy ended(workers.get(), &GuideWorkers::WorkerEnded);
        QElapsedTimer clock;
        clock.start();
        const auto [image, failure] = draw(document, 0, 1.0);
        QVERIFY2(clock.elapsed() >= GuideWorkers::DrawLimitMs, qPrintable(QString::number(clock.elapsed()) + failure));
        QVERIFY(image.isNull());
        QCOMPARE(failure, GuideWorkers::TooSlow);
        QCOMPARE(ended.count(), 1);
        const auto [second, why] = draw(document, 1, 1.0);
        QVERIFY2(!second.isNull(), qPrintable(why));
        QCOMPARE(second.pixelColor(100, 842 - 750).red(), 255);
    }

    // A document built to take gigabytes costs a worker, which is stopped
    // (out of memory, or over a short time limit on a slow machine); the
    // program's own memory does not grow with it.
    void bombStopped()
    {
        workers->SetTimeLimits(GuideWorkers::OpenLimitMs, 2000);
        const QByteArray bomb = fontBomb();
        const qint64 before = residentKiB();
        QString failure;
        std::shared_ptr<GuideDocument> document = open(bomb, &failure);
        if (document) {
            const auto [image, why] = draw(document, 0, 1.0);
            QVERIFY(image.isNull());
            failure = why;
        }
        QVERIFY2(failure == GuideWorkers::TooLarge || failure == GuideWorkers::TooSlow, qPrintable(failure));
        QVERIFY2(residentKiB() - before < 64 * 1024, qPrintable(QString::number(residentKiB() - before)));
        // The next document is drawn as ever.
        const std::shared_ptr<GuideDocument> next = open(boxes());
        QVERIFY(next);
        QVERIFY(!draw(next, 0, 1.0).first.isNull());
    }

    // Killed from outside while idle: the next request starts another.
    void killedFromOutside()
    {
        const std::shared_ptr<GuideDocument> document = open(boxes());
        QVERIFY(!draw(document, 0, 1.0).first.isNull());
        // Every worker there is, the second one too once it has started.
        QTRY_COMPARE(workers->ProcessIds().size(), std::size_t(GuideWorkers::Count));
        const std::vector<qint64> before = workers->ProcessIds();
        QSignalSpy ended(workers.get(), &GuideWorkers::WorkerEnded);
        for (qint64 pid : before)
            QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_COMPARE(ended.count(), int(before.size()));
        const auto [image, failure] = draw(document, 0, 1.5);
        QVERIFY2(!image.isNull(), qPrintable(failure));
        for (qint64 pid : workers->ProcessIds())
            QVERIFY(std::find(before.begin(), before.end(), pid) == before.end());
    }

    // Whatever a worker answers is checked: a malformed answer counts as a
    // dead worker, which is tried once more per document.
    void untrustedAnswers_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("workersEnded");
        const QString died = GuideWorkers::Died;
        QTest::newRow("dies at start") << "exit-at-start"_ba << false << died << 2;
        QTest::newRow("garbage") << "garbage"_ba << false << died << 2;
        QTest::newRow("answer to another call") << "wrong-call"_ba << false << died << 2;
        QTest::newRow("page count beyond the answer") << "lying-count"_ba << false << died << 2;
        QTest::newRow("crashes when drawing") << "crash-draw"_ba << true << died << 2;
        QTest::newRow("image beyond the shared pixels") << "beyond-pixels"_ba << true << died << 2;
        QTest::newRow("image of another size") << "wrong-size"_ba << true << died << 2;
        QTest::newRow("out of memory") << "oom-draw"_ba << true << GuideWorkers::TooLarge << 1;
        QTest::newRow("never answers") << "silent-draw"_ba << true << GuideWorkers::TooSlow << 1;
        // A sound answer from a worker that has grown: delivered, then the
        // worker is replaced.
        QTest::newRow("grown large") << "large"_ba << true << QString() << 2;
    }

    void untrustedAnswers()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, opens);
        QFETCH(QString, failure);
        QFETCH(int, workersEnded);
        qputenv("KALU_WORKER_DOUBLE_MODE", mode);
        workers->SetProgram(QStringLiteral(KALU_WORKER_DOUBLE));
        workers->SetTimeLimits(ShortLimitMs, ShortLimitMs);
        QSignalSpy ended(workers.get(), &GuideWorkers::WorkerEnded);
        QString why;
        const std::shared_ptr<GuideDocument> document = open(boxes(), &why);
        QCOMPARE(bool(document), opens);
        if (document) {
            const auto [image, drawnWhy] = draw(document, 0, 1.0);
            QCOMPARE(image.isNull(), !failure.isEmpty());
            why = drawnWhy;
        }
        QCOMPARE(why, failure);
        QTRY_COMPARE(ended.count(), workersEnded);
    }

    // The workers: their own network namespace, no sockets, no new
    // privileges, an address-space limit.
    void confinement()
    {
        const std::shared_ptr<GuideDocument> document = open(boxes());
        QVERIFY(document);
        const qint64 pid = workers->ProcessIds().front();
        const QByteArray status = procEntry(pid, "status");
        QVERIFY2(status.contains("\nSeccomp:\t2\n"), status.constData());
        QVERIFY(status.contains("\nNoNewPrivs:\t1\n"));
        QVERIFY(QFile::symLinkTarget(u"/proc/%1/ns/net"_s.arg(pid)) != QFile::symLinkTarget(u"/proc/self/ns/net"_s));
#ifndef KALU_SANITIZE
        QVERIFY(procEntry(pid, "limits").contains("Max address space         1073741824           1073741824"));
#endif
        QVERIFY(procEntry(pid, "environ").indexOf("DISPLAY=") < 0);

        // What the confinement refuses, in a process of the test's own.
        const pid_t child = fork();
        if (child == 0) {
            const platform::Sandbox::Confinement confinement = platform::Sandbox::Enter();
            int fault = 0;
            if (!confinement.filtered)
                fault |= 1;
            if (socket(AF_UNIX, SOCK_STREAM, 0) >= 0 || errno != EACCES)
                fault |= 2;
            if (socket(AF_INET, SOCK_STREAM, 0) >= 0)
                fault |= 4;
            if (!QFile(u"/proc/self/status"_s).open(QIODevice::ReadOnly))
                fault |= 8;
            _exit(fault);
        }
        int code = -1;
        QCOMPARE(waitpid(child, &code, 0), child);
        QVERIFY(WIFEXITED(code));
        QCOMPARE(WEXITSTATUS(code), 0);
    }

    // A worker that cannot set its system-call filter opens nothing: the
    // area gets the reason instead of the guide, and it is no crash to retry.
    void unconfinedOpensNothing()
    {
        workers->SetProgram(QStringLiteral(KALU_UNCONFINED_WORKER));
        QSignalSpy ended(workers.get(), &GuideWorkers::WorkerEnded);
        QString failure;
        QVERIFY(!open(boxes(), &failure));
        QCOMPARE(failure, GuideWorkers::Unconfined);
        const qint64 pid = workers->ProcessIds().front();
        // It is the real worker, run where the filter is refused.
        QCOMPARE(QFile::symLinkTarget(u"/proc/%1/exe"_s.arg(pid)),
                 QFileInfo(GuideWorkers::DefaultProgram()).canonicalFilePath());
        QCOMPARE(ended.count(), 0);
    }

    void filesClosedOff_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("answer");
        QTest::newRow("a file of the user's") << "r$HOME/secret.txt"_ba << u"EACCES"_s;
        QTest::newRow("a folder of the user's") << "r$HOME/.ssh"_ba << u"EACCES"_s;
        QTest::newRow("the system's passwords") << "r/etc/shadow"_ba << u"EACCES"_s;
        QTest::newRow("the system's configuration") << "r/etc/hostname"_ba << u"EACCES"_s;
        QTest::newRow("a new file in /tmp") << "w$TMP/new.txt"_ba << u"EACCES"_s;
        QTest::newRow("a file in /tmp, to write") << "w$TMP/old.txt"_ba << u"EACCES"_s;
        QTest::newRow("a file in /tmp, to read") << "r$TMP/old.txt"_ba << u"EACCES"_s;
        QTest::newRow("a font of the user's, to write") << "w$HOME/.fonts/mine.ttf"_ba << u"EACCES"_s;
#ifndef KALU_SANITIZE
        QTest::newRow("another process") << "r/proc/1/environ"_ba << u"EACCES"_s;
        QTest::newRow("its own process") << "r/proc/self/status"_ba << u"EACCES"_s;
#endif
        // What drawing needs stays readable.
        QTest::newRow("a font of the user's") << "r$HOME/.fonts/mine.ttf"_ba << probe::Opened;
        QTest::newRow("a font of the system's") << "r/usr/share/fonts"_ba << probe::Opened;
        QTest::newRow("fontconfig's configuration") << "r/etc/fonts/fonts.conf"_ba << probe::Opened;
        QTest::newRow("Poppler's data") << "r/usr/share/poppler"_ba << probe::Opened;
    }

    // Asked from inside the worker (the probe is the worker's own main loop
    // with one more request): it reads only what drawing needs and writes
    // nowhere.
    void filesClosedOff()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, answer);
        if (platform::Landlock::Abi() == 0)
            QSKIP("the kernel has no Landlock");
        QTemporaryDir home, tmp;
        QVERIFY(QDir(home.path()).mkpath(u".fonts"_s) && QDir(home.path()).mkpath(u".ssh"_s));
        for (const QString &path : {home.filePath(u"secret.txt"_s), home.filePath(u".fonts/mine.ttf"_s),
                                    tmp.filePath(u"old.txt"_s)}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
        }
        request.replace("$HOME", home.path().toLocal8Bit()).replace("$TMP", tmp.path().toLocal8Bit());

        std::vector<QByteArray> environment = platform::WorkerProcess::Environment();
        std::erase_if(environment, [](const QByteArray &v) { return v.startsWith("HOME=") || v.startsWith("XDG_"); });
        environment.push_back("HOME=" + home.path().toLocal8Bit());
        const int pixels = memfd_create("probe-pixels", MFD_CLOEXEC);
        QVERIFY(pixels >= 0 && ftruncate(pixels, 4096) == 0);
        platform::WorkerProcess process(QStringLiteral(KALU_WORKER_PROBE), environment, pixels);
        ::close(pixels);
        namespace protocol = platform::GuideProtocol;
        protocol::FrameReader reader(protocol::MostAnswer);
        connect(&process, &platform::WorkerProcess::Output, this, [&](const QByteArray &bytes) { reader.Feed(bytes); });
        process.Write(protocol::Frame(probe::Kind, 1, request));
        protocol::Header header{};
        QByteArray payload;
        QVERIFY(QTest::qWaitFor([&] { return reader.Next(header, payload); }, 10000));
        QCOMPARE(header.kind, protocol::Kind::Failed);
        QCOMPARE(protocol::DecodeFailed(payload).message, answer);
        QVERIFY(!QFile::exists(tmp.filePath(u"new.txt"_s)));
    }

    // Every guide there is to test with (the fixtures and every guide of the
    // stand-in) draws through the confined worker exactly as Poppler draws it
    // in this process, and the fixtures read the same: nothing drawing or
    // reading needs is closed off.
    void everyGuideAsInProcess()
    {
        QStringList files{QStringLiteral(KALU_FIXTURES "/browser-guide.pdf")};
        for (const QString &dir : {u"/weekly/proglist"_s, u"/weekly/proglist2"_s}) {
            const QDir d(QStringLiteral(KALU_STAND_IN_ROOT) + dir);
            for (const QString &name : d.entryList({u"*.pdf"_s}, QDir::Files, QDir::Name))
                files << d.filePath(name);
        }
        QVERIFY(files.size() > 100);
        // Small, so that the run stays short: every glyph still comes from
        // its font file.
        constexpr double scale = 0.15;
        struct Guide
        {
            QString path;
            QByteArray bytes;
            std::shared_ptr<GuideDocument> document;
            QImage image;
            std::shared_ptr<const platform::PageText> text;
            QString failure;
        };
        std::vector<Guide> guides(std::size_t(files.size()));
        int pending = 0;
        for (std::size_t i = 0; i < guides.size(); ++i) {
            Guide &guide = guides[i];
            guide.path = files[qsizetype(i)];
            QFile file(guide.path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            guide.bytes = file.readAll();
            ++pending;
            workers->Open(guide.bytes, guide.path, this, [&, i](auto document, const QString &why) {
                Guide &g = guides[i];
                g.document = std::move(document);
                g.failure = why;
                --pending;
                if (!g.document)
                    return;
                const bool fixture = g.path.startsWith(QStringLiteral(KALU_FIXTURES));
                pending += fixture ? 2 : 1;
                const QRect part(QPoint(0, 0), GuideDocument::PixelSize(g.document->PageSize(0), scale));
                workers->Render(g.document, 0, scale, part, this, [&, i](QImage image, const QString &why) {
                    guides[i].image = std::move(image);
                    guides[i].failure += why;
                    --pending;
                });
                if (fixture) {
                    workers->Text(g.document, 0, this, [&, i](auto text, const QString &why) {
                        guides[i].text = std::move(text);
                        guides[i].failure += why;
                        --pending;
                    });
                }
            });
        }
        QVERIFY(QTest::qWaitFor([&] { return pending == 0; }, 120000));
        for (const Guide &guide : guides) {
            const QString name = QFileInfo(guide.path).fileName();
            QVERIFY2(guide.document && !guide.image.isNull(), qPrintable(name + u": "_s + guide.failure));
            const std::unique_ptr<PopplerGuide> local = PopplerGuide::Open(guide.bytes);
            const QRect part(QPoint(0, 0), GuideDocument::PixelSize(local->PageSize(0), scale));
            QVERIFY2(guide.image.convertToFormat(QImage::Format_RGB32)
                         == local->Render(0, scale, part).convertToFormat(QImage::Format_RGB32),
                     qPrintable(name));
            if (!guide.path.startsWith(QStringLiteral(KALU_FIXTURES)))
                continue;
            QVERIFY2(guide.text, qPrintable(name + u": "_s + guide.failure));
            const platform::PageText text = local->Text(0);
            QVERIFY2(guide.text->text == text.text && guide.text->links == text.links, qPrintable(name));
        }
    }

    // A drawing nobody wants any more is never delivered, and a worker long
    // busy with it is given up for the drawing now wanted.
    void obsoleteRequestDropped()
    {
        const std::shared_ptr<GuideDocument> slow = open(fixtures::slowFirstPage());
        const std::shared_ptr<GuideDocument> quick = open(boxes());
        QVERIFY(slow && quick);
        bool delivered = false;
        QSignalSpy ended(workers.get(), &GuideWorkers::WorkerEnded);
        // Both workers busy with the slow page.
        std::vector<GuideWorkers::Ticket> tickets;
        for (double scale : {1.0, 1.1})
            tickets.push_back(workers->Render(slow, 0, scale, QRect(0, 0, 500, 500), this,
                                              [&](QImage, QString) { delivered = true; }));
        // Long enough for both to be well into the drawing, however slowly
        // the workers start.
        QTest::qWait(GuideWorkers::GiveUpObsoleteAfterMs + 1500);
        for (GuideWorkers::Ticket ticket : tickets)
            workers->Cancel(ticket);
        QCOMPARE(ended.count(), 2);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!draw(quick, 0, 1.0).first.isNull());
        QVERIFY(clock.elapsed() < GuideWorkers::DrawLimitMs);
        QTest::qWait(100);
        QVERIFY(!delivered);
        QCOMPARE(workers->Pending(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_GuideWorkers)
#include "tst_guideworkers.moc"
