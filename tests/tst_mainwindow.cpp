// The main window against a loopback copy of the service's site: layout,
// resize rule, channel grid, guide addresses, history buttons and the overlay.
// One window for the whole run, as in the program: its creation pauses 4.5 s
// and opens the first guide. What creation left is noted once it has settled,
// and init() brings the window back to that state, so the tests run alone and
// in any order.

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QWebEngineHistory>
#include <QWebEngineView>
#include <QtTest>

#include "Sites.h"
#include "Unit1.h"
#include "platform/Application.h"
#include "platform/ListBox.h"
#include "platform/browser/search/ChannelSearch.h"
#include "platform/browser/search/SearchResults.h"
#include "platform/browser/FindBar.h"
#include "platform/browser/guide/GuideView.h"
#include "platform/browser/WebBrowser.h"
#include "support/LoopbackServer.h"
#include "support/ModalBox.h"
#include "support/TestSite.h"
#include "support/WindowTestMain.h"

using namespace Qt::StringLiterals;

namespace {

// Reads a fixture whole; an unreadable file ends the run with qFatal, since the route it feeds
// could not be served.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

// Serves the fixture stored under TestSite::Root at the same path the route answers, as a PDF
// reply.
QByteArray guide(const char *path)
{
    return LoopbackServer::ok(fileBytes(TestSite::Root + QString::fromLatin1(path)), "application/pdf");
}

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> server;
    // Owned by the test and deleted in cleanupTestCase; initTestCase checks that the global Form1
    // points to the same window.
    TForm1 *form = nullptr;

    // The window as its creation left it, once the first guide was shown.
    struct
    {
        int row = -1;
        QString channel;
        QString shownPath;
        QList<QByteArray> guides;
        QPoint pos;
        QWidget *focus = nullptr;
    } created;

    // Paths requested under /weekly/, in arrival order; the top page and support page are left
    // out. init does not clear the server, so tests that compare the whole list call
    // server->clear() first.
    QList<QByteArray> guideRequests() const
    {
        QList<QByteArray> guides;
        for (const QByteArray &path : server->paths())
            if (path.startsWith("/weekly/"))
                guides << path;
        return guides;
    }

    // Empty when no guide was requested, so QTRY polls keep waiting instead of indexing an empty
    // list.
    QByteArray lastGuide() const
    {
        const auto guides = guideRequests();
        return guides.isEmpty() ? QByteArray() : guides.last();
    }

    // Clicks the centre of the exactly matching item in the grid's viewport, so the form receives
    // a user click; clickNotice shows that a selection set from code opens nothing.
    void clickItem(const QString &text)
    {
        const auto found = form->ListBox1->findItems(text, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        const QRect rect = form->ListBox1->visualItemRect(found.first());
        QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, rect.center());
    }

