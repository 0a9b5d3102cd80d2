#include "platform/browser/worker/PopplerGuide.h"

#include <fontconfig/fontconfig.h>
#include <poppler-link.h>
#include <poppler-qt6.h>

#include <QPainter>

#include <algorithm>
#include <cmath>

#include "platform/Error.h"
#include "platform/browser/worker/GuideProtocol.h"
#include "platform/browser/worker/PopplerText.h"

namespace platform {

namespace protocol = GuideProtocol;

namespace {

// Poppler writes what it repairs to stderr; a damaged guide is reported in
// the browser area instead.
void quiet(const QString &, const QVariant &) {}

// Older office software wrote guides in Shift-JIS naming Windows' Japanese
// faces without embedding them. Poppler maps their blanks to U+00A0, which
// the IPA faces lack, so that it drew each blank as a box; the Noto CJK faces
// have it. Only patterns naming these faces exactly are changed, so nothing
// else the program draws is touched.
void preferFacesWithEveryBlank()
{
    static const char rules[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <match target="pattern">
    <test name="family" qual="first" compare="eq" ignore-blanks="true"><string>MS PGothic</string></test>
    <edit name="family" mode="prepend_first" binding="strong"><string>Noto Sans CJK JP</string></edit>
  </match>
  <match target="pattern">
    <test name="family" qual="first" compare="eq" ignore-blanks="true"><string>MS Gothic</string></test>
    <edit name="family" mode="prepend_first" binding="strong"><string>Noto Sans Mono CJK JP</string></edit>
  </match>
  <match target="pattern">
    <test name="family" qual="first" compare="eq" ignore-blanks="true"><string>MS UI Gothic</string></test>
    <edit name="family" mode="prepend_first" binding="strong"><string>Noto Sans CJK JP</string></edit>
  </match>
  <match target="pattern">
    <test name="family" qual="first" compare="eq" ignore-blanks="true"><string>MS PMincho</string></test>
    <edit name="family" mode="prepend_first" binding="strong"><string>Noto Serif CJK JP</string></edit>
  </match>
  <match target="pattern">
    <test name="family" qual="first" compare="eq" ignore-blanks="true"><string>MS Mincho</string></test>
    <edit name="family" mode="prepend_first" binding="strong"><string>Noto Serif CJK JP</string></edit>
  </match>
</fontconfig>
)";
    if (FcConfig *config = FcConfigGetCurrent())
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8 *>(rules), FcFalse);
}

} // namespace

PopplerGuide::~PopplerGuide() = default;

void PopplerGuide::Prepare()
{
    static const bool prepared = [] {
        Poppler::setDebugErrorFunction(quiet, {});
        FcInit();
        preferFacesWithEveryBlank();
        return true;
    }();
    (void)prepared;
}

std::unique_ptr<PopplerGuide> PopplerGuide::Open(QByteArray bytes, QString fileName)
{
    Prepare();
    protocol::CheckBody(bytes);

    std::unique_ptr<PopplerGuide> guide(new PopplerGuide);
    guide->m_bytes = std::move(bytes);
    guide->m_fileName = std::move(fileName);
    // Poppler reads from the buffer as it goes: it must outlive the document,
    // which it does as the same object's member.
    guide->m_document = Poppler::Document::loadFromData(guide->m_bytes);
    if (!guide->m_document)
        throw Error(QStringLiteral("番組表を開けません: PDF として読めないか、壊れています"));
    if (guide->m_document->isLocked())
        throw Error(QStringLiteral("番組表を開けません: パスワードで保護されています"));
    const int pages = guide->m_document->numPages();
    if (pages <= 0)
        throw Error(QStringLiteral("番組表を開けません: ページがありません"));
    guide->m_document->setRenderHint(Poppler::Document::Antialiasing);
    guide->m_document->setRenderHint(Poppler::Document::TextAntialiasing);
    guide->m_document->setRenderHint(Poppler::Document::TextHinting);

    guide->m_sizes.reserve(static_cast<std::size_t>(pages));
    for (int i = 0; i < pages; ++i) {
        const std::unique_ptr<Poppler::Page> page = guide->m_document->page(i);
        const QSizeF size = page ? page->pageSizeF() : QSizeF(612, 792);
        guide->m_sizes.emplace_back(protocol::ClampSide(size.width()), protocol::ClampSide(size.height()));
    }
    return guide;
}

