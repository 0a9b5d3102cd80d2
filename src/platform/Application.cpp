#include "platform/Application.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <xcb/xcb.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QProxyStyle>
#include <QQuickWindow>
#include <QSet>
#include <QStyleFactory>
#include <QTranslator>

#include "platform/AnsiText.h"
#include "platform/Error.h"

namespace platform::Application {

namespace {

class HintStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        switch (hint) {
        case SH_ToolTip_WakeUpDelay:
            return HintPauseMs;
        case SH_ToolTip_FallAsleepDelay:
            // Within this time after a hint went away the next one shows at once.
            return HintHidePauseMs;
        default:
            return QProxyStyle::styleHint(hint, option, widget, returnData);
        }
    }
};

QString messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("不明なエラーが発生しました");
    }
}

QSet<const void *> &openReports()
{
    static QSet<const void *> sources;
    return sources;
}

// The program reads no command line: the engine gets the program's name and
// the switches the program itself decides.
char programName[] = "kalu";
// Script runs interpreted only: the viewer's pages are static, and V8's
// optimising tiers held some 6 MiB over the renderers a page needs.
char liteScript[] = "--js-flags=--lite-mode";
char *engineArguments[] = {programName, liteScript, nullptr};
int engineArgumentCount = 2;

// The desktop's DPI as X clients see it: the resource Xft.dpi, which desktops
// set for their scale, else the size the screen reports; 0 without X.
double desktopDpi()
{
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> connection(xcb_connect(nullptr, &screenNumber),
                                                                                 xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        return 0;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (; screens.rem && screenNumber > 0; --screenNumber)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return 0;
    const xcb_screen_t *screen = screens.data;

    const xcb_get_property_cookie_t cookie = xcb_get_property(
        connection.get(), false, screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 20);
    std::unique_ptr<xcb_get_property_reply_t, void (*)(void *)> reply(
        xcb_get_property_reply(connection.get(), cookie, nullptr), std::free);
    if (reply) {
        const QByteArray resources(static_cast<const char *>(xcb_get_property_value(reply.get())),
                                   xcb_get_property_value_length(reply.get()));
        const double dpi = XftDpi(resources);
        if (dpi > 0)
            return dpi;
    }
    if (screen->width_in_millimeters == 0)
        return 0;
    return screen->width_in_pixels * 25.4 / screen->width_in_millimeters;
}

} // namespace

double XftDpi(const QByteArray &resources)
{
    double dpi = 0;
    // One resource a line; the last setting of a name wins, as in Xlib.
    for (const QByteArray &line : resources.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "Xft.dpi")
            continue;
        bool ok = false;
        const double value = line.mid(colon + 1).trimmed().toDouble(&ok);
        if (ok && value > 0)
            dpi = value;
    }
    return dpi;
}

int ScaleFactor(double dpi)
{
    // Whole factors only: the layouts draw 1-pixel bevels and cells of 26 x 13
    // that a fraction would blur or make uneven. 125 % stays at 1, 150 % and
    // 175 % go to 2.
    if (!(dpi > 0))
        return 1;
    return std::max(1, int(std::lround(dpi / 96.0)));
}

