// How the program meets the desktop: the scale factor it takes from the
// desktop's DPI, and one look everywhere: a dark KDE palette, a style forced
// through QT_STYLE_OVERRIDE and a non-Japanese locale, all set from outside,
// change neither the style, nor the palette, nor the language of Qt's texts.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QProxyStyle>
#include <QScreen>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/Application.h"

using namespace Qt::StringLiterals;

namespace {

// The environment as the desktop left it, before the program's set-up.
QProcessEnvironment desktopEnvironment;

// What a desktop session with a dark colour scheme hands every Qt program.
void setHostileDesktop(const QString &configHome)
{
    QDir().mkpath(configHome);
    QFile globals(configHome + u"/kdeglobals"_s);
    if (!globals.open(QIODevice::WriteOnly))
        qFatal("cannot write kdeglobals");
    const char *const groups[] = {"Window", "View", "Button", "Selection", "Tooltip"};
    for (const char *group : groups) {
        globals.write(QByteArray("[Colors:") + group + "]\n");
        globals.write("BackgroundNormal=35,38,41\nBackgroundAlternate=49,54,59\nForegroundNormal=239,240,241\n"
                      "ForegroundInactive=161,169,177\nDecorationFocus=61,174,233\nDecorationHover=61,174,233\n\n");
    }
    globals.write("[General]\nwidgetStyle=Windows\n");
    globals.close();
    qputenv("XDG_CONFIG_HOME", configHome.toLocal8Bit());
    qputenv("XDG_CURRENT_DESKTOP", "KDE");
    qputenv("KDE_SESSION_VERSION", "5");
    qputenv("KDE_FULL_SESSION", "true");
    qputenv("QT_STYLE_OVERRIDE", "Windows");
    qputenv("LANG", "en_US.UTF-8");
    qputenv("LC_ALL", "en_US.UTF-8");
}


} // namespace

class tst_Desktop : public QObject
{
    Q_OBJECT

private slots:
    void xftDpi_data()
    {
        QTest::addColumn<QByteArray>("resources");
        QTest::addColumn<double>("dpi");
        QTest::newRow("as xrdb writes it") << QByteArray("Xft.dpi:\t192\n") << 192.0;
        QTest::newRow("among others") << QByteArray("Xcursor.size:\t24\nXft.dpi:\t144\nXft.hinting:\t1\n") << 144.0;
        QTest::newRow("blanks, a fraction") << QByteArray("  Xft.dpi :  120.5  ") << 120.5;
        QTest::newRow("the last one wins") << QByteArray("Xft.dpi: 96\nXft.dpi: 192\n") << 192.0;
        QTest::newRow("unset") << QByteArray("Xft.antialias:\t1\n") << 0.0;
        QTest::newRow("another name") << QByteArray("Xft.dpiScale: 2\n*dpi: 192\n") << 0.0;
        QTest::newRow("not a number") << QByteArray("Xft.dpi: high\n") << 0.0;
        QTest::newRow("empty") << QByteArray() << 0.0;
    }
    void xftDpi()
    {
        QFETCH(QByteArray, resources);
        QFETCH(double, dpi);
        QCOMPARE(platform::Application::XftDpi(resources), dpi);
    }

    void scaleFactor_data()
    {
        QTest::addColumn<double>("dpi");
        QTest::addColumn<int>("factor");
        // Whole factors only, so that 1-pixel lines stay whole pixels.
        QTest::newRow("100 %") << 96.0 << 1;
        QTest::newRow("125 %") << 120.0 << 1;
        QTest::newRow("150 %") << 144.0 << 2;
        QTest::newRow("175 %") << 168.0 << 2;
        QTest::newRow("200 %") << 192.0 << 2;
        QTest::newRow("300 %") << 288.0 << 3;
        QTest::newRow("a screen of 100 dpi") << 100.0 << 1;
        QTest::newRow("below 96") << 72.0 << 1;
        QTest::newRow("unknown") << 0.0 << 1;
    }
    void scaleFactor()
    {
        QFETCH(double, dpi);
        QFETCH(int, factor);
        QCOMPARE(platform::Application::ScaleFactor(dpi), factor);
    }

