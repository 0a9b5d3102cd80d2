// What a reader does with a guide's text, without a window: find as the
// pages come in, the match in hand, the selection, and the text and offsets a
// screen reader gets, on a small guide of three pages.

#include <QTest>

#include <optional>

#include "platform/browser/text/TextModel.h"

using namespace Qt::StringLiterals;
using platform::GuideLink;
using platform::PageText;
using platform::TextLayer;
using platform::TextModel;
using platform::TextRange;
using platform::TextWord;
using Place = TextModel::Place;
using Match = TextModel::Match;

Q_DECLARE_METATYPE(TextModel::Place)

namespace {

// In the tables, for "no page".
constexpr int NoPage = -1;

// A cell of a grid: its lines one under the other from `at`, each character
// 10 points wide and 10 high, 12 from one line to the next.
struct Cell
{
    QPointF at;
    QStringList lines;
};

std::shared_ptr<const PageText> page(const QList<Cell> &cells, const QList<GuideLink> &links = {})
{
    QList<TextWord> words;
    for (const Cell &cell : cells)
        for (qsizetype i = 0; i < cell.lines.size(); ++i) {
            TextWord word;
            word.text = cell.lines[i];
            word.box = QRectF(cell.at + QPointF(0, 12.0 * double(i)), QSizeF(10.0 * double(word.text.size()), 10));
            words.append(word);
        }
    auto text = std::make_shared<PageText>();
    text->text = TextLayer::FromWords(words);
    text->links = links;
    return text;
}

// Page 0: two cells in a row, the second of two lines, and one below;
// page 1: one cell and two links, one out and one to page 2, whose area is
// given upside down; page 2: two cells in a row.
const std::vector<std::shared_ptr<const PageText>> &pages()
{
    static const std::vector<std::shared_ptr<const PageText>> guide{
        page({{{50, 100}, {u"ジャズ・ラウンジ"_s}},
              {{300, 100}, {u"深夜のジャズ"_s, u"ラウンジ"_s}},
              {{50, 300}, {u"朝のクラシック"_s}}}),
        page({{{50, 100}, {u"ジャズ特集"_s}}},
             {GuideLink{QRectF(50, 200, 100, 20), u"https://example.org/"_s, 0, 0},
              GuideLink{QRectF(50, 260, 100, -20), QString(), 2, 0.5}}),
        page({{{50, 100}, {u"ニュース"_s}}, {{300, 100}, {u"ジャズとボサノバ"_s}}}),
    };
    return guide;
}

const QString Whole =
    u"ジャズ・ラウンジ\n深夜のジャズ\nラウンジ\n朝のクラシック\nジャズ特集\nニュース\nジャズとボサノバ"_s;

// The guide with the pages listed read, in that order.
TextModel read(std::initializer_list<int> order, Place top = {})
{
    TextModel model;
    model.Reset(int(pages().size()));
    for (const int p : order)
        model.Add(p, pages()[std::size_t(p)], top);
    return model;
}

TextModel readAll()
{
    return read({0, 1, 2});
}

Match current(const TextModel &model)
{
    return model.Matches().at(std::size_t(model.CurrentMatch()));
}

} // namespace

class tst_TextModel : public QObject
{
    Q_OBJECT

private slots:
    // The fixture is what the rows below count on.
    void initTestCase()
    {
        QCOMPARE(pages()[0]->text.Texts(),
                 (QStringList{u"ジャズ・ラウンジ"_s, u"深夜のジャズ\nラウンジ"_s, u"朝のクラシック"_s}));
        QCOMPARE(readAll().AllText(), Whole);
    }

