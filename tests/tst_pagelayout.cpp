// Where the guide view puts pages and how large, without a window: the fit
// modes, the zoom around a point, the page at a height, on a guide of a
// portrait, a landscape and a portrait page.

#include <QTest>

#include "platform/browser/guide/PageLayout.h"

using platform::PageLayout;
using Fit = PageLayout::Fit;
using Viewport = PageLayout::Viewport;

Q_DECLARE_METATYPE(PageLayout::Fit)

namespace {

// 600 points at the widest: fitted to the width of this viewport, one
// logical pixel a point.
const QSize Area(616, 500);

PageLayout laidOut(QPoint scroll = {})
{
    PageLayout layout;
    layout.SetPages({QSizeF(400, 600), QSizeF(600, 400), QSizeF(400, 600)});
    layout.Layout({Area, scroll});
    return layout;
}

} // namespace

class tst_PageLayout : public QObject
{
    Q_OBJECT

private slots:
    void pagesOneUnderTheOther()
    {
        const PageLayout layout = laidOut();
        QCOMPARE(layout.Scale({Area, {}}), 1.0);
        QCOMPARE(layout.Top(0), PageLayout::Margin);
        QCOMPARE(layout.Top(1), PageLayout::Margin + 600 + PageLayout::Gap);
        QCOMPARE(layout.Top(2), PageLayout::Margin + 600 + 400 + 2 * PageLayout::Gap);
        QCOMPARE(layout.ContentSize(),
                 QSize(600 + 2 * PageLayout::Margin, 1600 + 2 * PageLayout::Margin + 2 * PageLayout::Gap));
        // A narrower page stands in the middle, a wider one at the margin.
        QCOMPARE(layout.PageRect(0, {Area, {}}), QRect(108, 8, 400, 600));
        QCOMPARE(layout.PageRect(1, {Area, {}}), QRect(8, 616, 600, 400));
        QCOMPARE(layout.PageRect(2, {Area, {30, 700}}), QRect(78, 324, 400, 600));
    }

    void scale_data()
    {
        QTest::addColumn<Fit>("fit");
        QTest::addColumn<double>("free");
        QTest::addColumn<int>("scroll");
        QTest::addColumn<double>("expected");
        QTest::newRow("the width") << Fit::Width << 3.0 << 0 << 1.0;
        QTest::newRow("the page, a portrait one at the top") << Fit::Page << 3.0 << 0 << 484.0 / 600;
        QTest::newRow("the page, a landscape one at the top") << Fit::Page << 3.0 << 700 << 1.0;
        QTest::newRow("free") << Fit::Free << 2.5 << 0 << 2.5;
        QTest::newRow("free, beyond the most") << Fit::Free << 20.0 << 0 << PageLayout::MostScale;
        QTest::newRow("free, below the least") << Fit::Free << 0.01 << 0 << PageLayout::LeastScale;
    }

    void scale()
    {
        QFETCH(Fit, fit);
        QFETCH(double, free);
        QFETCH(int, scroll);
        QFETCH(double, expected);
        PageLayout layout = laidOut();
        layout.SetFit(fit, free);
        QCOMPARE(layout.Scale({Area, {0, scroll}}), expected);
        QCOMPARE(layout.FitMode(), fit);
    }

    // Above all pages the first, in the gap the one above, below all the last.
    void pageAt_data()
    {
        QTest::addColumn<int>("scroll");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("page");
        QTest::newRow("above the first") << 0 << -50 << 0;
        QTest::newRow("the top margin") << 0 << 0 << 0;
        QTest::newRow("in the gap") << 0 << 612 << 0;
        QTest::newRow("the second's top") << 0 << 616 << 1;
        QTest::newRow("scrolled") << 700 << 400 << 2;
        QTest::newRow("below the last") << 0 << 5000 << 2;
    }

    void pageAt()
    {
        QFETCH(int, scroll);
        QFETCH(int, y);
        QFETCH(int, page);
        QCOMPARE(laidOut().PageAt(y, {Area, {0, scroll}}), page);
    }

    void pagesShown()
    {
        const PageLayout layout = laidOut();
        QCOMPARE(layout.FirstPageBelow({Area, {0, 0}}), 1);
        QCOMPARE(layout.FirstPageBelow({Area, {0, 120}}), 2);
        QCOMPARE(layout.FirstPageBelow({Area, {0, 700}}), 3);
    }

    // What lay under the anchor lies under it after the zoom.
    void zoomKeepsTheAnchor()
    {
        PageLayout layout = laidOut({0, 700});
        const QPoint scroll = layout.Zoom(Fit::Free, 2.0, {300, 250}, {Area, {0, 700}});
        QCOMPARE(scroll, QPoint((0 + 300) * 2 - 300, (700 + 250) * 2 - 250));
        QCOMPARE(layout.FitMode(), Fit::Free);
        QCOMPARE(layout.Top(1), PageLayout::Margin + 1200 + PageLayout::Gap);
        QCOMPARE(layout.ContentSize().width(), 1200 + 2 * PageLayout::Margin);
        // Back to the width, around the top left.
        QCOMPARE(layout.Zoom(Fit::Width, layout.FreeScale(), {}, {Area, scroll}), scroll / 2);
        QCOMPARE(layout.FreeScale(), 2.0);
    }

    void noPages()
    {
        PageLayout layout = laidOut();
        layout.SetPages({});
        layout.Layout({Area, {}});
        QCOMPARE(layout.Scale({Area, {}}), 1.0);
        QCOMPARE(layout.ContentSize(), QSize(0, 0));
        QCOMPARE(layout.PageAt(100, {Area, {}}), 0);
        QCOMPARE(layout.FirstPageBelow({Area, {}}), 0);
    }
};

QTEST_APPLESS_MAIN(tst_PageLayout)
#include "tst_pagelayout.moc"
