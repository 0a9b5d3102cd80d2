// Find as you type in the shown guide, timed from inside: each query of a
// list typed into the find bar one character at a time, from the key to the
// end of the paint that shows the highlights; on the stand-in's guide and on
// a 100-page document. Prints one JSON object.
//
// kalu-bench-find <guide address> <address of the 100-page document> <file to write it to> <query>...

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTest>
#include <QUrl>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include "platform/Application.h"
#include "platform/browser/FindBar.h"
#include "platform/browser/guide/GuideView.h"
#include "platform/browser/WebBrowser.h"

using namespace Qt::StringLiterals;
using platform::GuideView;
using platform::WebBrowser;

namespace {

// A hundred pages of weekly grids, titles of the stand-in's kind in their
// cells, some of them the queries' words.
void writeHundredPages(const QString &path)
{
    const QStringList titles = {u"ミッドナイト・セレクション"_s, u"ランキング ＴＯＰ３０"_s, u"モーニング・ヒット"_s,
                                u"ジャズ・ラウンジ"_s, u"ヒットパレード"_s, u"クラシック名曲選"_s,
                                u"Moonlight Drive"_s, u"ナイトフライト"_s};
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(QPageLayout::Landscape);
    writer.setResolution(72);
    QPainter painter(&writer);
    painter.setFont(QFont(u"IPAGothic"_s, 7));
    const QRect page = painter.viewport();
    const int columns = 7, rows = 24;
    const double w = (page.width() - 40.0) / columns, h = (page.height() - 40.0) / rows;
    for (int p = 0; p < 100; ++p) {
        if (p > 0)
            writer.newPage();
        for (int c = 0; c < columns; ++c)
            for (int r = 0; r < rows; ++r) {
                const QRectF cell(20 + c * w, 20 + r * h, w, h);
                painter.drawRect(cell);
                painter.drawText(cell.adjusted(2, 1, -2, -1), Qt::TextWordWrap,
                                 u"%1:00 "_s.arg(r) + titles[(p * 7 + c * 3 + r) % titles.size()]);
            }
    }
}

// Runs the program's kind of loop until ready() holds, at most ms.
template<class Ready>
bool waitFor(Ready ready, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready() && clock.elapsed() < ms) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return ready();
}

// Times the end of the view's next paint.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *viewport) { viewport->installEventFilter(this); }
    qint64 paintedAt = -1;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_inside)
            return false;
        m_inside = true;
        watched->event(event);
        m_inside = false;
        paintedAt = clock.nsecsElapsed();
        return true;
    }

private:
    bool m_inside = false;
};

QJsonObject timeTyping(WebBrowser &browser, const QStringList &queries)
{
    GuideView *view = browser.Guide();
    PaintWatch watch(view->viewport());
    QList<double> times;
    int found = 0;
    for (const QString &query : queries) {
        browser.OpenFindBar(QString());
        QLineEdit *field = browser.Finder()->QueryField();
        field->clear();
        waitFor([] { return false; }, 50);
        for (const QChar c : query) {
            watch.paintedAt = -1;
            watch.clock.start();
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &release);
            waitFor([&] { return watch.paintedAt >= 0; }, 2000);
            if (watch.paintedAt >= 0)
                times.append(double(watch.paintedAt) / 1e6);
            // A typist's pace.
            waitFor([] { return false; }, 60);
        }
        found += int(view->Matches().size());
    }
    std::sort(times.begin(), times.end());
    const double median = times.isEmpty() ? -1 : times.at(times.size() / 2);
    const double worst = times.isEmpty() ? -1 : times.last();
    return {{u"keys"_s, int(times.size())}, {u"median_ms"_s, median}, {u"max_ms"_s, worst}, {u"matches"_s, found}};
}

} // namespace

int main(int argc, char **argv)
{
    const platform::Application::Arguments arguments = platform::Application::PrepareProcess();
    QApplication app(arguments.count, arguments.values);
    platform::Application::Initialize(app);
    if (argc < 5) {
        std::fputs("usage: kalu-bench-find <guide> <hundred-page address> <hundred-page file> <query>...\n", stderr);
        return 2;
    }
    writeHundredPages(QString::fromUtf8(argv[3]));
    QStringList queries;
    for (int i = 4; i < argc; ++i)
        queries << QString::fromUtf8(argv[i]);

    WebBrowser browser;
    browser.resize(801, 493);
    browser.show();
    QJsonObject results;
    for (const auto &[name, address] : {std::pair{u"guide"_s, QString::fromUtf8(argv[1])},
                                        std::pair{u"hundred_pages"_s, QString::fromUtf8(argv[2])}}) {
        browser.Navigate(address);
        // Typed once the document shows and its text is read, as a reader
        // looks before typing.
        browser.OpenFindBar(u"x"_s);
        // The guide shown before meets the rest at once: wait for this one.
        const QUrl wanted(address);
        if (!waitFor([&] {
                return browser.Url() == wanted && !browser.Loading() && browser.ShowsGuide()
                       && browser.Guide()->Document() && browser.Guide()->TextComplete();
            },
                     60000))
            std::fprintf(stderr, "kalu-bench-find: %s not read\n", qPrintable(name));
        results.insert(name, timeTyping(browser, queries));
    }
    std::printf("%s\n", QJsonDocument(results).toJson(QJsonDocument::Compact).constData());
    return 0;
}