    // While the query grows the match in hand stays, and it shrinks back to
    // it; a new search starts at the top given.
    void findKeepsTheMatchInHand()
    {
        TextModel model = readAll();
        model.Find(u"ジ"_s, {0, 0, 0});
        QCOMPARE(model.Matches().size(), std::size_t(6));
        QCOMPARE(model.CurrentMatch(), 0);
        QVERIFY(model.Next() && model.Next());
        QCOMPARE(current(model), (Match{0, {1, 3, 4}}));

        model.Find(u"ジャ"_s, {0, 0, 0});
        QCOMPARE(current(model), (Match{0, {1, 3, 5}}));
        model.Find(u"ジャズ特"_s, {0, 0, 0});
        QCOMPARE(current(model), (Match{1, {0, 0, 4}}));
        model.Find(u"ジャズ"_s, {0, 0, 0});
        QCOMPARE(current(model), (Match{1, {0, 0, 3}}));
        QCOMPARE(model.Query(), u"ジャズ"_s);

        QVERIFY(model.ClearFind());
        QVERIFY(!model.ClearFind());
        QVERIFY(!model.Finding());
        QCOMPARE(model.CurrentMatch(), TextModel::NoMatch);
        model.Find(u"ジャズ"_s, {2, 0, 0});
        QCOMPARE(current(model), (Match{2, {1, 0, 3}}));
        // Past the last match, the first.
        model.ClearFind();
        model.Find(u"ジャズ"_s, {2, 1, 1});
        QCOMPARE(model.CurrentMatch(), 0);
    }

    void nextAndPreviousGoRound()
    {
        TextModel model = readAll();
        model.Find(u"ジャズ"_s, {0, 0, 0});
        QCOMPARE(model.Matches().size(), std::size_t(4));
        QVERIFY(model.Previous());
        QCOMPARE(model.CurrentMatch(), 3);
        QVERIFY(model.Next());
        QCOMPARE(model.CurrentMatch(), 0);
        QVERIFY(model.Previous() && model.Previous());
        QCOMPARE(model.CurrentMatch(), 2);

        model.Find(u"存在しない番組"_s, {0, 0, 0});
        QVERIFY(model.Finding());
        QCOMPARE(model.CurrentMatch(), TextModel::NoMatch);
        QVERIFY(!model.Next());
        QVERIFY(!model.Previous());
        QCOMPARE(model.CurrentMatch(), TextModel::NoMatch);
        // Blanks alone find nothing.
        model.Find(u"  "_s, {0, 0, 0});
        QVERIFY(!model.Finding());
        QVERIFY(model.Matches().empty());
    }

    // Typed before the text is read: the first page with a match makes one
    // current, and pages read later keep it so, though its index moves.
    void textComingInAfterTheQuery()
    {
        TextModel model = read({});
        model.Find(u"ジャズ"_s, {1, 0, 0});
        QVERIFY(model.Matches().empty());
        QCOMPARE(model.CurrentMatch(), TextModel::NoMatch);

        TextModel::Arrival arrival = model.Add(2, pages()[2], {1, 0, 0});
        QVERIFY(arrival.added && arrival.currentChanged);
        QCOMPARE(current(model), (Match{2, {1, 0, 3}}));
        arrival = model.Add(0, pages()[0], {1, 0, 0});
        QVERIFY(arrival.added && !arrival.currentChanged);
        QCOMPARE(model.CurrentMatch(), 2);
        QCOMPARE(current(model), (Match{2, {1, 0, 3}}));
        arrival = model.Add(0, pages()[0], {1, 0, 0});
        QVERIFY(!arrival.added);
        QCOMPARE(model.PagesRead(), 2);
        model.Add(1, pages()[1], {1, 0, 0});
        QVERIFY(model.Complete());
        QCOMPARE(model.CurrentMatch(), 3);
        QCOMPARE(current(model), (Match{2, {1, 0, 3}}));

        // Without a query nothing is found as pages come in.
        TextModel quiet = read({});
        QVERIFY(!quiet.Add(1, pages()[1], {}).currentChanged);
        QVERIFY(quiet.Matches().empty());
    }

