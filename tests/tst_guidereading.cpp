// Reading what the browser shows: find in a guide and in a page, selection
// and copy, the links printed in a guide and what a screen reader gets, on a
// grid printed by a browser (titles wrapping inside their cells) and on a
// guide drawn with QPdfWriter.

#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <poppler-qt6.h>

#include "platform/browser/FindBar.h"
#include "platform/browser/worker/GuideDocument.h"
#include "platform/browser/text/TextLayer.h"
#include "platform/browser/worker/PopplerText.h"
#include "platform/browser/guide/GuideView.h"
#include "platform/browser/WebBrowser.h"
#include "support/GuideFixtures.h"
#include "support/LoopbackServer.h"
#include "support/WindowTestMain.h"

using platform::FindBar;
using platform::GuideView;
using platform::WebBrowser;

using namespace Qt::StringLiterals;

namespace {

QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(KALU_FIXTURES "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture %s missing", name);
    return file.readAll();
}

// Two A4 pages: on the first a link to an address and one to the second page.
QByteArray linkedGuide(const QByteArray &address)
{
    using fixtures::handMade;
    using fixtures::stream;
    return handMade({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R /Annots [6 0 R 7 0 R] >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R >>",
                     stream("0 0 1 rg 50 700 200 50 re f 0 1 0 rg 50 500 200 50 re f"),
                     "<< /Type /Annot /Subtype /Link /Rect [50 700 250 750] /Border [0 0 0] "
                     "/A << /S /URI /URI ("
                         + address + ") >> >>",
                     "<< /Type /Annot /Subtype /Link /Rect [50 500 250 550] /Border [0 0 0] "
                     "/Dest [4 0 R /XYZ 0 600 0] >>"});
}

// The text of every page as Poppler reads it in this process, runs and pages
// joined with '\n': what select-all and copy must give.
QString textOf(const QByteArray &pdf)
{
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    QStringList runs;
    for (int i = 0; i < document->numPages(); ++i)
        runs += platform::PopplerText::Layer(*document->page(i)).Texts();
    return runs.join(u'\n');
}

// Typed key by key, as an input method commits Japanese: QTest's keyClicks
// takes Latin-1 alone.
void type(QWidget *widget, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Pixels of the area in the colour of the current match's highlight, or of
// the others', where the page is white.
int tinted(const QImage &image, QRect area, bool current)
{
    int count = 0;
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Orange for the current match, yellow for the others.
            if (c.red() > 200 && c.blue() < 120 && (current ? c.green() < 0.72 * c.red() : c.green() > 0.82 * c.red()))
                ++count;
        }
    return count;
}

} // namespace

class tst_GuideReading : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> server;
    QByteArray grid;
    QByteArray drawn;
    QByteArray target;
    std::unique_ptr<QWidget> window;
    WebBrowser *browser = nullptr;
    QPushButton *elsewhere = nullptr;

    GuideView *view() const { return browser->Guide(); }
    FindBar *bar() const { return browser->Finder(); }

    bool open(const char *path, int timeoutMs = 15000)
    {
        browser->Navigate(server->url(QString::fromLatin1(path)));
        const QString wanted = QString::fromLatin1(path);
        return QTest::qWaitFor(
            [&] {
                return browser->Url().path() == wanted && !browser->Loading()
                    && (path[1] == 'p' ? !browser->ShowsGuide() && browser->View()->isVisible()
                                       : browser->ShowsGuide() && view()->Document() != nullptr);
            },
            timeoutMs);
    }

    bool textRead()
    {
        return QTest::qWaitFor([&] { return view()->TextComplete(); }, 15000);
    }

    // Ctrl+F with the focus on another control of the window, then the query
    // typed key by key.
    void findTyped(const QString &query)
    {
        elsewhere->setFocus();
        QTRY_VERIFY(elsewhere->hasFocus());
        QTest::keyClick(elsewhere, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar()->isVisible());
        QTRY_VERIFY(bar()->QueryField()->hasFocus());
        type(bar()->QueryField(), query);
    }

    void key(int code, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::keyClick(bar()->QueryField(), Qt::Key(code), modifiers);
    }