    void textFollowsTheLayoutsPixels()
    {
        // Point sizes (Qt's own dialogs) turn into the same logical pixels at
        // every scale: the factor enlarges them once, not twice.
        const QScreen *screen = QGuiApplication::primaryScreen();
        // Set by the run at 192 dpi (tests/desktop.cmake).
        const int factor = qEnvironmentVariableIntValue("KALU_EXPECTED_FACTOR");
        if (factor > 0)
            QCOMPARE(screen->devicePixelRatio(), qreal(factor));
        QCOMPARE(screen->logicalDotsPerInch(), 96.0);
        QFont nine = QApplication::font();
        nine.setPointSize(9);
        QCOMPARE(QFontInfo(nine).pixelSize(), 12);
    }

    void environmentWouldDarkenAPlainProgram()
    {
        // The same environment without the program's set-up: the fixture
        // really reaches Qt.
        QProcess plain;
        plain.setProgram(QCoreApplication::applicationFilePath());
        plain.setArguments({u"--plain"_s});
        plain.setProcessEnvironment(desktopEnvironment);
        plain.start();
        QVERIFY(plain.waitForFinished(30000));
        const QString seen = QString::fromUtf8(plain.readAllStandardOutput()).trimmed();
        QCOMPARE(seen, u"windows #232629"_s);
    }

    void fusionWithItsOwnPalette()
    {
        const auto *proxy = qobject_cast<QProxyStyle *>(QApplication::style());
        QVERIFY(proxy);
        QCOMPARE(proxy->baseStyle()->name(), u"fusion"_s);
        std::unique_ptr<QStyle> fusion(QStyleFactory::create(u"Fusion"_s));
        const QPalette standard = fusion->standardPalette();
        const QPalette palette = QApplication::palette();
        for (int group = 0; group < QPalette::NColorGroups; ++group) {
            for (int role = 0; role < QPalette::NColorRoles; ++role) {
                const auto g = QPalette::ColorGroup(group);
                const auto r = QPalette::ColorRole(role);
                QVERIFY2(palette.color(g, r) == standard.color(g, r),
                         qPrintable(u"group %1 role %2: %3, Fusion has %4"_s
                                        .arg(group).arg(role).arg(palette.color(g, r).name(), standard.color(g, r).name())));
            }
        }
        // A control as the windows make them gets the same.
        QPushButton button;
        QCOMPARE(button.palette().color(QPalette::Button), standard.color(QPalette::Button));
        QCOMPARE(button.style(), QApplication::style());
    }

    void qtTextsInJapanese_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << u"キャンセル"_s;
        QTest::newRow("save") << int(QMessageBox::Save) << u"保存"_s;
        QTest::newRow("ok stays OK") << int(QMessageBox::Ok) << u"OK"_s;
    }
    void qtTextsInJapanese()
    {
        QFETCH(int, button);
        QFETCH(QString, text);
        QMessageBox box;
        box.setStandardButtons(QMessageBox::StandardButton(button));
        QCOMPARE(box.button(QMessageBox::StandardButton(button))->text().remove(u'&'), text);
    }

    void desktopFileName() { QCOMPARE(QGuiApplication::desktopFileName(), u"io.github.kalu.Kalu"_s); }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--plain") == 0) {
        // The control: what Qt alone makes of the environment the parent set.
        QApplication app(argc, argv);
        QTextStream(stdout) << QApplication::style()->name() << ' '
                            << QApplication::palette().color(QPalette::Window).name() << Qt::endl;
        return 0;
    }
    QTemporaryDir config;
    setHostileDesktop(config.path());
    desktopEnvironment = QProcessEnvironment::systemEnvironment();
    const platform::Application::Arguments arguments = platform::Application::PrepareProcess();
    QApplication app(arguments.count, arguments.values);
    platform::Application::Initialize(app);
    tst_Desktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop.moc"