Arguments PrepareProcess()
{
    // Placement at (1, 1), centring and the busy cursor need X: under a
    // Wayland session the program runs through XWayland. Wayland itself only
    // where there is no X server at all, rather than not starting.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb;wayland"));
    // Qt's own theme: no desktop theme plugin brings its palette, fonts or
    // native dialogs into the fixed layout.
    qputenv("QT_QPA_PLATFORMTHEME", QByteArrayLiteral("generic"));
    // A fixed 96-dpi program scaled as a whole by the desktop's factor, as its
    // own platform scales it; nothing from the environment adds a second one.
    for (const char *name : {"QT_SCREEN_SCALE_FACTORS", "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_USE_PHYSICAL_DPI",
                             "QT_STYLE_OVERRIDE"})
        qunsetenv(name);
    qputenv("QT_ENABLE_HIGHDPI_SCALING", QByteArrayLiteral("0"));
    qputenv("QT_SCALE_FACTOR", QByteArray::number(ScaleFactor(desktopDpi())));
    // Point sizes (Qt's own dialogs) in logical pixels of a 96-dpi screen, so
    // that the factor enlarges them once: Qt would otherwise take Xft.dpi for
    // them as well.
    qputenv("QT_FONT_DPI", QByteArrayLiteral("96"));

    // Qt WebEngine shares its GL contexts with the widgets; it must be set
    // before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The program keeps nothing between runs, not even compiled shaders.
    QCoreApplication::setAttribute(Qt::AA_DisableShaderDiskCache);
    // The engine's pages reach the window through Qt Quick, drawn here in
    // software: the viewer needs no GPU, and the GL stack alone (a software GL
    // renderer where there is no GPU) held some 60 MiB. The engine then
    // composites in software too, and no GL library is loaded at all.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    qputenv("QT_XCB_GL_INTEGRATION", QByteArrayLiteral("none"));
    return {engineArgumentCount, engineArguments};
}

QString TitleFromFileName(const QString &fileName)
{
    QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

QString Title()
{
    static const QString title = TitleFromFileName(QCoreApplication::applicationFilePath());
    return title;
}

void Initialize(QApplication &app)
{
    // One look on every desktop: Fusion with its own colours, whatever style
    // or palette the desktop would give.
    auto *style = new HintStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setStyle(style);
    QApplication::setPalette(style->standardPalette());
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kalu.Kalu"));

    // Qt's own dialogs speak Japanese, as the program's texts do, whatever
    // the user's locale.
    auto *translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qt"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    QApplication::setKeyboardInputInterval(TypeAheadIntervalMs);

    // The layouts name Windows faces; these are metric-compatible or close.
    const QString fallback = QStringLiteral("Noto Sans CJK JP");
    QFont::insertSubstitutions(PGothic, {QStringLiteral("IPAPGothic"), fallback});
    QFont::insertSubstitutions(Gothic, {QStringLiteral("IPAGothic"), fallback});
    QFont::insertSubstitutions(Pop, {QStringLiteral("RocknRoll One"), fallback});
}

QFont Font(const QString &family, int pixels)
{
    QFont font(family);
    font.setPixelSize(pixels);
    return font;
}

Artwork ArtworkFor(const QString &fileName)
{
    if (qApp->devicePixelRatio() >= 2) {
        const qsizetype dot = fileName.lastIndexOf(u'.');
        const QString large = fileName.left(dot) + QStringLiteral("@2x") + fileName.mid(dot);
        if (dot > 0 && QFileInfo::exists(large))
            return {large, 2};
    }
    return {fileName, 1};
}

void SetHint(QWidget *control, const QString &hint)
{
    control->setToolTip(hint);
    control->setToolTipDuration(HintHidePauseMs);
}

QString WithFullStop(const QString &message)
{
    if (message.isEmpty())
        return message;
    // The last character, a surrogate pair counting as one.
    qsizetype start = message.size() - 1;
    if (start > 0 && message.at(start).isLowSurrogate() && message.at(start - 1).isHighSurrogate())
        --start;
    const QByteArray bytes = AnsiText::FromUnicode(message.mid(start));
    if (!bytes.isEmpty() && static_cast<unsigned char>(bytes.at(0)) > '.')
        return message + u'.';
    return message;
}

void ShowException(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, Title(), WithFullStop(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    // Server texts go in as they are: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

namespace detail {

void Report(std::exception_ptr error, Reports reports, const void *source) noexcept
{
    try {
        const QString message = messageOf(error);
        if (reports == Reports::OnePending) {
            // Ticks run inside an open report's own loop; one box per source is enough.
            if (openReports().contains(source))
                return;
            openReports().insert(source);
            struct Release {
                const void *source;
                ~Release() { openReports().remove(source); }
            } release{source};
            ShowException(message);
        } else {
            ShowException(message);
        }
    } catch (...) {
        // A report that cannot be shown must not take the program down.
    }
}

} // namespace detail

} // namespace platform::Application