private slots:
    void initTestCase()
    {
        grid = fixture("browser-guide.pdf");
        drawn = fixtures::drawnGuide(3, fixtures::HeadBlue, u"413"_s);
        server = std::make_unique<LoopbackServer>();
        server->setRoute("/g/grid.pdf", LoopbackServer::ok(grid, "application/pdf"));
        server->setRoute("/g/drawn.pdf", LoopbackServer::ok(drawn, "application/pdf"));
        target = fixtures::drawnGuide(1, fixtures::HeadBlue, u"401"_s);
        server->setRoute("/g/target.pdf", LoopbackServer::ok(target, "application/pdf"));
        server->setRoute("/g/links.pdf",
                         LoopbackServer::ok(linkedGuide(server->url(u"/g/target.pdf").toLatin1()), "application/pdf"));
        server->setRoute("/p/fruit.htm",
                         LoopbackServer::ok("<!DOCTYPE html><html><head><meta charset=utf-8><title>fruit</title>"
                                            "</head><body><p>りんご Apple</p><p>みかん apple pie</p><p>APPLE</p>"
                                            "</body></html>",
                                            "text/html; charset=utf-8"));
    }

    void init()
    {
        window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window.get());
        elsewhere = new QPushButton(u"ほか"_s, window.get());
        browser = new WebBrowser(window.get());
        // The test's server is the site whose pages the engine shows.
        browser->TrustSites({server->url(u"")});
        column->addWidget(elsewhere);
        column->addWidget(browser, 1);
        window->resize(820, 640);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        QGuiApplication::clipboard()->clear(QClipboard::Selection);
    }

    void cleanup()
    {
        window.reset();
        browser = nullptr;
    }

    // Counts on the browser-printed grid: titles broken inside their cells,
    // full-width letters, half-width katakana, Latin words over a break.
    void findInAGuide_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("count");
        QTest::newRow("wrapped in its cell") << u"ヒットパレード"_s << 9;
        QTest::newRow("full-width, wrapped") << u"top30"_s << 7;
        QTest::newRow("half-width katakana by hiragana") << u"りくえすと"_s << 6;
        QTest::newRow("Latin words over a break") << u"jazz lounge"_s << 10;
        QTest::newRow("nowhere") << u"存在しない番組"_s << 0;
    }

    void findInAGuide()
    {
        QFETCH(QString, query);
        QFETCH(int, count);
        QVERIFY(open("/g/grid.pdf"));
        findTyped(query);
        const QString total = QString::number(count);
        QTRY_COMPARE_WITH_TIMEOUT(bar()->CountText(), (count ? u"1 / "_s : u"0 / "_s) + total, 10000);
        QCOMPARE(int(view()->Matches().size()), count);
        if (count == 0) {
            key(Qt::Key_Return);
            QCOMPARE(bar()->CountText(), u"0 / 0"_s);
        } else {
            // The current match is in view below the bar and drawn apart from the others.
            const auto current = [&] { return view()->MatchArea(view()->CurrentMatch()); };
            const QRect visible = view()->viewport()->rect().adjusted(0, bar()->height(), 0, 0);
            QVERIFY(visible.contains(current()));
            const QImage shown = view()->viewport()->grab().toImage();
            QVERIFY(tinted(shown, current(), true) > 20);
            QCOMPARE(tinted(shown, current(), false), 0);
            if (count > 1) {
                const QRect other = view()->MatchArea(1);
                if (visible.contains(other)) {
                    QVERIFY(tinted(shown, other, false) > 20);
                    QCOMPARE(tinted(shown, other, true), 0);
                }
            }
            key(Qt::Key_Return);
            QCOMPARE(bar()->CountText(), (count > 1 ? u"2 / "_s : u"1 / "_s) + total);
            QVERIFY(visible.contains(current()));
            key(Qt::Key_Return, Qt::ShiftModifier);
            QCOMPARE(bar()->CountText(), u"1 / "_s + total);
            key(Qt::Key_F3, Qt::ShiftModifier);
            QCOMPARE(bar()->CountText(), total + u" / "_s + total);
            QVERIFY(visible.contains(current()));
            // F3 goes on from wherever the focus is in the window.
            elsewhere->setFocus();
            QTest::keyClick(elsewhere, Qt::Key_F3);
            QCOMPARE(bar()->CountText(), u"1 / "_s + total);
        }
        // Esc closes the bar and clears the highlights.
        key(Qt::Key_Escape);
        QVERIFY(bar()->isHidden());
        QVERIFY(view()->Matches().empty());
        QVERIFY(view()->Query().isEmpty());
        view()->repaint();
        const QImage after = view()->viewport()->grab().toImage();
        QCOMPARE(tinted(after, after.rect(), true) + tinted(after, after.rect(), false), 0);
    }

    // Typing on keeps the match in hand while it still matches.
    void findAsYouType()
    {
        QVERIFY(open("/g/grid.pdf"));
        findTyped(u"ヒット"_s);
        QTRY_COMPARE_WITH_TIMEOUT(bar()->CountText(), u"1 / 9"_s, 10000);
        key(Qt::Key_Return);
        key(Qt::Key_Return);
        QCOMPARE(bar()->CountText(), u"3 / 9"_s);
        const GuideView::Match third = view()->Matches()[2];
        type(bar()->QueryField(), u"パレード"_s);
        QCOMPARE(bar()->CountText(), u"3 / 9"_s);
        QCOMPARE(view()->Matches()[2].range.begin, third.range.begin);
        // Back to nothing: no count, no matches.
        bar()->QueryField()->selectAll();
        QTest::keyClick(bar()->QueryField(), Qt::Key_Backspace);
        QCOMPARE(bar()->CountText(), QString());
        QVERIFY(view()->Matches().empty());
    }

    // On a guide drawn with QPdfWriter: a match per page, the next one
    // scrolled into view.
    void findScrollsToTheMatch()
    {
        QVERIFY(open("/g/drawn.pdf"));
        findTyped(u"番組表"_s);
        QTRY_COMPARE_WITH_TIMEOUT(bar()->CountText(), u"1 / 3"_s, 10000);
        QCOMPARE(view()->verticalScrollBar()->value(), 0);
        key(Qt::Key_Return);
        QCOMPARE(view()->Matches()[std::size_t(view()->CurrentMatch())].page, 1);
        QVERIFY(view()->verticalScrollBar()->value() > 0);
        const QRect visible = view()->viewport()->rect().adjusted(0, bar()->height(), 0, 0);
        QVERIFY(visible.contains(view()->MatchArea(1)));
        // The bar holding its query finds again in the next guide shown.
        QVERIFY(open("/g/grid.pdf"));
        QCOMPARE(bar()->Query(), u"番組表"_s);
        QTRY_VERIFY_WITH_TIMEOUT(view()->TextComplete() && view()->Query() == u"番組表"_s, 10000);
        QVERIFY(!view()->Matches().empty());
        QCOMPARE(bar()->CountText(), u"1 / %1"_s.arg(view()->Matches().size()));
    }

    // The channel search opens a guide at one of its matches.
    void revealMatch()
    {
        QVERIFY(open("/g/grid.pdf"));
        QVERIFY(textRead());
        view()->Find(u"ナイトフライト"_s);
        QVERIFY(view()->Matches().size() > 3);
        const GuideView::Match wanted = view()->Matches().back();
        view()->ClearFind();
        view()->verticalScrollBar()->setValue(0);
        QVERIFY(!view()->RevealMatch(u"ナイトフライト"_s, wanted.page, wanted.range.run, wanted.range.begin + 1));
        QVERIFY(view()->RevealMatch(u"ナイトフライト"_s, wanted.page, wanted.range.run, wanted.range.begin));
        QCOMPARE(view()->Matches()[std::size_t(view()->CurrentMatch())], wanted);
        QVERIFY(view()->viewport()->rect().contains(view()->MatchArea(view()->CurrentMatch())));
        // Asked for as soon as the guide shows, before its text is read, and
        // through the browser's bar as the lead's caller does.
        QVERIFY(open("/g/drawn.pdf"));
        QVERIFY(open("/g/grid.pdf"));
        browser->OpenFindBar(u"ナイトフライト"_s);
        QVERIFY(view()->RevealMatch(u"ナイトフライト"_s, wanted.page, wanted.range.run, wanted.range.begin));
        QTRY_VERIFY_WITH_TIMEOUT(
            view()->CurrentMatch() >= 0 && view()->Matches()[std::size_t(view()->CurrentMatch())] == wanted, 10000);
        QCOMPARE(bar()->CountText(), u"%1 / %1"_s.arg(view()->Matches().size()));
        const QRect visible = view()->viewport()->rect().adjusted(0, bar()->height(), 0, 0);
        QVERIFY(visible.contains(view()->MatchArea(view()->CurrentMatch())));
    }

    // A page uses the engine's own find, counted in the same bar.
    void findInAPage()
    {
        QVERIFY(open("/p/fruit.htm"));
        findTyped(u"apple"_s);
        QTRY_COMPARE_WITH_TIMEOUT(bar()->CountText(), u"1 / 3"_s, 10000);
        key(Qt::Key_Return);
        QTRY_COMPARE(bar()->CountText(), u"2 / 3"_s);
        key(Qt::Key_Return, Qt::ShiftModifier);
        QTRY_COMPARE(bar()->CountText(), u"1 / 3"_s);
        key(Qt::Key_Escape);
        QVERIFY(bar()->isHidden());
        QCOMPARE(bar()->CountText(), QString());
    }

    // The items of the guide's right-click menu, "(off)" after those greyed;
    // the one named `choose` is chosen.
    QStringList menu(const QString &choose)
    {
        QStringList items;
        QTimer::singleShot(200, this, [&] {
            auto *popup = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!popup)
                return;
            for (QAction *action : popup->actions())
                if (!action->isSeparator())
                    items << action->text() + (action->isEnabled() ? u""_s : u" (off)"_s);
            for (QAction *action : popup->actions())
                if (action->text() == choose && action->isEnabled())
                    popup->setActiveAction(action);
            if (popup->activeAction())
                QTest::keyClick(popup, Qt::Key_Return);
            else
                popup->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 100), view()->mapToGlobal(QPoint(100, 100)));
        QApplication::sendEvent(view()->viewport(), &event);
        return items;
    }

    // The guide's right-click menu: 検索... opens the bar, コピー copies what
    // is selected and is greyed while nothing is.
    void contextMenu()
    {
        QVERIFY(open("/g/grid.pdf"));
        QVERIFY(textRead());
        QClipboard *clipboard = QGuiApplication::clipboard();
        QStringList items = menu(u"コピー"_s);
        QVERIFY2(items.contains(u"コピー (off)"_s) && items.contains(u"すべて選択"_s) && items.contains(u"検索..."_s),
                 qPrintable(items.join(u", ")));
        // Ctrl+C is still there once something is selected.
        view()->Find(u"ナイトフライト"_s);
        QTest::mouseDClick(view()->viewport(), Qt::LeftButton, {}, view()->MatchArea(0).center());
        view()->ClearFind();
        QCOMPARE(view()->SelectedText(), u"ナイトフライト"_s);
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        QTRY_COMPARE(clipboard->text(QClipboard::Clipboard), u"ナイトフライト"_s);

        view()->SelectAll();
        items = menu(u"コピー"_s);
        QVERIFY2(items.contains(u"コピー"_s), qPrintable(items.join(u", ")));
        QTRY_COMPARE(clipboard->text(QClipboard::Clipboard), view()->AllText());

        menu(u"検索..."_s);
        QTRY_VERIFY(bar()->isVisible());
        QTRY_VERIFY(bar()->QueryField()->hasFocus());
    }

    // Ctrl+A and Ctrl+C give the guide's text in reading order, each cell's
    // title whole, to the clipboard and X's primary selection alike.
    void selectAllAndCopy_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("inside");
        QTest::newRow("printed by a browser") << QByteArray("/g/grid.pdf") << u"洋楽ナイト・ヒットパ\nレード"_s;
        QTest::newRow("drawn with QPdfWriter") << QByteArray("/g/drawn.pdf") << u"413 番組表 2\n413 番組表 3"_s;
    }

    void selectAllAndCopy()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, inside);
        QVERIFY(open(path.constData()));
        const QString expected = textOf(path.endsWith("grid.pdf") ? grid : drawn);
        QVERIFY(expected.contains(inside));
        view()->setFocus();
        QTest::keyClick(view(), Qt::Key_A, Qt::ControlModifier);
        QVERIFY(textRead());
        QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
        QClipboard *clipboard = QGuiApplication::clipboard();
        QTRY_COMPARE(clipboard->text(QClipboard::Clipboard), expected);
        QVERIFY(clipboard->supportsSelection());
        QTRY_COMPARE(clipboard->text(QClipboard::Selection), expected);
    }

    // A drag selects from where it started to where it ends in reading order,
    // a double-click a cell's title; the pointer is an I-beam over text.
    void dragAndDoubleClick()
    {
        QVERIFY(open("/g/grid.pdf"));
        QVERIFY(textRead());
        QWidget *surface = view()->viewport();
        view()->Find(u"ミッドナイト・セレクション"_s);
        const QRect from = view()->MatchArea(0);
        view()->Find(u"ナイトフライト"_s);
        QRect to;
        for (int i = 0; i < int(view()->Matches().size()); ++i)
            if (view()->MatchArea(i).top() > from.bottom() && surface->rect().contains(view()->MatchArea(i))) {
                to = view()->MatchArea(i);
                break;
            }
        view()->ClearFind();
        QVERIFY(surface->rect().contains(from));
        QVERIFY(to.isValid());

        const QPoint start(from.left() + 2, from.top() + 4);
        QTest::mouseMove(surface, start);
        QTRY_COMPARE(surface->cursor().shape(), Qt::IBeamCursor);
        QTest::mousePress(surface, Qt::LeftButton, {}, start);
        QTest::mouseMove(surface, to.center());
        QTest::mouseMove(surface, QPoint(to.right() + 1, to.bottom() - 4));
        QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(to.right() + 1, to.bottom() - 4));
        const QString selected = view()->SelectedText();
        QVERIFY2(selected.startsWith(u"ミッドナイト"_s) && selected.endsWith(u"ナイトフライト"_s)
                     && selected.count(u'\n') >= 1,
                 qPrintable(selected));
        QCOMPARE(QGuiApplication::clipboard()->text(QClipboard::Selection), selected);
        // The selection is drawn.
        const QImage shown = surface->grab().toImage();
        int blue = 0;
        for (int y = from.top(); y <= from.bottom(); ++y)
            for (int x = from.left(); x <= from.right(); ++x)
                if (const QColor c = shown.pixelColor(x, y); c.blue() > 200 && c.red() < 190)
                    ++blue;
        QVERIFY2(blue > 20, qPrintable(QString::number(blue)));

        QTest::mouseDClick(surface, Qt::LeftButton, {}, from.center());
        // The run as printed, its line break kept.
        QCOMPARE(view()->SelectedText(), u"ミッドナイト・セレク\nション"_s);
        // The grey around the page is no text.
        QTest::mouseMove(surface, QPoint(3, surface->height() / 2));
        QTRY_COMPARE(surface->cursor().shape(), Qt::ArrowCursor);
    }

    // A link printed in a guide opens as a link in a page does: a new entry
    // in the history; a link to a place scrolls there.
    void linksInAGuide()
    {
        QVERIFY(open("/g/links.pdf"));
        QVERIFY(textRead());
        QWidget *surface = view()->viewport();
        const QRect out = view()->ViewportArea(0, QRectF(50, 92, 200, 50));
        const QRect place = view()->ViewportArea(0, QRectF(50, 292, 200, 50));
        QTest::mouseMove(surface, out.center());
        QTRY_COMPARE(surface->cursor().shape(), Qt::PointingHandCursor);
        QHelpEvent help(QEvent::ToolTip, out.center(), surface->mapToGlobal(out.center()));
        QApplication::sendEvent(surface, &help);
        QTRY_COMPARE(QToolTip::text(), server->url(u"/g/target.pdf"));
        QToolTip::hideText();

        QTest::mouseClick(surface, Qt::LeftButton, {}, place.center());
        QTRY_VERIFY(view()->verticalScrollBar()->value() > 0);
        // The place on the second page shows at the top.
        const QRect there = view()->ViewportArea(1, QRectF(0, 242, 595, 1));
        QVERIFY2(qAbs(there.top()) < 24, qPrintable(QString::number(there.top())));

        view()->verticalScrollBar()->setValue(0);
        server->clear();
        QTest::mouseClick(surface, Qt::LeftButton, {}, out.center());
        QTRY_VERIFY_WITH_TIMEOUT(browser->Url().path() == u"/g/target.pdf"_s && !browser->Loading(), 10000);
        QCOMPARE(view()->Document()->Bytes(), target);
        QCOMPARE(browser->HistoryCount(), 2);
        QCOMPARE(server->paths(), QList<QByteArray>{"/g/target.pdf"});
        browser->GoBack();
        QTRY_COMPARE(browser->Url().path(), u"/g/links.pdf"_s);
    }

    // A screen reader gets the guide's text: the page in view at first, the
    // whole guide once read, read-only, with the selection.
    void accessibleText()
    {
        QVERIFY(open("/g/grid.pdf"));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(view());
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Document);
        QVERIFY(accessible->state().readOnly);
        QCOMPARE(accessible->text(QAccessible::Name), u"番組表"_s);
        QAccessibleTextInterface *text = accessible->textInterface();
        QVERIFY(text);
        QVERIFY(textRead());
        const QString whole = textOf(grid);
        QCOMPARE(text->characterCount(), int(whole.size()));
        QCOMPARE(text->text(0, text->characterCount()), whole);
        // Where a character shows on the screen.
        const int at = int(whole.indexOf(u"洋楽ナイト"_s));
        QVERIFY(at > 0);
        const QRect box = text->characterRect(at);
        QVERIFY(QRect(view()->mapToGlobal(QPoint(0, 0)), view()->size()).intersects(box));
        QCOMPARE(text->offsetAtPoint(box.center() - QPoint(box.width() / 4, 0)), at);
        view()->SelectAll();
        int start = -1, end = -1;
        QCOMPARE(text->selectionCount(), 1);
        text->selection(0, &start, &end);
        QCOMPARE(start, 0);
        QCOMPARE(end, int(whole.size()));
        // The find bar is labelled.
        QAccessibleInterface *field = QAccessible::queryAccessibleInterface(bar()->QueryField());
        QCOMPARE(field->text(QAccessible::Name), u"検索"_s);
    }
};

KALU_WINDOW_TEST_MAIN(tst_GuideReading)
#include "tst_guidereading.moc"
