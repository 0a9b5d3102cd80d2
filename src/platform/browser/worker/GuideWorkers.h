#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/browser/worker/GuideProtocol.h"

class QTimer;

namespace platform {

class GuideDocument;
class WorkerProcess;
struct PageText;

// The document workers: helper processes that open and draw guides with
// Poppler, so that one bad document from the net can neither freeze the
// window nor take its memory. Each worker runs under an address-space limit
// and every request under a time limit; a worker over either is killed and
// another started. Pixels come back through memory both processes map.
//
// Everything is asynchronous: answers arrive through the event loop, never
// inside the call that asked, and only while the context object lives. Nor
// does a worker's start wait for it: it is spawned without a copy of this
// process, and its pipes and its end are watched by the event loop.
class GuideWorkers : public QObject
{
    Q_OBJECT

public:
    using Ticket = quint64;
    // document null and failure set when the bytes could not be opened.
    using Opened = std::function<void(std::shared_ptr<GuideDocument> document, QString failure)>;
    // image null and failure set when the part could not be drawn.
    using Drawn = std::function<void(QImage image, QString failure)>;
    // text null and failure set when the page could not be read.
    using Read = std::function<void(std::shared_ptr<const PageText> text, QString failure)>;

    // Two cores help two workers; more would only share them.
    static constexpr int Count = 2;
    // The time limits of an opening, and of a drawing or a reading.
    static constexpr int OpenLimitMs = 5000;
    static constexpr int DrawLimitMs = 5000;
    static constexpr qint64 AddressSpace = GuideProtocol::AddressSpace;
    // A worker left this large by a document is replaced once it is idle, so
    // that the memory goes back to the system.
    static constexpr qint64 ReplaceAbove = 192ll << 20;
    // A request made obsolete that has run this long gives its worker up for
    // the requests now wanted.
    static constexpr int GiveUpObsoleteAfterMs = 250;
    // After the first worker, the others start this much later: not in the
    // middle of the first guide's drawing, whose two cores they would share.
    static constexpr int StartOthersAfterMs = 1000;

    static inline const QString TooSlow = QStringLiteral("この番組表は描画に時間がかかりすぎるため表示できません");
    static inline const QString TooSlowToRead =
        QStringLiteral("この番組表は文字を読み取るのに時間がかかりすぎるため読めません");
    static inline const QString TooSlowToOpen = QStringLiteral("この番組表は開くのに時間がかかりすぎるため表示できません");
    static inline const QString TooLarge =
        QStringLiteral("この番組表は描画に必要なメモリが大きすぎるため表示できません");
    static inline const QString Died =
        QStringLiteral("番組表を描画するプロセスが繰り返し異常終了したため表示できません");
    // A worker that could not confine itself opens nothing.
    static inline const QString Unconfined = QStringLiteral("番組表を安全に開けないため表示できません");

    explicit GuideWorkers(QObject *parent = nullptr);
    ~GuideWorkers() override;

    // Throws platform::Error at once for bytes that cannot be a guide. The
    // text of the first readPages pages comes in the same trip, kept with the
    // document before it is handed over.
    Ticket Open(QByteArray bytes, QString fileName, QObject *context, Opened done, int readPages = 0);
    Ticket Render(std::shared_ptr<GuideDocument> document, int page, double pixelsPerPoint, QRect part,
                  QObject *context, Drawn done);
    // A page's text layer and links, kept with the document once read.
    Ticket Text(std::shared_ptr<GuideDocument> document, int page, QObject *context, Read done);
    // The answer is never delivered; a worker busy with it may be given up.
    void Cancel(Ticket ticket);
    // For printing, which draws page after page for the printer: waits for the
    // drawing in an event loop of its own that leaves user input aside, so
    // that the window still paints and the workers are heard, but no click
    // comes in between (a modal wait, bounded by the workers' time limits).
    // Throws platform::Error.
    QImage RenderNow(const std::shared_ptr<GuideDocument> &document, int page, double pixelsPerPoint, QRect part);
    // A document that is gone: the workers let their copies go.
    void Forget(quint64 document);

    // The worker executable: libexec/kalu/kalu-guide-worker beside the
    // program's own folder, in the build tree and installed alike.
    static QString DefaultProgram();
    // Tests put a stand-in worker here.
    void SetProgram(const QString &path) { m_program = path; }
    // Tests shorten the time limits, for requests made from now on.
    void SetTimeLimits(int openMs, int drawMs)
    {
        m_openLimitMs = openMs;
        m_drawLimitMs = drawMs;
    }
    // Running workers, for tests and the benchmark.
    std::vector<qint64> ProcessIds() const;
    // Requests waiting or in hand.
    int Pending() const;

signals:
    // A worker was stopped or died (tests watch this).
    void WorkerEnded(qint64 pid);

private:
    struct Job;
    struct Worker;
    enum class Ending { Timeout, Died, Garbage, Replaced };

    Ticket enqueue(std::shared_ptr<Job> job);
    void dispatch();
    bool start(Worker &worker);
    // A worker's start is through: process null when it failed.
    void started(Worker &worker, WorkerProcess *process);
    QString cannotStart() const;
    void send(Worker &worker, int kind, const QByteArray &payload, int limitMs);
    void assign(Worker &worker, std::shared_ptr<Job> job);
    void request(Worker &worker, const Job &job);
    void received(Worker &worker, const QByteArray &bytes);
    void answered(Worker &worker, int kind, const QByteArray &payload);
    void end(Worker &worker, Ending ending);
    void finish(const std::shared_ptr<Job> &job, std::shared_ptr<GuideDocument> document, QImage image,
                QString failure, std::shared_ptr<const PageText> text = {});
    void heard(Worker &worker, const QByteArray &errors);

    QString m_program;
    int m_openLimitMs = OpenLimitMs;
    int m_drawLimitMs = DrawLimitMs;
    std::vector<std::unique_ptr<Worker>> m_workers;
    // What workers said of themselves on stderr, passed on once each.
    std::set<QByteArray> m_notes;
    // False once this is gone, for workers whose start was under way.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::deque<std::shared_ptr<Job>> m_queue;
    // Deaths of a worker in hand with each document, for the one retry.
    std::map<quint64, int> m_deaths;
    quint64 m_nextDocument = 1;
    Ticket m_nextTicket = 1;
    quint32 m_nextCall = 1;
    bool m_ending = false;
};

} // namespace platform
