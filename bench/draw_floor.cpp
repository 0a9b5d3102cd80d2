// What the document workers add to a drawing: the same page drawn by Poppler
// in this process and through a worker, after the pause a reader leaves
// between clicks and back to back, with no window and no screen grabs.
//
//   kalu-bench-draw PIXELS_PER_POINT PDF [PDF...]
//
// Prints "draw NAME inprocess|worker idle|busy MS" for each drawing.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "platform/Error.h"
#include "platform/browser/worker/GuideDocument.h"
#include "platform/browser/worker/GuideWorkers.h"
#include "platform/browser/worker/PopplerGuide.h"

namespace {

constexpr int Drawings = 20;
// The in-process harness's settle between clicks (bench::SettleMs).
constexpr int PauseMs = 700;

void print(const QString &name, const char *where, bool idle, double ms)
{
    std::printf("draw %s %s %s %.3f\n", qPrintable(name), where, idle ? "idle" : "busy", ms);
    std::fflush(stdout);
}

// Waits as the program does between clicks: in the event loop.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void measure(const QString &path, double pixelsPerPoint)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw platform::Error(QStringLiteral("cannot read ") + path);
    const QByteArray bytes = file.readAll();
    const QString name = QFileInfo(path).fileName();

    const std::unique_ptr<platform::PopplerGuide> local = platform::PopplerGuide::Open(bytes);
    const QRect page(QPoint(0, 0), platform::GuideDocument::PixelSize(local->PageSize(0), pixelsPerPoint));

    platform::GuideWorkers workers;
    std::shared_ptr<platform::GuideDocument> document;
    QString failure;
    QEventLoop opening;
    workers.Open(bytes, name, &opening, [&](std::shared_ptr<platform::GuideDocument> opened, QString why) {
        document = std::move(opened);
        failure = why;
        opening.quit();
    });
    opening.exec();
    if (!document)
        throw platform::Error(failure);

    for (const bool idle : {true, false}) {
        for (int i = 0; i < Drawings; ++i) {
            if (idle)
                pause(PauseMs);
            QElapsedTimer clock;
            clock.start();
            local->Render(0, pixelsPerPoint, page);
            print(name, "inprocess", idle, clock.nsecsElapsed() / 1e6);

            if (idle)
                pause(PauseMs);
            QEventLoop drawing;
            QImage image;
            clock.restart();
            workers.Render(document, 0, pixelsPerPoint, page, &drawing, [&](QImage drawn, QString why) {
                image = std::move(drawn);
                failure = why;
                drawing.quit();
            });
            drawing.exec();
            if (image.isNull())
                throw platform::Error(failure);
            print(name, "worker", idle, clock.nsecsElapsed() / 1e6);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: kalu-bench-draw PIXELS_PER_POINT PDF [PDF...]\n");
        return 2;
    }
    const double pixelsPerPoint = QString::fromLocal8Bit(argv[1]).toDouble();
    try {
        for (int i = 2; i < argc; ++i)
            measure(QString::fromLocal8Bit(argv[i]), pixelsPerPoint);
    } catch (const platform::Error &error) {
        std::printf("FAIL %s\n", qPrintable(error.message()));
        return 1;
    }
    return 0;
}
