#pragma once

#include <QAbstractScrollArea>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QUrl>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/browser/worker/GuideWorkers.h"
#include "platform/browser/text/TextMatch.h"

class QAction;
class QPainter;
class QPrinter;

namespace platform {

class GuideDocument;
struct GuideLink;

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
class GuideView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    enum class Fit { Width, Page, Free };

    // A place in the text layer: before UTF-16 unit `unit` of run `run` on
    // `page`, ordered as a reader reads.
    struct TextPlace
    {
        int page = 0;
        qsizetype run = 0;
        qsizetype unit = 0;
        friend auto operator<=>(const TextPlace &, const TextPlace &) = default;
        friend bool operator==(const TextPlace &, const TextPlace &) = default;
    };
    struct Match
    {
        int page = 0;
        TextRange range;
        friend bool operator==(const Match &, const Match &) = default;
    };

    explicit GuideView(GuideWorkers *workers, QWidget *parent = nullptr);
    ~GuideView() override;

    // Shows the document from its top, fitted to the width.
    void ShowDocument(std::shared_ptr<GuideDocument> guide);
    // Shows a text in place of a document.
    void ShowMessage(const QString &text);
    const std::shared_ptr<GuideDocument> &Document() const { return m_document; }
    const QString &Message() const { return m_message; }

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

    // Find as you type: every match of the query in the pages read so far
    // (and in the rest as they come in), the current one brought into view.
    // It stays the current one while the query grows, as long as it matches.
    // An empty query clears the find.
    void Find(const QString &query);
    void FindNext();
    void FindPrevious();
    void ClearFind();
    const QString &Query() const { return m_query; }
    const std::vector<Match> &Matches() const { return m_matches; }
    // From 0, -1 for none.
    int CurrentMatch() const { return m_current; }
    // Where a match shows, in the viewport's coordinates (it may lie
    // outside); empty when there is no such match.
    QRect MatchArea(int index) const;
    // Where a box of a page (in points, y down) shows, in the same terms.
    QRect ViewportArea(int page, const QRectF &points) const;
    // Finds the query and makes the match that begins at unit `begin` of run
    // `run` on `page` the current one, highlighted and in view. False when
    // there is no such match. When that page's text is still being read, true,
    // and the match is brought up once it arrives (if it is there).
    bool RevealMatch(const QString &query, int page, qsizetype run, qsizetype begin);
    // Pixels at the top of the viewport that something lies over (the find
    // bar): what is brought into view is brought below them.
    void SetObscuredTop(int pixels) { m_obscuredTop = pixels; }

    // The text layer of every page has been read.
    bool TextComplete() const;
    // The text of the pages read so far, runs and pages joined with '\n'.
    QString AllText() const;
    // The text screen readers get: the whole guide's once read, else the
    // page at the top of the view.
    QString ReadableText() const;
    // The selection, in reading order from anchor to focus, runs joined with
    // '\n'; it is X's primary selection too.
    QString SelectedText() const;
    TextPlace SelectionAnchor() const { return m_anchor; }
    TextPlace SelectionFocus() const { return m_focus; }
    void Select(TextPlace anchor, TextPlace focus);
    void SelectAll();
    void ClearSelection();
    // The selection to the clipboard.
    void Copy();

    // Limits of the free zoom, in logical pixels per point.
    static constexpr double LeastScale = 0.1;
    static constexpr double MostScale = 8.0;

signals:
    // A paint drew every visible page of the document as it now stands (for
    // waiting in tests and benches).
    void PagesPainted();
    // The matches or the current one changed: current from 0 (-1 for none).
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
    friend class GuideViewAccessible;

    // What the workers read of one page, folded once for find.
    struct Layer
    {
        std::shared_ptr<const PageText> text;
        FoldedText folded;
        std::vector<QRectF> runBounds;
        QList<TextRange> matches;
    };
    struct Reveal
    {
        int page = 0;
        qsizetype run = 0;
        qsizetype begin = 0;
    };
    // The text screen readers get, and where each run of it stands.
    struct Readable
    {
        QString text;
        struct Piece
        {
            qsizetype offset = 0;
            int page = 0;
            qsizetype run = 0;
        };
        std::vector<Piece> pieces;
        // What it was made for: the page shown (-2 for the whole guide) and
        // the pages read then.
        int key = -1;
        int pagesRead = -1;
    };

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
    void keepDrawings();
    void layoutPages();
    QAction *addCommand(const QString &text, const QKeySequence &keys, void (GuideView::*slot)());
    void report(const QString &message);

    QRect pageRect(int page) const;
    int pageAt(int y) const;
    int topPage() const;
    const Layer *layer(int page) const;
    void readText();
    void textArrived(int page, std::shared_ptr<const PageText> text);
    void rematch(int page);
    void collectMatches();
    void setCurrent(int index);
    void bringIntoView(int page, QRectF points);
    bool applyReveal();
    TextPlace placeAt(QPoint point) const;
    const GuideLink *linkAt(QPoint point, int *page = nullptr) const;
    bool overText(QPoint point) const;
    void paintLayer(QPainter &painter, int page, QRect pageRect, double scale) const;
    void activate(const GuideLink &link);
    int offsetOf(TextPlace place) const;
    TextPlace placeOf(int offset) const;
    void selectionChanged();
    void publishSelection();
    const Readable &readable() const;
    void resetText();

    std::shared_ptr<GuideDocument> m_document;
    QString m_message;
    Fit m_fit = Fit::Width;
    double m_freeScale = 1.0;
    // Top of each page in logical pixels of the content, and the bottom end.
    std::vector<int> m_tops;
    int m_contentHeight = 0;
    int m_contentWidth = 0;
    QPointer<GuideWorkers> m_workers;
    std::map<int, Tile> m_tiles;
    // What was last drawn of the guides shown before, most recent first: a
    // walk back and forth between two shows them without a drawing.
    static constexpr std::size_t KeptDrawings = 2;
    std::deque<std::pair<std::weak_ptr<GuideDocument>, std::map<int, Tile>>> m_recent;
    std::map<int, Request> m_pending;
    std::map<int, QString> m_failed;
    std::vector<QAction *> m_commands;
    QAction *m_copy = nullptr;
    QAction *m_selectAll = nullptr;
    QAction *m_find = nullptr;

    std::vector<Layer> m_layers;
    int m_pagesRead = 0;
    GuideWorkers::Ticket m_reading = 0;
    int m_readNext = 0;

    QString m_query;
    TextQuery m_textQuery{QStringView()};
    std::vector<Match> m_matches;
    int m_current = -1;
    std::optional<Reveal> m_reveal;
    int m_obscuredTop = 0;

    TextPlace m_anchor;
    TextPlace m_focus;
    bool m_dragging = false;
    // The selection is the whole guide, however much of it is read yet.
    bool m_allSelected = false;
    // A press on a link: it opens on release unless the press became a drag.
    int m_linkPage = -1;
    qsizetype m_link = -1;
    QPoint m_pressedAt;
    mutable Readable m_readable;
};

} // namespace platform
