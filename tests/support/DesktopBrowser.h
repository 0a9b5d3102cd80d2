#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>

// The desktop's web browser, stood in for while this lives, through the
// environment alone: the program opens addresses with QDesktopServices, which
// runs xdg-open; xdg-open, told it runs on no particular desktop and finding
// no default application in an empty set of XDG folders, runs $BROWSER, here
// a script that appends the address it was given to a file.
//
// xdg-open is reached through a copy of its name first on PATH that hands on
// to the real one. Qt remembers the launcher it found for the rest of the
// process; the copy lets Missing take it away again whatever ran before.
class StandInDesktopBrowser
{
public:
    StandInDesktopBrowser()
    {
        m_xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!m_dir.isValid() || m_xdgOpen.isEmpty())
            return;
        const QDir dir(m_dir.path());
        dir.mkpath(QStringLiteral("bin"));
        dir.mkpath(QStringLiteral("xdg"));
        m_log = dir.filePath(QStringLiteral("opened.txt"));
        const QString browser = dir.filePath(QStringLiteral("browser"));
        const QString launcher = dir.filePath(QStringLiteral("bin/xdg-open"));
        if (!script(browser, "printf '%s\\n' \"$1\" >> '" + QFile::encodeName(m_log) + "'\n")
            || !script(launcher, "exec '" + QFile::encodeName(m_xdgOpen) + "' \"$@\"\n"))
            return;
        set("BROWSER", QFile::encodeName(browser));
        set("DEFAULT_BROWSER", {});
        set("PATH", QFile::encodeName(dir.filePath(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
        // The desktop's own choice of browser and its default applications
        // would come before $BROWSER.
        set("XDG_CURRENT_DESKTOP", "X-Generic");
        const QByteArray empty = QFile::encodeName(dir.filePath(QStringLiteral("xdg")));
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
            set(name, empty);
        m_ready = true;
    }
    ~StandInDesktopBrowser()
    {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it)
            restore(*it);
    }
    StandInDesktopBrowser(const StandInDesktopBrowser &) = delete;
    StandInDesktopBrowser &operator=(const StandInDesktopBrowser &) = delete;

    // Empty when the stand-in is in place, else why not.
    QString problem() const
    {
        if (m_xdgOpen.isEmpty())
            return QStringLiteral("xdg-open is not installed (scripts/setup installs xdg-utils)");
        return m_ready ? QString() : QStringLiteral("cannot write the stand-in's scripts");
    }

    // The addresses the stand-in was given, in order.
    QStringList opened() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    void clear() { QFile::remove(m_log); }

    // While it lives the desktop has no way to open an address: no xdg-open,
    // no browser on PATH, no $BROWSER.
    class Missing
    {
    public:
        explicit Missing(StandInDesktopBrowser &browser)
            : m_launcher(QDir(browser.m_dir.path()).filePath(QStringLiteral("bin/xdg-open")))
        {
            QFile::rename(m_launcher, m_launcher + QStringLiteral(".away"));
            m_path = qgetenv("PATH");
            m_value = qgetenv("BROWSER");
            qputenv("PATH", QFile::encodeName(QDir(browser.m_dir.path()).filePath(QStringLiteral("bin"))));
            qunsetenv("BROWSER");
        }
        ~Missing()
        {
            qputenv("PATH", m_path);
            qputenv("BROWSER", m_value);
            QFile::rename(m_launcher + QStringLiteral(".away"), m_launcher);
        }
        Missing(const Missing &) = delete;
        Missing &operator=(const Missing &) = delete;

    private:
        QString m_launcher;
        QByteArray m_path, m_value;
    };

private:
    struct Saved
    {
        const char *name;
        bool was;
        QByteArray value;
    };

    static bool script(const QString &path, const QByteArray &body)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("#!/bin/sh\n" + body);
        file.close();
        return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void set(const char *name, const QByteArray &value)
    {
        m_saved.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    static void restore(const Saved &saved)
    {
        if (saved.was)
            qputenv(saved.name, saved.value);
        else
            qunsetenv(saved.name);
    }

    QTemporaryDir m_dir;
    QString m_xdgOpen, m_log;
    QList<Saved> m_saved;
    bool m_ready = false;
};