    // A match asked for on a page not read yet becomes the current one when
    // that page comes in, whatever else comes first.
    void revealWaitsForItsPage()
    {
        TextModel model = read({0});
        model.Find(u"ジャズ"_s, {0, 0, 0});
        QCOMPARE(model.CurrentMatch(), 0);
        model.RevealAt({2, 1, 0});
        QCOMPARE(model.NextToRead(0, 1), std::optional<int>(2));
        QVERIFY(!model.Add(1, pages()[1], {0, 0, 0}).currentChanged);
        QCOMPARE(model.CurrentMatch(), 0);
        QVERIFY(model.Add(2, pages()[2], {0, 0, 0}).currentChanged);
        QCOMPARE(current(model), (Match{2, {1, 0, 3}}));
        QVERIFY(!model.PendingReveal());

        // No match begins there: the wish goes, the match in hand stays.
        model.RevealAt({2, 1, 1});
        QVERIFY(!model.ApplyReveal());
        QVERIFY(!model.PendingReveal());
        QCOMPARE(current(model), (Match{2, {1, 0, 3}}));
        // Another search forgets it.
        model.RevealAt({0, 0, 0});
        model.Find(u"ジャズと"_s, {0, 0, 0});
        QVERIFY(!model.PendingReveal());
    }

    // The order pages are read in: a match to reveal, what shows, the rest.
    void readingOrder_data()
    {
        QTest::addColumn<QList<int>>("read");
        QTest::addColumn<int>("firstShown");
        QTest::addColumn<int>("endShown");
        QTest::addColumn<int>("reveal");
        QTest::addColumn<int>("expected");
        QTest::newRow("what shows first") << QList<int>{} << 2 << 4 << NoPage << 2;
        QTest::newRow("then from the first page") << QList<int>{2, 3} << 2 << 4 << NoPage << 0;
        QTest::newRow("past what is read") << QList<int>{0, 1, 2, 3} << 2 << 4 << NoPage << 4;
        QTest::newRow("a match to reveal before all") << QList<int>{} << 2 << 4 << 4 << 4;
        QTest::newRow("a match on a page read") << QList<int>{4} << 2 << 4 << 4 << 2;
        QTest::newRow("shown beyond the last page") << QList<int>{3} << 3 << 9 << NoPage << 4;
        QTest::newRow("every page read") << QList<int>{0, 1, 2, 3, 4} << 0 << 2 << NoPage << NoPage;
    }

    void readingOrder()
    {
        QFETCH(QList<int>, read);
        QFETCH(int, firstShown);
        QFETCH(int, endShown);
        QFETCH(int, reveal);
        QFETCH(int, expected);
        TextModel model;
        model.Reset(5);
        for (const int p : read)
            model.Add(p, pages()[1], {});
        if (reveal != NoPage)
            model.RevealAt({reveal, 0, 0});
        const std::optional<int> next = model.NextToRead(firstShown, endShown);
        QCOMPARE(next.value_or(NoPage), expected);
        // Asked again with nothing read meanwhile, the same.
        QCOMPARE(model.NextToRead(firstShown, endShown).value_or(NoPage), expected);
    }

    // In reading order whichever way it was made, clamped to each run.
    void selectedText_data()
    {
        QTest::addColumn<Place>("anchor");
        QTest::addColumn<Place>("focus");
        QTest::addColumn<QString>("expected");
        QTest::newRow("within a run") << Place{0, 0, 0} << Place{0, 0, 3} << u"ジャズ"_s;
        QTest::newRow("backwards") << Place{0, 0, 3} << Place{0, 0, 0} << u"ジャズ"_s;
        QTest::newRow("over a line break") << Place{0, 1, 3} << Place{0, 1, 9} << u"ジャズ\nラウ"_s;
        QTest::newRow("over runs") << Place{0, 0, 5} << Place{0, 1, 2} << u"ウンジ\n深夜"_s;
        QTest::newRow("over pages, backwards") << Place{1, 0, 2} << Place{0, 2, 5} << u"ック\nジャ"_s;
        QTest::newRow("beyond a run's end") << Place{0, 0, 6} << Place{0, 0, 99} << u"ンジ"_s;
        QTest::newRow("to past the last page") << Place{2, 1, 4} << Place{3, 0, 0} << u"ボサノバ"_s;
        QTest::newRow("nothing") << Place{0, 0, 2} << Place{0, 0, 2} << QString();
    }

