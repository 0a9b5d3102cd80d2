/*
 * Keeps the origins of the program's sites and answers whether an address has one of them; both
 * sides are built by OriginOf, so they compare as plain text.
 */
#include "platform/browser/navigation/SitePolicy.h"

#include "platform/browser/navigation/Address.h"

namespace platform {

void SitePolicy::Trust(const QStringList &sites)
{
    m_origins.clear();
    for (const QString &site : sites) {
        const QString origin = OriginOf(QUrl(site));
        if (!origin.isEmpty() && !m_origins.contains(origin))
            m_origins << origin;
    }
}

bool SitePolicy::Trusts(const QUrl &url) const
{
    const QString origin = OriginOf(url);
    return !origin.isEmpty() && m_origins.contains(origin);
}

QString SitePolicy::OriginOf(const QUrl &url)
{
    if (!Address::IsHttp(url) || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == u"https" ? 443 : 80);
    return scheme + QStringLiteral("://") + url.host(QUrl::FullyEncoded).toLower() + u':' + QString::number(port);
}

QString SitePolicy::SiteOf(const QUrl &url)
{
    // Unlike OriginOf, no port is added when the address gives none, and the host's case is kept.
    QString site = url.host();
    if (url.port() >= 0)
        site += u':' + QString::number(url.port());
    return site;
}

} // namespace platform