QImage PopplerGuide::Render(int page, double pixelsPerPoint, QRect part) const
{
    if (page < 0 || page >= PageCount())
        throw Error(QStringLiteral("番組表にページ %1 はありません").arg(page + 1));
    if (!(pixelsPerPoint > 0) || !std::isfinite(pixelsPerPoint))
        throw Error(QStringLiteral("番組表の倍率が正しくありません"));
    part &= QRect(QPoint(0, 0), protocol::PixelSize(PageSize(page), pixelsPerPoint));
    if (part.isEmpty())
        throw Error(QStringLiteral("番組表の描く範囲がページの外です"));
    if (qint64(part.width()) * part.height() > protocol::MostPixels)
        throw Error(QStringLiteral("番組表の描く範囲が大きすぎます"));

    QImage image;
    if (const std::unique_ptr<Poppler::Page> p = m_document->page(page)) {
        const double dpi = 72.0 * pixelsPerPoint;
        image = p->renderToImage(dpi, dpi, part.x(), part.y(), part.width(), part.height());
    }
    if (image.isNull() || image.size() != part.size()) {
        // A page the renderer gives up on is shown blank, not as a hole.
        QImage blank(part.size(), QImage::Format_RGB32);
        blank.fill(Qt::white);
        if (!image.isNull()) {
            QPainter painter(&blank);
            painter.drawImage(0, 0, image);
        }
        return blank;
    }
    return image;
}

PageText PopplerGuide::Text(int page) const
{
    if (page < 0 || page >= PageCount())
        throw Error(QStringLiteral("番組表にページ %1 はありません").arg(page + 1));
    PageText text;
    const std::unique_ptr<Poppler::Page> p = m_document->page(page);
    if (!p)
        return text;
    text.text = PopplerText::Layer(*p);
    const QSizeF size = PageSize(page);
    for (const std::unique_ptr<Poppler::Link> &link : p->links()) {
        GuideLink found;
        // Poppler gives the area as fractions of the page.
        const QRectF area = link->linkArea().normalized();
        found.area = QRectF(area.x() * size.width(), area.y() * size.height(), area.width() * size.width(),
                            area.height() * size.height());
        // The program takes no area off every page: such a link is left out
        // rather than the page's whole text refused.
        const double edges[] = {found.area.left(), found.area.top(), found.area.right(), found.area.bottom()};
        if (!std::all_of(std::begin(edges), std::end(edges),
                         [](double e) { return std::isfinite(e) && std::abs(e) <= TextLayer::MostCoordinate; }))
            continue;
        if (link->linkType() == Poppler::Link::Browse) {
            found.address = static_cast<const Poppler::LinkBrowse &>(*link).url();
            if (found.address.isEmpty() || found.address.size() > protocol::MostAddress)
                continue;
        } else if (link->linkType() == Poppler::Link::Goto) {
            const auto &go = static_cast<const Poppler::LinkGoto &>(*link);
            if (go.isExternal())
                continue;
            const Poppler::LinkDestination destination = go.destination();
            found.page = destination.pageNumber() - 1;
            if (found.page < 0 || found.page >= PageCount())
                continue;
            const double top = destination.top();
            found.top = destination.isChangeTop() && std::isfinite(top) ? std::clamp(top, 0.0, 1.0) : 0.0;
        } else {
            continue;
        }
        if (text.links.size() < protocol::MostLinks)
            text.links.append(found);
    }
    return text;
}

} // namespace platform