    void selectedText()
    {
        QFETCH(Place, anchor);
        QFETCH(Place, focus);
        QFETCH(QString, expected);
        TextModel model = readAll();
        model.Select(anchor, focus);
        QCOMPARE(model.SelectedText(), expected);
        QCOMPARE(model.HasSelection(), anchor != focus);
        QCOMPARE(model.Anchor(), anchor);
    }

    // Select all holds the pages read later too; any other selection ends
    // that. A double-click's run is the whole cell.
    void selectAllAndRuns()
    {
        TextModel model = read({1});
        model.SelectAll();
        QVERIFY(model.AllSelected());
        QCOMPARE(model.SelectedText(), u"ジャズ特集"_s);
        model.Add(2, pages()[2], {});
        QCOMPARE(model.SelectedText(), u"ジャズ特集\nニュース\nジャズとボサノバ"_s);
        model.Add(0, pages()[0], {});
        QCOMPARE(model.SelectedText(), Whole);

        model.MoveFocus({2, 0, 0});
        QVERIFY(!model.AllSelected());
        QCOMPARE(model.SelectedText(), Whole.left(Whole.indexOf(u"\nニュース"_s)));

        QVERIFY(model.SelectRun({0, 1, 4}));
        QCOMPARE(model.SelectedText(), u"深夜のジャズ\nラウンジ"_s);
        QVERIFY(!model.SelectRun({0, 7, 0}));
        QCOMPARE(model.SelectedText(), u"深夜のジャズ\nラウンジ"_s);
        model.ClearSelection();
        QVERIFY(!model.HasSelection());
        QVERIFY(model.SelectedText().isEmpty());
        QVERIFY(!read({0}).SelectRun({1, 0, 0}));
    }

    // The page shown until every page is read, the whole guide then.
    void readableText()
    {
        TextModel model = read({0, 1});
        QCOMPARE(model.ReadableText(1), u"ジャズ特集"_s);
        QCOMPARE(model.ReadableText(0), u"ジャズ・ラウンジ\n深夜のジャズ\nラウンジ\n朝のクラシック"_s);
        QCOMPARE(model.ReadableText(2), QString());
        QCOMPARE(model.PlaceOf(3, 2), (Place{2, 0, 0}));
        // The page shown comes in.
        model.Reset(3);
        model.Add(0, pages()[0], {});
        QCOMPARE(model.ReadableText(1), QString());
        model.Add(1, pages()[1], {});
        QCOMPARE(model.ReadableText(1), u"ジャズ特集"_s);
        model.Add(2, pages()[2], {});
        QCOMPARE(model.ReadableText(1), Whole);
        QCOMPARE(model.ReadableText(0), Whole);
    }

    // Every offset names a place that gives the offset back, and the
    // character there is the text's.
    void offsetsAndPlaces_data()
    {
        QTest::addColumn<QList<int>>("read");
        QTest::addColumn<int>("shown");
        QTest::newRow("the whole guide") << QList<int>{0, 1, 2} << 0;
        QTest::newRow("the first page shown") << QList<int>{0, 2} << 0;
        QTest::newRow("the last page shown") << QList<int>{0, 2} << 2;
    }

    void offsetsAndPlaces()
    {
        QFETCH(QList<int>, read);
        QFETCH(int, shown);
        TextModel model;
        model.Reset(3);
        for (const int p : read)
            model.Add(p, pages()[std::size_t(p)], {});
        const QString text = model.ReadableText(shown);
        QVERIFY(!text.isEmpty());
        for (int offset = 0; offset <= int(text.size()); ++offset) {
            const Place place = model.PlaceOf(offset, shown);
            QCOMPARE(model.OffsetOf(place, shown), offset);
            if (offset < text.size() && text[offset] != u'\n') {
                const QString run = pages()[std::size_t(place.page)]->text.Runs()[place.run].text;
                QCOMPARE(run.at(place.unit), text[offset]);
            }
        }
        QCOMPARE(model.PlaceOf(-5, shown), model.PlaceOf(0, shown));
        QCOMPARE(model.OffsetOf(model.PlaceOf(int(text.size()) + 10, shown), shown), int(text.size()));
        // A place before the text stands at its start, one after it at its end.
        QCOMPARE(model.OffsetOf({-1, 0, 0}, shown), 0);
        QCOMPARE(model.OffsetOf({3, 0, 0}, shown), int(text.size()));
    }

