#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QRect>
#include <QUrl>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/browser/guide/PageLayout.h"
#include "platform/browser/guide/TileCache.h"
#include "platform/browser/text/TextModel.h"
#include "platform/browser/worker/GuideWorkers.h"

class QAction;
class QPainter;
class QPrinter;

namespace platform {

class GuideDocument;

// Shows a guide document: its pages one under the other, fitted to the width
// by default, drawn at device pixels and only where they are visible. Zoom,
// print and save a copy from a right-click menu and from the keyboard.
//
// Its text is read from the document workers, page by page, once the pages
// in view are drawn: find, selection, copy, the links printed in the guide
// and what a screen reader reads all work on that text layer.
//
// The drawing is the document workers': the view asks for what shows and
// never waits. Until a part arrives it paints the page's white with the last
// drawing of that page scaled; answers that scrolling, zooming or another
// document made obsolete are dropped.
//
// The view itself paints and takes input. Where the pages stand is its
// PageLayout's, the drawings its TileCache's, the text, the find and the
// selection its TextModel's; printing and saving are PrintAndSave's and what
// a screen reader gets GuideViewAccessible's.
class GuideView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    using Fit = PageLayout::Fit;
    using TextPlace = TextModel::Place;
    using Match = TextModel::Match;

    // CurrentMatch() while no match is in hand.
    static constexpr int NoMatch = TextModel::NoMatch;

    explicit GuideView(GuideWorkers *workers, QWidget *parent = nullptr);
    ~GuideView() override;

    // Shows the document from its top, fitted to the width.
    void ShowDocument(std::shared_ptr<GuideDocument> guide);
    // Shows a text in place of a document.
    void ShowMessage(const QString &text);
    const std::shared_ptr<GuideDocument> &Document() const { return m_document; }
    const QString &Message() const { return m_message; }

    Fit FitMode() const { return m_layout.FitMode(); }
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
    int HeldRenderings() const { return m_tiles.Held(); }
    // Drawings asked of the workers and not yet answered.
    int PendingRenderings() const { return m_tiles.Pending(); }
    // Pages the workers could not draw, with why.
    const std::map<int, QString> &FailedPages() const { return m_tiles.Failures(); }

    // Find as you type: every match of the query in the pages read so far
    // (and in the rest as they come in), the current one brought into view.
    // It stays the current one while the query grows, as long as it matches.
    // An empty query clears the find.
    void Find(const QString &query);
    void FindNext();
    void FindPrevious();
    void ClearFind();
    const QString &Query() const { return m_text.Query(); }
    const std::vector<Match> &Matches() const { return m_text.Matches(); }
    // From 0, NoMatch (-1) for none.
    int CurrentMatch() const { return m_text.CurrentMatch(); }
    // Where a match shows, in the viewport's coordinates (it may lie
    // outside); empty when there is no such match.
    QRect MatchArea(int index) const;
    // Where a box of a page (in points, y down) shows, in the same terms.
    QRect ViewportArea(int page, const QRectF &points) const;
    // Scrolls a box of a page (in points) to the middle of what shows below
    // the obscured top, unless it shows there already with room to the
    // edges; nothing for a null box.
    void BringIntoView(int page, const QRectF &points);
    // Finds the query and makes the match that begins at unit `begin` of run
    // `run` on `page` the current one, highlighted and in view. False when
    // there is no such match. When that page's text is still being read, true,
    // and the match is brought up once it arrives (if it is there).
    bool RevealMatch(const QString &query, int page, qsizetype run, qsizetype begin);
    // Pixels at the top of the viewport that something lies over (the find
    // bar): what is brought into view is brought below them.
    void SetObscuredTop(int pixels) { m_obscuredTop = pixels; }

    // The text read so far, the matches and the selection.
    const TextModel &Model() const { return m_text; }
    // The text layer of every page has been read.
    bool TextComplete() const;
    // The text of the pages read so far, runs and pages joined with '\n'.
    QString AllText() const { return m_text.AllText(); }
    // The text screen readers get: the whole guide's once read, else the
    // page at the top of the view.
    QString ReadableText() const;
    // Offsets in that text and places in the guide, each way.
    int OffsetOf(TextPlace place) const;
    TextPlace PlaceOf(int offset) const;
    // The place in the text nearest to a point of the viewport.
    TextPlace PlaceAt(QPoint point) const;
    // The selection, in reading order from anchor to focus, runs joined with
    // '\n'; it is X's primary selection too.
    QString SelectedText() const { return m_text.SelectedText(); }
    TextPlace SelectionAnchor() const { return m_text.Anchor(); }
    TextPlace SelectionFocus() const { return m_text.Focus(); }
    void Select(TextPlace anchor, TextPlace focus);
    void SelectAll();
    void ClearSelection();
    // The selection to the clipboard.
    void Copy();

    // Limits of the free zoom, in logical pixels per point.
    static constexpr double LeastScale = PageLayout::LeastScale;
    static constexpr double MostScale = PageLayout::MostScale;

signals:
    // A paint drew every visible page of the document as it now stands (for
    // waiting in tests and benches).
    void PagesPainted();
    // The matches or the current one changed: current from 0 (NoMatch for
    // none).
    void FindChanged(int current, int count);
    // "検索..." was chosen in the menu.
    void FindRequested();
    // A link printed in the guide was clicked that leads out of it.
    void LinkActivated(const QUrl &url);
    // More of the guide's text has been read.
    void TextRead();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    // A link of a page's text layer.
    struct PageLink
    {
        int page = 0;
        qsizetype index = 0;
        friend bool operator==(const PageLink &, const PageLink &) = default;
    };

    PageLayout::Viewport shown() const;
    void layoutPages();
    void rangeScrollBars();
    void zoom(double scale, Fit fit, QPoint anchor);
    QAction *addCommand(const QString &text, const QKeySequence &keys, void (GuideView::*slot)());
    void resetText();

    QRect pageRect(int page) const;
    int pageAt(int y) const;
    int topPage() const;
    // A point of the viewport in points of the page under it, if it is on it.
    std::optional<QPointF> onPage(int page, QPoint point) const;
    void readText();
    void textArrived(int page, std::shared_ptr<const PageText> text);
    void showCurrent();
    void findChanged();
    std::optional<PageLink> linkAt(QPoint point) const;
    bool overText(QPoint point) const;
    void paintText(QPainter &painter, int page, QRect pageRect, double scale) const;
    void activate(const GuideLink &link);
    void selectionChanged();
    void publishSelection();

    std::shared_ptr<GuideDocument> m_document;
    QString m_message;
    PageLayout m_layout;
    QPointer<GuideWorkers> m_workers;
    TileCache m_tiles;
    std::vector<QAction *> m_commands;
    QAction *m_copy = nullptr;
    QAction *m_selectAll = nullptr;
    QAction *m_find = nullptr;

    TextModel m_text;
    // The request for a page's text in flight, one at a time.
    std::optional<GuideWorkers::Ticket> m_reading;
    int m_obscuredTop = 0;

    bool m_dragging = false;
    // A press on a link: it opens on release unless the press became a drag.
    std::optional<PageLink> m_pressedLink;
    QPoint m_pressedAt;
};

} // namespace platform
