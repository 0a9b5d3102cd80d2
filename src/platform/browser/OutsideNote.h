#pragma once

#include <QLabel>

class QTimer;
class QUrl;

namespace platform {

// Says for a while, in the area's bottom-left corner, where a page went that
// the area does not show: the desktop's browser opened it. It covers a corner
// of the page, not the pointer's way.
class OutsideNote : public QLabel
{
    Q_OBJECT

public:
    static constexpr int ShownMs = 4000;

    explicit OutsideNote(QWidget *area);
    void Tell(const QUrl &url);
    // Back into its corner after the area changed size.
    void Place();

private:
    QTimer *m_timer;
};

} // namespace platform
