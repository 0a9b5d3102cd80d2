#pragma once

#include <QString>
#include <QUrl>

// Addresses as the browser takes them: typed into the program, written in
// a guide, or downloaded from the author's site.
namespace platform::Address {

// Texts downloaded from the net often end in CR LF; the engine would send
// those as %0D%0A, so surrounding white space and line breaks go. Parsed as
// tolerantly as the engine parses what is typed into it: a blank, a stray
// "%" or a "|" is encoded, not refused. Null for an empty text, which would
// add an about:blank entry. Throws platform::Error for an address that is
// not one, or has no scheme.
QUrl Parse(const QString &text);
// The same, for addresses that came from the net: anything but an http or
// https address (javascript:, file:, data: ...) throws.
QUrl ParseWeb(const QString &text);

bool IsHttp(const QUrl &url);
// Long garbage from the net stays readable in a report.
QString Shown(const QString &text);

} // namespace platform::Address
