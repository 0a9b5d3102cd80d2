// The application object's rules: the title, the report's full stop, and the
// default error handler that every window handler runs under.

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QtTest>

#include "platform/Application.h"
#include "platform/BusyCursor.h"
#include "platform/Dialogs.h"
#include "platform/Error.h"
#include "support/ModalBox.h"
#include "support/WindowTestMain.h"

using namespace Qt::StringLiterals;

using namespace platform;

class tst_Application : public QObject
{
    Q_OBJECT

private slots:
    // The rows expect folders and everything from the first dot on to be dropped, an all-upper
    // name to become capitalised, a lower-case name to stay as it is, and a name starting with a
    // dot to give an empty title.
    void title_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("title");
        QTest::newRow("upper case with extension") << u"KALU.exe"_s << u"Kalu"_s;
        QTest::newRow("cut at the first dot") << u"MY.APP.EXE"_s << u"My"_s;
        QTest::newRow("lower case") << u"kalu.exe"_s << u"kalu"_s;
        QTest::newRow("no extension") << u"kalu"_s << u"kalu"_s;
        QTest::newRow("folders dropped") << u"/usr/local/bin/KALU"_s << u"Kalu"_s;
        QTest::newRow("leading dot") << u".hidden"_s << QString();
        QTest::newRow("japanese first") << u"番組VIEW.bin"_s << u"番組view"_s;
    }
    void title()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, title);
        QCOMPARE(Application::TitleFromFileName(fileName), title);
    }

    void fullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // A full stop is expected after letters, digits, a slash, Japanese text and even the
        // ideographic full stop; not after a full stop, closing parenthesis, exclamation mark,
        // comma, hyphen, blank or line break; an empty message stays empty.
        QTest::newRow("letter") << u"HTTP/1.1 404 Not Found"_s << u"HTTP/1.1 404 Not Found."_s;
        QTest::newRow("digit") << u"JPEG エラー #53"_s << u"JPEG エラー #53."_s;
        QTest::newRow("slash") << u"a/"_s << u"a/."_s;
        QTest::newRow("japanese") << u"ページがありません"_s << u"ページがありません."_s;
        QTest::newRow("ideographic full stop") << u"作成できません。"_s << u"作成できません。."_s;
        QTest::newRow("half-width katakana") << u"ｱ"_s << u"ｱ."_s;
        QTest::newRow("full stop") << u"Connection refused."_s << u"Connection refused."_s;
        QTest::newRow("parenthesis") << u"(x)"_s << u"(x)"_s;
        QTest::newRow("exclamation") << u"x!"_s << u"x!"_s;
        QTest::newRow("comma") << u"x,"_s << u"x,"_s;
        QTest::newRow("hyphen") << u"x-"_s << u"x-"_s;
        QTest::newRow("blank") << u"x "_s << u"x "_s;
        QTest::newRow("line break") << u"x\r\n"_s << u"x\r\n"_s;
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("outside cp932 counts as ?") << u"x😀"_s << u"x😀."_s;
    }
    void fullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(Application::WithFullStop(message), shown);
    }

    void throwingHandlerIsReportedAndLoopGoesOn_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("status line") << u"HTTP/1.1 500 Internal Server Error"_s
                                     << u"HTTP/1.1 500 Internal Server Error."_s;
        QTest::newRow("markup stays text") << u"<b>x</b>"_s << u"<b>x</b>."_s;
        QTest::newRow("empty message") << QString() << QString();
    }
    void throwingHandlerIsReportedAndLoopGoesOn()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        // Created before the handler runs, so its timer is already polling when the report's box
        // comes up.
        BoxWatcher boxes;
        bool after = false;
        // Through a real signal, as a button click runs its handler.
        QTimer trigger;
        trigger.setSingleShot(true);
        connect(&trigger, &QTimer::timeout, [&] {
            Application::Dispatch([&] {
                throw Error(message);
                after = true; // abandoned at the failing step
            });
        });
        // The throw happens inside a signal from the event loop, as a button click would run it.
        trigger.start(0);
        bool loopWentOn = false;
        QTimer::singleShot(50, [&] { loopWentOn = true; });
        // The 50 ms timer firing shows that the event loop kept running after the throw.
        QTRY_VERIFY(loopWentOn);
        QVERIFY(!after);
        // Polled, since the report appears from the loop rather than within this call.
        QTRY_COMPARE(boxes.count(), 1);
        const SeenBox seen = boxes.first();
        QCOMPARE(seen.title, Application::Title());
        QCOMPARE(seen.icon, QMessageBox::Critical);
        QCOMPARE(seen.buttons, QStringList{u"OK"_s});
        // Markup is expected back as plain text, with the full stop added like any other message.
        QCOMPARE(seen.text, shown);
    }

    void pendingReportsDoNotPileUp()
    {
        // A periodic source failing again while its report is open is not
        // shown twice; once closed, the next failure is reported again.
        const int source = 0;
        // The message already ends in a full stop, so the shown text matches it unchanged.
        auto fail = [] { throw Error(u"Socket Error # 10061\r\nConnection refused."_s); };
        QMessageBox *stillOpen = nullptr, *open = nullptr;
        {
            BoxWatcher boxes(Qt::Key_Return, [&](QMessageBox *box) {
                // A second failure while this one is open shows nothing further.
                Application::Dispatch(fail, Application::Reports::OnePending, &source);
                open = box;
                // If a second box had come up it would be the active modal widget, so stillOpen
                // would differ from open.
                stillOpen = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            });
            Application::Dispatch(fail, Application::Reports::OnePending, &source);
            // Checked without polling, because Dispatch returns only once the watcher has closed
            // the box.
            QCOMPARE(boxes.count(), 1);
            QCOMPARE(stillOpen, open);
            QCOMPARE(boxes.first().text, u"Socket Error # 10061\r\nConnection refused."_s);
        }
        // The first watcher is gone and its box closed, so a new failure from the same source must
        // be reported again.
        BoxWatcher boxes;
        Application::Dispatch(fail, Application::Reports::OnePending, &source);
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.first().icon, QMessageBox::Critical);
    }

    // The wait cursor of a blocking handler: nested, and restored on every
    // way out of it.
    void busyCursor()
    {
        const auto shape = [] {
            const QCursor *cursor = QGuiApplication::overrideCursor();
            return cursor ? int(cursor->shape()) : -1;
        };
        // -1 stands for no override cursor at all.
        QCOMPARE(shape(), -1);
        try {
            BusyCursor outer;
            QCOMPARE(shape(), int(Qt::WaitCursor));
            {
                BusyCursor inner;
                QCOMPARE(shape(), int(Qt::WaitCursor));
            }
            QCOMPARE(shape(), int(Qt::WaitCursor));
            throw Error(u"Socket Error # 10060\r\nConnection timed out."_s);
        } catch (const Error &) {
        }
        // Both cursors were released by unwinding through the throw, leaving no override.
        QCOMPARE(shape(), -1);
    }

    void hintAndTypeAheadTiming()
    {
        QStyle *style = QApplication::style();
        QCOMPARE(style->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
        QCOMPARE(style->styleHint(QStyle::SH_ToolTip_FallAsleepDelay), 2500);
        QCOMPARE(QApplication::keyboardInputInterval(), 500);
        QWidget control;
        Application::SetHint(&control, u"番組ＣＨ番号"_s);
        QCOMPARE(control.toolTip(), u"番組ＣＨ番号"_s);
        // The hint's own display time is expected to match the style's fall-asleep delay of 2500
        // ms.
        QCOMPARE(control.toolTipDuration(), 2500);
    }

    void plainMessageBox_data()
    {
        QTest::addColumn<int>("key");
        // The box must close with either Return or Escape, since both its default and escape
        // buttons are OK.
        QTest::newRow("enter") << int(Qt::Key_Return);
        QTest::newRow("escape") << int(Qt::Key_Escape);
    }
    void plainMessageBox()
    {
        QFETCH(int, key);
        // Where it stands once the window manager has framed it.
        BoxWatcher boxes(key, [](QMessageBox *box) { (void)QTest::qWaitForWindowExposed(box); });
        Dialogs::ShowMessage(u"ページがありません"_s);
        QCOMPARE(boxes.count(), 1);
        const SeenBox seen = boxes.first();
        QCOMPARE(seen.title, Application::Title());
        QCOMPARE(seen.text, u"ページがありません"_s);
        QCOMPARE(seen.icon, QMessageBox::NoIcon);
        QCOMPARE(seen.buttons, QStringList{u"OK"_s});
        QVERIFY(seen.defaultIsOk);
        QVERIFY(seen.escapeIsOk);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // A Manhattan distance of at most 2 pixels between the box's centre and the primary
        // screen's centre allows for rounding.
        QVERIFY2((seen.geometry.center() - screen.center()).manhattanLength() <= 2,
                 qPrintable(u"box at %1,%2"_s.arg(seen.geometry.x()).arg(seen.geometry.y())));
    }
};

// Expands to main(), which sets up the process and application as the program does and then runs
// these slots.
KALU_WINDOW_TEST_MAIN(tst_Application)

#include "tst_application.moc"