    // Where the pointer is in the text: before a character on its left half,
    // after it on its right, on the nearest line from the grey around.
    void placeAt_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<Place>("expected");
        QTest::newRow("left half") << QPointF(52, 105) << Place{0, 0, 0};
        QTest::newRow("right half") << QPointF(58, 105) << Place{0, 0, 1};
        QTest::newRow("second line of a cell") << QPointF(313, 117) << Place{0, 1, 8};
        QTest::newRow("past a line's end") << QPointF(380, 105) << Place{0, 1, 6};
        QTest::newRow("left of the page") << QPointF(-20, 305) << Place{0, 2, 0};
        QTest::newRow("below everything") << QPointF(130, 900) << Place{0, 2, 7};
    }

    void placeAt()
    {
        QFETCH(QPointF, point);
        QFETCH(Place, expected);
        QCOMPARE(readAll().PlaceAt(0, point), expected);
        // On a page not read, its beginning.
        QCOMPARE(read({1}).PlaceAt(0, point), (Place{0, 0, 0}));
    }

    // Text under the pointer, within a point; links by their area.
    void pointerOverTextAndLinks()
    {
        const TextModel model = readAll();
        QVERIFY(model.OverText(0, {55, 105}));
        QVERIFY(model.OverText(0, {49.5, 105}));
        QVERIFY(!model.OverText(0, {47, 105}));
        QVERIFY(!model.OverText(0, {200, 105}));
        QVERIFY(!read({}).OverText(0, {55, 105}));

        QCOMPARE(model.LinkAt(1, {60, 210}), std::optional<qsizetype>(0));
        QCOMPARE(model.LinkAt(1, {60, 250}), std::optional<qsizetype>(1));
        QCOMPARE(model.LinkAt(1, {60, 230}), std::nullopt);
        QCOMPARE(model.LinkAt(0, {60, 210}), std::nullopt);
        QCOMPARE(model.Link(1, 1)->page, 2);
        QVERIFY(!model.Link(1, 2));
    }

    // Boxes joined along each line, a line break covering nothing; what the
    // view paints and scrolls to.
    void boxes()
    {
        TextModel model = readAll();
        QCOMPARE(model.Boxes(0, {1, 3, 9}), (QList<QRectF>{QRectF(330, 100, 30, 10), QRectF(300, 112, 20, 10)}));
        QCOMPARE(model.Boxes(0, {9, 0, 1}), QList<QRectF>());
        model.Find(u"ジャズ ラウ"_s, {0, 0, 0});
        QCOMPARE(model.Matches(), (std::vector<Match>{{0, {1, 3, 9}}}));
        QCOMPARE(model.MatchBox(0), QRectF(300, 100, 60, 22));
        QCOMPARE(model.MatchBox(1), QRectF());

        model.Select({0, 1, 2}, {0, 0, 6});
        QCOMPARE(model.SelectionBoxes(0), (QList<QRectF>{QRectF(110, 100, 20, 10), QRectF(300, 100, 20, 10)}));
        QCOMPARE(model.SelectionBoxes(1), QList<QRectF>());

        QCOMPARE(model.CharacterBox({0, 0, 1}), std::optional<QRectF>(QRectF(60, 100, 10, 10)));
        QCOMPARE(model.CharacterBox({0, 0, 8}), std::nullopt);
        QCOMPARE(model.Area({0, 1, 4}, {0, 1, 4}), QRectF(340, 100, 10, 10));
        QCOMPARE(model.Area({0, 1, 3}, {1, 0, 0}), QRectF(300, 100, 60, 22));
        QCOMPARE(model.Area({1, 3, 0}, {1, 3, 1}), QRectF());
    }
};

QTEST_APPLESS_MAIN(tst_TextModel)
#include "tst_textmodel.moc"