    QUrl shownUrl() const { return form->WebBrowser1->Url(); }

private slots:
    void initTestCase()
    {
        // Listens on the port TestSite gives, so the addresses the window opens arrive here.
        server = std::make_unique<LoopbackServer>(TestSite::Port());
        // Routes for the guides whose pages the tests display. Type-ahead rows also request guides
        // without a route, such as 440, and only check that the request was made.
        for (const char *path : {"/weekly/proglist/401.pdf", "/weekly/proglist/412.pdf",
                                 "/weekly/proglist2/412.pdf", "/weekly/proglist/413.pdf",
                                 "/weekly/proglist/498.pdf", "/weekly/proglist2/498.pdf"})
            server->setRoute(path, guide(path));
        server->setRoute("/", LoopbackServer::ok("<html><body><h1>top</h1></body></html>", "text/html"));
        server->setRoute("/~kalu/soft/kalu.htm",
                         LoopbackServer::ok("<html><body><h1>support</h1></body></html>", "text/html"));

        QElapsedTimer clock;
        clock.start();
        form = new TForm1;
        // Timed because the constructor itself must block for at least StartPauseMs before
        // returning.
        QVERIFY(clock.elapsed() >= TForm1::StartPauseMs);
        QCOMPARE(Form1, form);
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form));

        // Noted right after showing, before later event handling could move the selection.
        created.row = form->ListBox1->currentRow();
        created.channel = form->CurrentChannel();
        (void)QTest::qWaitFor([this] { return shownUrl().path() == u"/weekly/proglist/401.pdf"_s; }, 10000);
        created.shownPath = shownUrl().path();
        // Long enough for a second request of the guide to show.
        QTest::qWait(500);
        created.guides = guideRequests();
        created.pos = form->pos();
        created.focus = QApplication::focusWidget();
    }

    // The window goes first, then the server it loads from.
    void cleanupTestCase()
    {
        delete form;
        server.reset();
    }

    // The state the window is in once created: shown at its layout size, the
    // first guide shown with nothing to go back or forward to, channel 401
    // selected, the overlay hidden.
    void init()
    {
        // Earlier tests may have hidden the window (the exit button) or resized it (resizeRule,
        // maximized); each step runs only when needed.
        if (!form->isVisible()) {
            form->show();
            form->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(form));
        }
        if (form->size() != QSize(TForm1::ClientWidth, TForm1::ClientHeight)) {
            form->showNormal();
            form->resize(TForm1::ClientWidth, TForm1::ClientHeight);
            QTRY_COMPARE(form->size(), QSize(TForm1::ClientWidth, TForm1::ClientHeight));
        }
        // BitBtn4Click toggles the overlay, so calling it while the overlay is shown hides it.
        if (GuideShown)
            form->BitBtn4Click();
        // A click rather than setCurrentRow, since only a user action opens the guide and sets the
        // channel.
        if (form->ListBox1->currentRow() != 0 || form->CurrentChannel() != u"401"_s)
            clickItem(u"401"_s);
        QTRY_COMPARE_WITH_TIMEOUT(shownUrl().path(), u"/weekly/proglist/401.pdf"_s, 10000);
        // Leaves the 401 guide as the only history entry, which historyButtons relies on for its
        // "nothing before or after" case.
        form->WebBrowser1->ClearHistory();
        QCOMPARE(form->WebBrowser1->HistoryCount(), 1);
        QCOMPARE(form->CurrentChannel(), u"401"_s);
    }

    // A message box left open would block every later test, so the test that leaves one fails.
    void cleanup() { QVERIFY(!QApplication::activeModalWidget()); }

    void startUpOpensTheFirstGuideOnce()
    {
        QCOMPARE(created.row, 0);
        QCOMPARE(created.channel, u"401"_s);
        QCOMPARE(created.shownPath, u"/weekly/proglist/401.pdf"_s);
        // Exactly one guide request during the 500 ms after it showed, so creation loaded it only
        // once.
        QCOMPARE(created.guides, QList<QByteArray>{"/weekly/proglist/401.pdf"});
        // Placed before showing, then shown with the grid focused.
        QCOMPARE(created.pos, QPoint(1, 1));
        QCOMPARE(created.focus, form->ListBox1);
    }

    void layout_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("face");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("hand");
        // The two font families the controls use, one per variable.
        const QString pg = u"ＭＳ Ｐゴシック"_s, g = u"ＭＳ ゴシック"_s;
        // Columns: name, geometry on the form, caption, tooltip, font family, font pixel size,
        // visible, enabled, and whether the cursor is the pointing hand.
        QTest::newRow("Image1") << u"Image1"_s << QRect(616, 0, 321, 81) << QString()
                                << u"画像をクリックするとお知らせを表示します"_s << pg << 12 << true << true << true;
        QTest::newRow("Label1") << u"Label1"_s << QRect(360, 56, 33, 12) << u"Label1"_s << QString() << pg
                                << 12 << false << false << false;
        QTest::newRow("ListBox2") << u"ListBox2"_s << QRect(312, 80, 481, 401) << QString() << QString() << pg
                                  << 12 << false << true << false;
        QTest::newRow("ListBox1") << u"ListBox1"_s << QRect(8, 0, 481, 73) << QString() << u"番組ＣＨ番号"_s
                                  << g << 13 << true << true << true;
        QTest::newRow("Button6") << u"Button6"_s << QRect(536, 40, 33, 25) << u"今週"_s << u"今週の番組"_s << pg
                                 << 12 << true << true << true;
        QTest::newRow("BitBtn1") << u"BitBtn1"_s << QRect(448, 40, 73, 17) << u"作者ページ"_s
                                 << u"作者のサポートページへ行く"_s << pg << 11 << true << true << true;
        QTest::newRow("BitBtn2") << u"BitBtn2"_s << QRect(448, 24, 73, 17) << u"ポルカミーナ"_s
                                 << u"ポルカミーナ\u3000トップページ"_s << g << 11 << true << true << true;
        QTest::newRow("BitBtn3") << u"BitBtn3"_s << QRect(576, 40, 35, 25) << u"先週"_s << u"先週の番組"_s << pg
                                 << 12 << true << true << true;
        QTest::newRow("BitBtn4") << u"BitBtn4"_s << QRect(448, 8, 73, 17) << u"chガイド"_s << u"ｃｈリスト"_s
                                 << pg << 11 << true << true << true;
        QTest::newRow("BitBtn5") << u"BitBtn5"_s << QRect(536, 8, 33, 25) << u"戻る"_s << QString() << pg << 12
                                 << true << true << true;
        QTest::newRow("BitBtn6") << u"BitBtn6"_s << QRect(576, 8, 33, 25) << u"進む"_s << QString() << pg << 12
                                 << true << true << true;
        QTest::newRow("Button1") << u"Button1"_s << QRect(448, 56, 73, 17) << u"終了"_s << QString() << pg << 12
                                 << true << true << false;
    }
    void layout()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(QString, hint);
        QFETCH(QString, face);
        QFETCH(int, pixels);
        QFETCH(bool, visible);
        QFETCH(bool, enabled);
        QFETCH(bool, hand);
        auto *control = form->findChild<QWidget *>(name);
        QVERIFY(control);
        QCOMPARE(control->parentWidget(), form);
        QCOMPARE(control->geometry(), geometry);
        // Only buttons and labels have a caption to check; a label with an empty caption column,
        // such as a picture, is not compared.
        if (auto *button = qobject_cast<QPushButton *>(control))
            QCOMPARE(button->text(), caption);
        if (auto *label = qobject_cast<QLabel *>(control); label && !caption.isEmpty())
            QCOMPARE(label->text(), caption);
        QCOMPARE(control->toolTip(), hint);
        if (!hint.isEmpty())
            QCOMPARE(control->toolTipDuration(), platform::Application::HintHidePauseMs);
        QCOMPARE(control->font().family(), face);
        QCOMPARE(control->font().pixelSize(), pixels);
        QCOMPARE(control->isVisible(), visible);
        QCOMPARE(control->isEnabled(), enabled);
        QCOMPARE(control->cursor().shape() == Qt::PointingHandCursor, hand);
    }

    void windowItself()
    {
        // The title must begin with the program caption followed by 81 spaces, and something that
        // is not a space must come right after the padding.
        const QString caption = u"ポルカミーナ応援隊_番組表閲覧プログラム\u3000ＫＡLU．ｅｘｅ  v1.04"_s
                                + QString(81, u' ');
        QVERIFY(form->windowTitle().startsWith(caption));
        QVERIFY(form->windowTitle().size() > caption.size());
        QVERIFY(form->windowTitle().at(caption.size()) != u' ');
        QCOMPARE(form->size(), QSize(TForm1::ClientWidth, TForm1::ClientHeight));
        QCOMPARE(form->font().family(), u"ＭＳ Ｐゴシック"_s);
        QCOMPARE(form->font().pixelSize(), 12);
        // Green where no control lies, and the logo at the banner's corner.
        const QImage shot = form->grab().toImage();
        // Points between controls, such as (530, 20) between BitBtn4's right edge at 521 and
        // Button6 at 536, must show the form's green.
        for (const QPoint p : {QPoint(4, 76), QPoint(525, 70), QPoint(530, 20), QPoint(614, 60), QPoint(800, 79)})
            QCOMPARE(shot.pixelColor(p), QColor(0, 128, 0));
        const QImage logo(u":/logo.png"_s);
        QCOMPARE(logo.size(), QSize(97, 51));
        // The 97 by 51 logo is drawn unscaled at Image1's top-left corner. Both images are
        // converted to RGB32, so an alpha channel makes no difference.
        QCOMPARE(shot.copy(616, 0, 97, 51).convertToFormat(QImage::Format_RGB32), logo.convertToFormat(QImage::Format_RGB32));
        // x 736 lies inside Image1, which spans 616 to 937, but past the logo's right edge at 713,
        // so the form's green shows there.
        QCOMPARE(shot.pixelColor(616 + 120, 60), QColor(0, 128, 0));
        // A one-minute timer that runs from creation on.
        QCOMPARE(form->Timer1->interval(), 60000);
        QVERIFY(form->Timer1->isActive());
    }

    void stacking()
    {
        // Later controls lie above earlier ones; the pictures below them all.
        const QStringList order = {u"Image1"_s,  u"Label1"_s,  u"WebBrowser1"_s, u"ListBox2"_s, u"ListBox1"_s,
                                   u"Button6"_s, u"BitBtn1"_s, u"BitBtn2"_s,     u"BitBtn3"_s,  u"BitBtn4"_s,
                                   u"BitBtn5"_s, u"BitBtn6"_s, u"Button1"_s};
        QStringList children;
        // children() lists siblings in stacking order, bottom first, so the filtered list must
        // match the creation order given above.
        for (QObject *child : form->children())
            if (child->isWidgetType() && order.contains(child->objectName()))
                children << child->objectName();
        QCOMPARE(children, order);
    }

    void tabOrder()
    {
        // The browser takes the focus through the engine's own widgets, and
        // Tab inside a page belongs to the page: press Tab into it, and walk
        // the buttons from "今週" on. The hidden overlay is passed over.
        const auto focused = [this] {
            QWidget *w = QApplication::focusWidget();
            // Any focused widget inside the browser counts as the browser itself.
            return w && form->WebBrowser1->isAncestorOf(w) ? u"WebBrowser1"_s : w ? w->objectName() : QString();
        };
        form->ListBox1->setFocus();
        QTest::keyClick(form->ListBox1, Qt::Key_Tab);
        QTRY_COMPARE(focused(), u"WebBrowser1"_s);

        form->Button6->setFocus();
        QStringList walked{focused()};
        // Eight Tabs from Button6 pass the seven buttons after it and wrap to ListBox1, skipping
        // the hidden ListBox2 and the unfocusable Image1.
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            walked << focused();
        }
        QCOMPARE(walked, (QStringList{u"Button6"_s, u"BitBtn1"_s, u"BitBtn2"_s, u"BitBtn3"_s, u"BitBtn4"_s,
                                      u"BitBtn5"_s, u"BitBtn6"_s, u"Button1"_s, u"ListBox1"_s}));
        form->Button6->setFocus();
        QTest::keyClick(form->Button6, Qt::Key_Backtab);
        QTRY_COMPARE(focused(), u"WebBrowser1"_s);
        QCOMPARE(form->Image1->focusPolicy(), Qt::NoFocus);
        // Focus goes back to the grid, where creation left it.
        form->ListBox1->setFocus();
    }

    // The grid fills columns of five 13-pixel rows, with columns 26 pixels wide. A missing channel
    // leaves no empty cell, so index 37 (440) sits at column 7, row 2, because 37 = 7 × 5 + 2.
    void gridPositions_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("row");
        QTest::newRow("first") << 0 << u"401"_s << 0 << 0;
        QTest::newRow("after the gap at 404") << 3 << u"405"_s << 0 << 3;
        QTest::newRow("top of column 2") << 5 << u"407"_s << 1 << 0;
        QTest::newRow("after the gap at 439") << 37 << u"440"_s << 7 << 2;
        QTest::newRow("after the gap at 478-488") << 75 << u"489"_s << 15 << 0;
        QTest::newRow("last") << 83 << u"498"_s << 16 << 3;
    }
    void gridPositions()
    {
        QFETCH(int, index);
        QFETCH(QString, text);
        QFETCH(int, column);
        QFETCH(int, row);
        QCOMPARE(form->ListBox1->count(), 84);
        QListWidgetItem *item = form->ListBox1->item(index);
        QCOMPARE(item->text(), text);
        // Seventeen columns of five hold the 84 items. 17 × 26 = 442 pixels fits inside the
        // 481-pixel grid, so there is no horizontal scroll range.
        QCOMPARE(form->ListBox1->visualItemRect(item).topLeft(), QPoint(column * 26, row * 13));
        QCOMPARE(form->ListBox1->horizontalScrollBar()->isVisible(), false);
        QCOMPARE(form->ListBox1->horizontalScrollBar()->maximum(), 0);
    }

    // Walks the history from the first guide, with nothing before or after it.
    void historyButtons()
    {
        QTRY_COMPARE_WITH_TIMEOUT(shownUrl().path(), u"/weekly/proglist/401.pdf"_s, 10000);
        // With a history of one, both history buttons must each show a single plain box with one
        // OK button and leave the page where it is.
        for (QPushButton *button : {form->BitBtn5, form->BitBtn6}) {
            BoxWatcher boxes;
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_COMPARE(boxes.count(), 1);
            const SeenBox seen = boxes.first();
            QCOMPARE(seen.text, u"ページがありません"_s);
            QCOMPARE(seen.title, platform::Application::Title());
            QCOMPARE(seen.icon, QMessageBox::NoIcon);
            QCOMPARE(seen.buttons, QStringList{u"OK"_s});
            QCOMPARE(shownUrl().path(), u"/weekly/proglist/401.pdf"_s);
        }

        clickItem(u"412"_s);
        // Clicking a channel adds a second history entry.
        QTRY_COMPARE_WITH_TIMEOUT(form->WebBrowser1->HistoryCount(), 2, 10000);
        QTest::mouseClick(form->BitBtn5, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shownUrl().path(), u"/weekly/proglist/401.pdf"_s, 10000);
        QTest::mouseClick(form->BitBtn6, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shownUrl().path(), u"/weekly/proglist/412.pdf"_s, 10000);
        BoxWatcher boxes;
        QTest::mouseClick(form->BitBtn6, Qt::LeftButton);
        QTRY_COMPARE(boxes.count(), 1);
        QCOMPARE(boxes.first().text, u"ページがありません"_s);
        QCOMPARE(shownUrl().path(), u"/weekly/proglist/412.pdf"_s);

        // The two fixed pages are visits like any other.
        QTest::mouseClick(form->BitBtn2, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shownUrl(), QUrl(ServiceSite + u"/"_s), 10000);
        QTest::mouseClick(form->BitBtn1, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shownUrl(), QUrl(AuthorSite + u"/soft/kalu.htm"_s), 10000);
        QTest::mouseClick(form->BitBtn5, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shownUrl(), QUrl(ServiceSite + u"/"_s), 10000);
        QTest::mouseClick(form->BitBtn5, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(shownUrl().path(), u"/weekly/proglist/412.pdf"_s, 10000);
        QCOMPARE(form->CurrentChannel(), u"412"_s);
    }

    void guideAddresses()
    {
        // One at a time, as a user clicks: the engine drops a load that a
        // newer one overtakes before it went out.
        server->clear();
        // Each click waits for its request to arrive before the next one, so no load is overtaken.
        clickItem(u"412"_s);
        QTRY_COMPARE(guideRequests().size(), 1);
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        QTRY_COMPARE(guideRequests().size(), 2);
        QTest::mouseClick(form->Button6, Qt::LeftButton);
        // 412, then its previous-week address from BitBtn3, then its current week again from
        // Button6.
        QTRY_COMPARE(guideRequests(), (QList<QByteArray>{"/weekly/proglist/412.pdf", "/weekly/proglist2/412.pdf",
                                                         "/weekly/proglist/412.pdf"}));
        server->clear();
        clickItem(u"498"_s);
        QTRY_COMPARE(lastGuide(), "/weekly/proglist/498.pdf"_ba);
        QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
        QTRY_COMPARE(lastGuide(), "/weekly/proglist2/498.pdf"_ba);
        QCOMPARE(form->CurrentChannel(), u"498"_s);
    }

    void clickNotice()
    {
        // A fresh search for the type-ahead below, whatever an earlier test typed.
        QTest::qWait(platform::Application::TypeAheadIntervalMs + 50);
        // Selecting from code tells nothing.
        form->ListBox1->setCurrentRow(10);
        QCOMPARE(form->CurrentChannel(), u"401"_s);
        clickItem(u"412"_s);
        QCOMPARE(form->CurrentChannel(), u"412"_s);

        // Keys move the selection and tell.
        form->ListBox1->setFocus();
        QTest::keyClick(form->ListBox1, Qt::Key_Down);
        QCOMPARE(form->CurrentChannel(), u"413"_s);
        QTRY_COMPARE(lastGuide(), "/weekly/proglist/413.pdf"_ba);

        // Type-ahead: the typed start of a number, a pause starts anew.
        QTest::keyClicks(form->ListBox1, u"49"_s);
        // "49" selects 490, the first channel starting with 49; adding 8 within the interval
        // narrows the search to 498.
        QCOMPARE(form->CurrentChannel(), u"490"_s);
        QTest::keyClick(form->ListBox1, Qt::Key_8);
        QCOMPARE(form->CurrentChannel(), u"498"_s);
        QTest::qWait(platform::Application::TypeAheadIntervalMs + 100);
        QTest::keyClicks(form->ListBox1, u"41"_s);
        // After the pause, "41" starts a new search and selects 410, not a channel after 498.
        QCOMPARE(form->CurrentChannel(), u"410"_s);
    }

    // Typing the start of a number selects the first channel that begins with
    // it; "|" is a pause of the keyboard input interval, which starts anew.
    void typeAhead_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("selected");
        QTest::newRow("4 keeps the first") << u"401"_s << u"4"_s << u"401"_s;
        QTest::newRow("4 goes to the first") << u"412"_s << u"4"_s << u"401"_s;
        QTest::newRow("44") << u"401"_s << u"44"_s << u"440"_s;
        QTest::newRow("444") << u"401"_s << u"444"_s << u"444"_s;
        QTest::newRow("49") << u"401"_s << u"49"_s << u"490"_s;
        QTest::newRow("498") << u"412"_s << u"498"_s << u"498"_s;
        QTest::newRow("4, pause, 4") << u"412"_s << u"4|4"_s << u"401"_s;
        QTest::newRow("44, pause, 45") << u"401"_s << u"44|45"_s << u"450"_s;
        // No channel starts with 5, so the selection stays on 412 and no guide opens.
        QTest::newRow("no channel begins with it") << u"412"_s << u"5"_s << u"412"_s;
        // "4" selects 401; no channel starts with "404", so the selection stays on 401.
        QTest::newRow("missing channel 404") << u"412"_s << u"404"_s << u"401"_s;
    }
    void typeAhead()
    {
        QFETCH(QString, from);
        QFETCH(QString, typed);
        QFETCH(QString, selected);
        // The starting channel is set from code, which opens no guide; the wait below lets the
        // previous type-ahead run out.
        form->ListBox1->setCurrentItem(form->ListBox1->findItems(from, Qt::MatchExactly).value(0));
        form->ListBox1->setFocus();
        // A fresh search, whatever an earlier test typed.
        QTest::qWait(platform::Application::TypeAheadIntervalMs + 50);
        // Cleared after the starting selection, so only the typing's requests are counted.
        server->clear();
        const QStringList bursts = typed.split(u'|');
        for (qsizetype i = 0; i < bursts.size(); ++i) {
            if (i > 0)
                QTest::qWait(platform::Application::TypeAheadIntervalMs + 50);
            QTest::keyClicks(form->ListBox1, bursts[i]);
        }
        QCOMPARE(form->ListBox1->currentItem()->text(), selected);
        QCOMPARE(form->ListBox1->selectedItems().size(), 1);
        QCOMPARE(form->ListBox1->selectedItems().first()->text(), selected);
        if (selected == from) {
            // Nothing changed, nothing opened.
            QTest::qWait(300);
            QCOMPARE(guideRequests(), QList<QByteArray>{});
        } else {
            // Each change of the selection opens that guide, as a click does.
            QCOMPARE(form->CurrentChannel(), selected);
            QTRY_COMPARE(lastGuide(), "/weekly/proglist/" + selected.toLatin1() + ".pdf");
        }
    }

    void selectionCannotBeCleared()
    {
        clickItem(u"412"_s);
        QCOMPARE(form->ListBox1->selectedItems().size(), 1);
        const auto item412 = form->ListBox1->findItems(u"412"_s, Qt::MatchExactly).value(0);
        // Ctrl with a click on the selected item, Ctrl with the space bar, and
        // a click on the empty cells after the last channel.
        QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          form->ListBox1->visualItemRect(item412).center());
        QCOMPARE(form->ListBox1->selectedItems(), QList<QListWidgetItem *>{item412});
        form->ListBox1->setFocus();
        QTest::keyClick(form->ListBox1, Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(form->ListBox1->selectedItems(), QList<QListWidgetItem *>{item412});
        const QRect last = form->ListBox1->visualItemRect(form->ListBox1->item(form->ListBox1->count() - 1));
        // One row below the last item: 498 is index 83, at column 16, row 3 (83 = 16 × 5 + 3), so
        // this click lands on the empty row 4 of that column.
        QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, last.center() + QPoint(0, last.height()));
        QCOMPARE(form->ListBox1->selectedItems(), QList<QListWidgetItem *>{item412});
        QCOMPARE(form->CurrentChannel(), u"412"_s);
    }

    void overlay()
    {
        // A channel row is three digits of at least 400, a space and a name. The checks below
        // require each of 400 to 499 exactly once and in order, plus 11 blank rows.
        QCOMPARE(form->ListBox2->count(), 123);
        QCOMPARE(form->ListBox2->item(0)->text(), u"Polkamina チャンネルガイド"_s);
        QStringList channels;
        int empty = 0;
        for (int i = 0; i < form->ListBox2->count(); ++i) {
            const QString row = form->ListBox2->item(i)->text();
            if (row.isEmpty())
                ++empty;
            else if (row.size() > 4 && row.at(3) == u' ' && row.left(3).toInt() >= 400)
                channels << row.left(3);
        }
        QCOMPARE(empty, 11);
        QCOMPARE(channels.size(), 100);
        for (int n = 0; n < 100; ++n)
            QCOMPARE(channels.at(n), QString::number(400 + n));
        QCOMPARE(form->ListBox2->item(54)->text(), u"439 モーツァルトモーツァルト作品集"_s);
        QCOMPARE(form->ListBox2->item(122)->text(), u"499 Inter FM 外国語FM 放送 （再送信）"_s);

        // The overlay starts hidden. Three clicks show, hide and show it, and the caption reads
        // OFF while it is shown. The test ends with it shown, and init hides it again.
        const QStringList captions = {u"chガイドOFF"_s, u"chガイド"_s, u"chガイドOFF"_s};
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(form->BitBtn4, Qt::LeftButton);
            QCOMPARE(form->BitBtn4->text(), captions.at(i));
            QCOMPARE(form->ListBox2->isVisible(), i != 1);
            QCOMPARE(GuideShown, i != 1 ? 1 : 0);
        }

        // Shown: a channel click opens its guide and the overlay stays.
        server->clear();
        clickItem(u"412"_s);
        QTRY_COMPARE(lastGuide(), "/weekly/proglist/412.pdf"_ba);
        QVERIFY(form->ListBox2->isVisible());

        // A row click only highlights it.
        server->clear();
        // A click on an overlay row must leave both the grid's selection and the open guide
        // unchanged.
        const int gridRow = form->ListBox1->currentRow();
        QListWidgetItem *row = form->ListBox2->item(7);
        QTest::mouseClick(form->ListBox2->viewport(), Qt::LeftButton, {},
                          form->ListBox2->visualItemRect(row).center());
        QCOMPARE(form->ListBox2->currentItem(), row);
        QTest::qWait(300);
        QCOMPARE(guideRequests(), QList<QByteArray>{});
        QCOMPARE(form->ListBox1->currentRow(), gridRow);
        QCOMPARE(form->CurrentChannel(), u"412"_s);

        // It lies above the browser from x 312 to 792 and y 80 to 480.
        QTest::qWait(200);
        const QImage shot = form->grab().toImage();
        const QColor base = form->ListBox2->palette().color(QPalette::Base);
        // Points at x 740 from the overlay's top to near its bottom show its base colour. x 305
        // and 796 lie just outside its edges at 312 and 792.
        for (const QPoint p : {QPoint(740, 90), QPoint(740, 300), QPoint(740, 470)})
            QCOMPARE(shot.pixelColor(p), base);
        // Beside it the guide shows through.
        QVERIFY(shot.pixelColor(305, 300) != base);
        QVERIFY(shot.pixelColor(796, 300) != base);
    }

    void resizeRule_data()
    {
        QTest::addColumn<QSize>("client");
        // Sizes below, at and above the layout size, including a height under the 80-pixel banner.
        QTest::newRow("layout size") << QSize(801, 573);
        QTest::newRow("larger") << QSize(1024, 700);
        QTest::newRow("narrower than the overlay") << QSize(600, 500);
        QTest::newRow("exactly 80 high") << QSize(801, 80);
        QTest::newRow("under 80 high") << QSize(801, 40);
    }
    void resizeRule()
    {
        QFETCH(QSize, client);
        form->resize(client);
        QTRY_COMPARE(form->size(), client);
        // The browser fills the full width below y 80, and its height is clamped at zero, so a
        // 40-pixel-high window gives it 0 rather than -40.
        QCOMPARE(form->WebBrowser1->geometry(),
                 QRect(0, 80, client.width(), std::max(0, client.height() - 80)));
        // Nothing else moves; the overlay keeps its size and is cut off instead.
        QCOMPARE(form->ListBox2->geometry(), QRect(312, 80, 481, 401));
        QCOMPARE(form->Image1->geometry(), QRect(616, 0, 321, 81));
        QCOMPARE(form->ListBox1->geometry(), QRect(8, 0, 481, 73));
    }

    void maximized()
    {
        form->showMaximized();
        const QSize screen = form->screen()->availableGeometry().size();
        QTest::qWait(1000);
        // A width still at the layout size one second after showMaximized means nothing maximized
        // the window.
        if (form->width() == TForm1::ClientWidth)
            QSKIP("no window manager here to maximize the window");
        QCOMPARE(form->WebBrowser1->geometry(), QRect(0, 80, form->width(), form->height() - 80));
        QVERIFY(form->width() <= screen.width());
        form->showNormal();
        // Put back to normal here; init would also restore the size.
        form->resize(TForm1::ClientWidth, TForm1::ClientHeight);
    }

    // The browser searches the grid's channels, each titled as the channel
    // guide lists it, at the addresses the grid's handlers open.
    void channelGuidesForTheSearch()
    {
        const QList<platform::ChannelGuide> &guides = form->WebBrowser1->Search()->Guides();
        // One entry per grid item, in grid order, so index 10 is 412, as it is in the grid.
        QCOMPARE(guides.size(), 84);
        QCOMPARE(guides.at(10).channel, u"412"_s);
        QCOMPARE(guides.at(10).title, u"J- POP 90s HITS 1990 年代ヒット曲"_s);
        QCOMPARE(guides.at(10).current, QUrl(ServiceSite + u"/weekly/proglist/412.pdf"_s));
        QCOMPARE(guides.at(10).previous, QUrl(ServiceSite + u"/weekly/proglist2/412.pdf"_s));
        QCOMPARE(guides.last().channel, u"498"_s);
        QCOMPARE(guides.last().title, u"J- POP BALLADS ラヴバラード"_s);
    }

    // A result opens as a click on its channel in the grid: the selection
    // moves there, Channel is set, the guide (先週's for a previous-week
    // result) opens as a new visit and the match is told once it shows;
    // 戻る returns to the results.
    void searchResultOpensAsTheGridDoes_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("previousWeek");
        QTest::newRow("current week") << u"413"_s << false;
        QTest::newRow("previous week") << u"498"_s << true;
    }
    void searchResultOpensAsTheGridDoes()
    {
        QFETCH(QString, channel);
        QFETCH(bool, previousWeek);
        platform::WebBrowser *browser = form->WebBrowser1;
        QSignalSpy finished(browser->Search(), &platform::ChannelSearch::Finished);
        browser->SearchAllChannels(u"セレクション"_s, true);
        // Finished may already have been emitted before wait is reached, so the count is checked
        // first.
        QVERIFY(finished.count() == 1 || finished.wait(30000));
        // The results page is the second history entry, after the first guide.
        QCOMPARE(browser->HistoryCount(), 2);
        QVERIFY(browser->ShowsResults());

        // Down through the rows to the channel's first match of that week,
        // then Enter.
        QTreeWidget *rows = browser->Results()->Matches();
        const auto &found = browser->Search()->Rows();
        int at = -1;
        // RowAt maps a displayed row to its index in Search()->Rows(); the loop stops at the first
        // displayed match for the channel and week.
        for (int i = 0; i < rows->topLevelItemCount() && at < 0; ++i) {
            const platform::SearchRow &row = found.at(browser->Results()->RowAt(i));
            if (row.channel == channel && row.previousWeek == previousWeek)
                at = i;
        }
        // at must be positive, so at least one Down key is needed to reach the row.
        QVERIFY(at > 0);
        const platform::SearchRow row = found.at(browser->Results()->RowAt(at));
        rows->setFocus();
        rows->setCurrentItem(rows->topLevelItem(0));
        for (int i = 0; i < at; ++i)
            QTest::keyClick(rows, Qt::Key_Down);
        // Cleared so that only the request made by opening the result is counted.
        server->clear();
        QSignalSpy reveal(browser, &platform::WebBrowser::MatchToReveal);
        QTest::keyClick(rows, Qt::Key_Return);

        QCOMPARE(form->ListBox1->currentItem()->text(), channel);
        QCOMPARE(form->ListBox1->selectedItems().size(), 1);
        QCOMPARE(form->CurrentChannel(), channel);
        const QString path = (previousWeek ? u"/weekly/proglist2/"_s : u"/weekly/proglist/"_s) + channel + u".pdf"_s;
        QTRY_COMPARE_WITH_TIMEOUT(shownUrl().path(), path, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(reveal.count(), 1, 10000);
        // Arguments of MatchToReveal: the query, then the row's page, run and begin.
        QCOMPARE(reveal.first(), (QVariantList{u"セレクション"_s, row.page, QVariant::fromValue(row.run),
                                               QVariant::fromValue(row.begin)}));
        QCOMPARE(guideRequests(), QList<QByteArray>{path.toLatin1()});
        // The guide is the third history entry, after the first guide and the results.
        QCOMPARE(browser->HistoryCount(), 3);
        // The guide shows the match: the find bar holds the query, and the
        // current match is the row's, in view below the bar.
        QVERIFY(browser->Finder()->isVisible());
        QCOMPARE(browser->Finder()->Query(), u"セレクション"_s);
        platform::GuideView *guide = browser->Guide();
        QTRY_VERIFY_WITH_TIMEOUT(guide->CurrentMatch() >= 0
                                     && guide->Matches().at(std::size_t(guide->CurrentMatch())).page == row.page
                                     && guide->Matches().at(std::size_t(guide->CurrentMatch())).range.run == row.run
                                     && guide->Matches().at(std::size_t(guide->CurrentMatch())).range.begin == row.begin,
                                 10000);
        QTRY_VERIFY(guide->viewport()->rect().contains(guide->MatchArea(guide->CurrentMatch())));

        QTest::mouseClick(form->BitBtn5, Qt::LeftButton);
        QTRY_VERIFY(browser->ShowsResults());
        QVERIFY(browser->Results()->isVisible());
        // Returning shows every found row except those listed as failures.
        QCOMPARE(rows->topLevelItemCount(), found.size() - browser->Results()->Failures()->count());
        // Walking the history leaves the grid and Channel alone.
        QCOMPARE(form->CurrentChannel(), channel);
    }

    void exitButtonClosesTheWindow()
    {
        // The window only hides; init shows it again for any test that runs afterwards.
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QTRY_VERIFY(!form->isVisible());
    }
};

KALU_WINDOW_TEST_MAIN(tst_MainWindow)

#include "tst_mainwindow.moc"
