#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointer>
#include <QRect>

#include <map>
#include <memory>
#include <vector>

#include "platform/browser/GuideWorkers.h"

class QAction;
class QPrinter;

namespace platform {

class GuideDocument;

// Shows a guide document: its pages one under the other, fitted to the width
// by default, drawn at device pixels and only where they are visible. Zoom,
// print and save a copy from a right-click menu and from the keyboard.
//
// The drawing is the document workers': the view asks for what shows and
// never waits. Until a part arrives it paints the page's white with the last
// drawing of that page scaled; answers that scrolling, zooming or another
// document made obsolete are dropped.
class GuideView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    enum class Fit { Width, Page, Free };

    explicit GuideView(GuideWorkers *workers, QWidget *parent = nullptr);
    ~GuideView() override;

    // Shows the document from its top, fitted to the width.
    void ShowGuide(std::shared_ptr<GuideDocument> guide);
    // Shows a text in place of a document.
    void ShowText(const QString &text);
    const std::shared_ptr<GuideDocument> &Guide() const { return m_guide; }
    const QString &Text() const { return m_text; }

    Fit FitMode() const { return m_fit; }
    // Logical pixels per point of the document as now shown.
    double Scale() const;
    void ZoomIn();
    void ZoomOut();
    void FitWidth();
    void FitPage();

    // Every page (or the printer's page range), each fitted to the printable
    // area at the printer's resolution. Throws platform::Error.
    void Print(QPrinter &printer) const;
    // The bytes exactly as downloaded. Throws platform::Error.
    void SaveCopy(const QString &path) const;
    // The same, asking first through the standard dialogs.
    void PrintWithDialog();
    void SaveWithDialog();

    // Pages whose renderings are held now: the visible ones.
    int HeldRenderings() const { return static_cast<int>(m_tiles.size()); }
    // Drawings asked of the workers and not yet answered.
    int PendingRenderings() const { return static_cast<int>(m_pending.size()); }
    // Pages the workers could not draw, with why.
    const std::map<int, QString> &FailedPages() const { return m_failed; }

    // Limits of the free zoom, in logical pixels per point.
    static constexpr double LeastScale = 0.1;
    static constexpr double MostScale = 8.0;

signals:
    // A paint drew every visible page of the document as it now stands (for
    // waiting in tests and benches).
    void PagesPainted();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    struct Tile
    {
        double pixelsPerPoint = 0;
        QRect part; // in device pixels of the page
        QImage image;
    };
    struct Request
    {
        GuideWorkers::Ticket ticket = 0;
        double pixelsPerPoint = 0;
        QRect part;
    };

    void setScale(double scale, Fit fit, QPoint anchor);
    void request(int page, double pixelsPerPoint, QRect part);
    void dropRequests();
    void layoutPages();
    QAction *addCommand(const QString &text, const QKeySequence &keys, void (GuideView::*slot)());
    void report(const QString &message);

    std::shared_ptr<GuideDocument> m_guide;
    QString m_text;
    Fit m_fit = Fit::Width;
    double m_freeScale = 1.0;
    // Top of each page in logical pixels of the content, and the bottom end.
    std::vector<int> m_tops;
    int m_contentHeight = 0;
    int m_contentWidth = 0;
    QPointer<GuideWorkers> m_workers;
    std::map<int, Tile> m_tiles;
    std::map<int, Request> m_pending;
    std::map<int, QString> m_failed;
    std::vector<QAction *> m_commands;
};

} // namespace platform
