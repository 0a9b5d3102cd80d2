#pragma once

#include <QString>
#include <QUrl>

#include "Sites.h"

// Where the test build of the windows looks for its sites, and the stand-in
// site that the build generates. Compiled in, so a test binary runs by hand
// with no environment of its own.
namespace TestSite {

// The loopback port that both sites of the test build point at.
inline quint16 Port()
{
    return quint16(QUrl(ServiceSite).port());
}

// The stand-in site's content, its server script and the Python that runs it.
inline const QString Root = QStringLiteral(KALU_STAND_IN_ROOT);
inline const QString Server = QStringLiteral(KALU_STAND_IN_SERVER);
inline const QString Python = QStringLiteral(KALU_PYTHON);

} // namespace TestSite
