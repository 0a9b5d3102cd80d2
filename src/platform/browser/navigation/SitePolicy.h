#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace platform {

// Which web pages the embedded engine may show: those of the program's own
// sites, each counted by its origin (scheme, host and port; a site's path
// does not narrow it). The engine is not kept patched against what the open
// web may send it, so every other page goes to the desktop's browser. A
// policy that was given no site trusts none.
class SitePolicy
{
public:
    // Base addresses; anything that is no http or https address with a host
    // is passed over.
    void Trust(const QStringList &sites);
    bool Trusts(const QUrl &url) const;

    // "scheme://host:port", the scheme's default port written out, so that
    // "http://h" and "http://h:80/x" are one origin; empty for anything but
    // an http or https address with a host.
    static QString OriginOf(const QUrl &url);
    // How the user is told where a page went: its host, and its port when
    // the address gives one.
    static QString SiteOf(const QUrl &url);

private:
    QStringList m_origins;
};

} // namespace platform
