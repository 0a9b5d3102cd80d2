/*
 * Turns typed or downloaded text into an address: Shown clips it for reports, Parse trims it and
 * refuses one that is invalid or has no scheme with a platform::Error, and ParseWeb, built on
 * Parse, also refuses anything but http or https.
 */
#include "platform/browser/navigation/Address.h"

#include "platform/Error.h"

namespace platform::Address {

QString Shown(const QString &text)
{
    // A 500-unit text comes back as its first 200 units and an ellipsis, 201 units in all; a text
    // of 200 or fewer is returned as it is.
    constexpr qsizetype most = 200;
    return text.size() <= most ? text : text.left(most) + QStringLiteral("…");
}

QUrl Parse(const QString &address)
{
    const QString text = address.trimmed();
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        throw Error(QStringLiteral("アドレスが正しくありません: ") + Shown(text) + QStringLiteral(" (")
                    + url.errorString() + u')');
    if (url.isRelative())
        throw Error(QStringLiteral("アドレスにスキームがありません: ") + Shown(text));
    return url;
}

QUrl ParseWeb(const QString &address)
{
    const QUrl url = Parse(address);
    if (!url.isEmpty() && !IsHttp(url))
        throw Error(QStringLiteral("http または https のアドレスではないので開きません: ")
                    + Shown(address.trimmed()));
    return url;
}

bool IsHttp(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

} // namespace platform::Address
