// The text layer of a guide's page: cells kept whole and read row by row,
// from made-up words and from the two kinds of guide there are (drawn by the
// stand-in with QPdfWriter, and an HTML table printed by Chromium), and find
// over it. Its trip through bytes is the protocol's (tst_guideprotocol).

#include <poppler-qt6.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

#include "platform/browser/text/TextLayer.h"
#include "platform/browser/text/TextMatch.h"
#include "platform/browser/worker/PopplerText.h"

using namespace Qt::StringLiterals;
using platform::FindAll;
using platform::FoldedText;
using platform::TextLayer;
using platform::TextQuery;
using platform::TextRun;
using platform::TextWord;

using Words = QList<TextWord>;

class tst_TextLayer : public QObject
{
    Q_OBJECT

private slots:
    void grouping_data();
    void grouping();
    void boxes();
    void brokenWords();
    void standInGuides();
    void browserGuide_data();
    void browserGuide();
    void findOnBothKinds_data();
    void findOnBothKinds();
};

namespace {

const QString Fixtures = QStringLiteral(KALU_FIXTURES);
const QString StandIn = QStringLiteral(KALU_STAND_IN_ROOT);

// Words laid out as a PDF would have them: each at its x, full-width
// characters a line-height wide, the others half; a word's space after it is
// where the next word on its line does not touch it.
struct Layout
{
    Words words;

    Layout &Line(double y, double h, std::initializer_list<std::pair<double, QString>> placed)
    {
        const qsizetype first = words.size();
        for (const auto &[x, text] : placed) {
            TextWord w;
            w.text = text;
            double at = x;
            for (const QChar c : text) {
                const double width = c.unicode() < 0x80 ? h / 2 : h;
                w.chars.append(QRectF(at, y, width, h));
                at += width;
            }
            w.box = QRectF(x, y, at - x, h);
            words.append(w);
        }
        for (qsizetype i = first; i + 1 < words.size(); ++i) {
            words[i].next = i + 1;
            words[i].spaceAfter = words[i + 1].box.left() > words[i].box.right() + 0.01;
        }
        return *this;
    }
    // One line, words one after the other with a quarter-height blank.
    Layout &Text(double x, double y, double h, const QStringList &texts)
    {
        std::vector<std::pair<double, QString>> placed;
        for (const QString &t : texts) {
            placed.emplace_back(x, t);
            for (const QChar c : t)
                x += c.unicode() < 0x80 ? h / 2 : h;
            x += h / 4;
        }
        const qsizetype first = words.size();
        for (const auto &[at, text] : placed)
            Line(y, h, {{at, text}});
        for (qsizetype i = first; i + 1 < words.size(); ++i) {
            words[i].next = i + 1;
            words[i].spaceAfter = true;
        }
        return *this;
    }
};

QStringList texts(const TextLayer &text)
{
    return text.Texts();
}

std::unique_ptr<Poppler::Document> loadPdf(const QString &path)
{
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path);
    if (!doc || doc->isLocked())
        qFatal("cannot open %s", qPrintable(path));
    return doc;
}

TextLayer pageText(const Poppler::Document &doc, int page)
{
    const std::unique_ptr<Poppler::Page> p = doc.page(page);
    return platform::PopplerText::Layer(*p);
}

QString squeezed(QString s)
{
    static const QRegularExpression space(u"\\s+"_s);
    return s.remove(space);
}

// The browser fixture's source, element by element in document order, page
// by page: the oracle for the reading order, since an HTML table lists its
// cells row by row, each whole.
QList<QStringList> htmlPages()
{
    QFile file(Fixtures + u"/browser-guide.html"_s);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no browser-guide.html");
    const QString html = QString::fromUtf8(file.readAll());
    const auto all = [&html](const QString &pattern, qsizetype from = 0, qsizetype to = -1) {
        QStringList out;
        const QRegularExpression re(pattern, QRegularExpression::DotMatchesEverythingOption);
        const QString part = html.mid(from, to < 0 ? -1 : to - from);
        for (const QRegularExpressionMatch &m : re.globalMatch(part)) {
            QString t = m.captured(1);
            static const QRegularExpression tag(u"<[^>]*>"_s);
            out << squeezed(t.remove(tag));
        }
        return out;
    };
    const qsizetype thead = html.indexOf(u"<thead>"_s);
    const qsizetype tbody = html.indexOf(u"<tbody>"_s);
    const qsizetype noon = html.indexOf(u"<tr class=\"noon\">"_s);
    const qsizetype notes = html.indexOf(u"<div class=\"notes\">"_s);
    const QStringList head = all(u"<th>(.*?)</th>"_s, thead, tbody);
    const QString cell = u"<t[hd][^>]*>(.*?)</t[hd]>"_s;
    QList<QStringList> pages(3);
    pages[0] << all(u"<h1>(.*?)</h1>"_s) << all(u"<p class=\"week\">(.*?)</p>"_s) << head << all(cell, tbody, noon);
    pages[1] << head << all(cell, noon, notes);
    pages[2] << all(u"<h2>(.*?)</h2>"_s, notes) << all(u"<p>(.*?)</p>"_s, notes);
    return pages;
}

} // namespace

Q_DECLARE_METATYPE(Words)

void tst_TextLayer::grouping_data()
{
    QTest::addColumn<Words>("words");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("a title wrapped in its cell is one run")
        << Layout().Text(0, 0, 10, {u"0:00"_s, u"ヒットパ"_s}).Text(0, 10, 10, {u"レード"_s}).words
        << QStringList{u"0:00 ヒットパ\nレード"_s};
    QTest::newRow("lines that overlap a little still join")
        << Layout().Text(0, 0, 10, {u"洋楽ナイト"_s}).Text(0, 8, 10, {u"ヒット"_s}).words
        << QStringList{u"洋楽ナイト\nヒット"_s};
    QTest::newRow("a centred second line joins")
        << Layout().Text(0, 0, 10, {u"ミッドナイト"_s}).Text(20, 10, 10, {u"ション"_s}).words
        << QStringList{u"ミッドナイト\nション"_s};
    QTest::newRow("blanks only where the PDF has a space")
        << Layout()
               .Line(0, 10, {{0, u"ランキング"_s}, {55, u"ＴＯＰ３０"_s}})
               .Line(20, 10, {{0, u"ヒット"_s}, {30, u"パレード"_s}})
               .words
        << QStringList{u"ランキング ＴＯＰ３０"_s, u"ヒットパレード"_s};
    QTest::newRow("cells of a row stay apart, left to right") << Layout()
                                                                     .Text(100, 0, 10, {u"ナイト"_s})
                                                                     .Text(100, 10, 10, {u"フライト"_s})
                                                                     .Text(0, 0, 10, {u"ジャズ"_s})
                                                                     .words
                                                              << QStringList{u"ジャズ"_s, u"ナイト\nフライト"_s};
    QTest::newRow("a grid given column by column is read row by row")
        << Layout()
               .Text(0, 0, 10, {u"月0"_s})
               .Text(0, 10, 10, {u"続き"_s})
               .Text(0, 40, 10, {u"月1"_s})
               .Text(100, 0, 10, {u"火0"_s})
               .Text(100, 40, 10, {u"火1"_s})
               .Text(100, 50, 10, {u"続き"_s})
               .words
        << QStringList{u"月0\n続き"_s, u"火0"_s, u"月1"_s, u"火1\n続き"_s};
    QTest::newRow("a row's heading centred below its cells' first line comes first")
        << Layout()
               .Text(65, 132, 7, {u"ジャズ"_s})
               .Text(137, 132, 7, {u"ナイト"_s})
               .Text(137, 140, 7, {u"フライト"_s})
               .Text(37, 140.23, 7, {u"0:00"_s})
               .Text(37, 168.23, 7, {u"1:00"_s})
               .Text(65, 160, 7, {u"カフェ"_s})
               .words
        << QStringList{u"0:00"_s, u"ジャズ"_s, u"ナイト\nフライト"_s, u"1:00"_s, u"カフェ"_s};
    QTest::newRow("a programme over two rows is read in the row it starts")
        << Layout()
               .Text(0, 0, 7, {u"長い"_s})
               .Text(0, 8, 7, {u"番組の"_s})
               .Text(0, 16, 7, {u"説明が"_s})
               .Text(0, 24, 7, {u"続く"_s})
               .Text(0, 32, 7, {u"番組"_s})
               .Text(-40, 4, 7, {u"0:00"_s})
               .Text(-40, 32, 7, {u"1:00"_s})
               .Text(100, 0, 7, {u"火0"_s})
               .Text(100, 28, 7, {u"火1"_s})
               .words
        << QStringList{u"0:00"_s, u"長い\n番組の\n説明が\n続く\n番組"_s, u"火0"_s, u"1:00"_s, u"火1"_s};
    QTest::newRow("cells stacked in a column are two runs")
        << Layout().Text(0, 0, 10, {u"ジャズ"_s}).Text(0, 16, 10, {u"ナイト"_s}).words
        << QStringList{u"ジャズ"_s, u"ナイト"_s};
    QTest::newRow("a heading over its text, larger, is a run of its own")
        << Layout().Text(0, 0, 16, {u"番組表"_s}).Text(0, 17, 10, {u"週間"_s}).words
        << QStringList{u"番組表"_s, u"週間"_s};
    QTest::newRow("a side text beside a grid is read whole first")
        << Layout()
               .Text(0, 0, 10, {u"お知らせ"_s})
               .Text(0, 10, 10, {u"です"_s})
               .Text(0, 20, 10, {u"以上"_s})
               .Text(100, 0, 10, {u"月0"_s})
               .Text(200, 0, 10, {u"火0"_s})
               .Text(100, 20, 10, {u"月1"_s})
               .words
        << QStringList{u"お知らせ\nです\n以上"_s, u"月0"_s, u"火0"_s, u"月1"_s};
    // Like the stand-in's Friday and Saturday at 5:00 in Poppler's words: one
    // line across both cells, their second lines apart.
    QTest::newRow("a line run on into the next cell is cut at the column")
        << Layout()
               .Line(272, 7,
                     {{353.56, u"5:00"_s},
                      {370.89, u"J-POP"_s},
                      {392.19, u"ノンストッ"_s},
                      {433.70, u"5:00"_s},
                      {451.03, u"J-POP"_s},
                      {472.33, u"ニューカ"_s}})
               .Line(280, 7, {{353.56, u"プ"_s}})
               .Line(280, 7, {{433.70, u"マー"_s}})
               .words
        << QStringList{u"5:00 J-POP ノンストッ\nプ"_s, u"5:00 J-POP ニューカ\nマー"_s};
    QTest::newRow("even with the column's other cells further down")
        << Layout()
               .Line(0, 7, {{0, u"0:00"_s}, {20, u"ジャズ"_s}, {72, u"0:00"_s}, {92, u"ジャズ"_s}})
               .Text(0, 56, 7, {u"2:00"_s})
               .Text(72, 84, 7, {u"3:00"_s})
               .Text(72, 140, 7, {u"5:00"_s})
               .words
        << QStringList{u"0:00 ジャズ"_s, u"0:00 ジャズ"_s, u"2:00"_s, u"3:00"_s, u"5:00"_s};
    QTest::newRow("but not where a word meets a column of another size")
        << Layout()
               .Line(0, 13, {{0, u"歌謡演歌"_s}, {55, u"60s"_s}, {80, u"HITS"_s}})
               .Text(80, 60, 7, {u"0:00"_s})
               .Text(80, 90, 7, {u"1:00"_s})
               .words
        << QStringList{u"歌謡演歌 60s HITS"_s, u"0:00"_s, u"1:00"_s};
    QTest::newRow("nor where the word touches the one before")
        << Layout()
               .Line(0, 7, {{0, u"ヒット"_s}, {21, u"パレード"_s}})
               .Text(21, 40, 7, {u"ジャズ"_s})
               .Text(21, 80, 7, {u"ジャズ"_s})
               .words
        << QStringList{u"ヒットパレード"_s, u"ジャズ"_s, u"ジャズ"_s};
    QTest::newRow("no words") << Words() << QStringList();
}

void tst_TextLayer::grouping()
{
    QFETCH(Words, words);
    QFETCH(QStringList, expected);

    QCOMPARE(texts(TextLayer::FromWords(words)), expected);

    // Poppler's own order is no guide: backwards gives the same.
    Words reversed(words.crbegin(), words.crend());
    const qsizetype n = words.size();
    for (TextWord &w : reversed) {
        if (w.next >= 0)
            w.next = n - 1 - w.next;
    }
    QCOMPARE(texts(TextLayer::FromWords(reversed)), expected);
}

// Every unit of a run has a box: a character its own, a blank the gap it
// stands for, a line break the end of its line.
void tst_TextLayer::boxes()
{
    Words words(3);
    words[0] = {u"0:00"_s, QRectF(0, 0, 20, 10), {}, true, 1};
    for (int i = 0; i < 4; ++i)
        words[0].chars.append(QRectF(5 * i, 0, 5, 10));
    // Two code points, three units, one box: the word's box shared out.
    words[1] = {u"𠮷野"_s, QRectF(22.5, 0, 20, 10), {QRectF(22.5, 0, 20, 10)}, false, -1};
    words[2] = {u"レード"_s, QRectF(0, 10, 30, 10), {}, false, -1};
    for (int i = 0; i < 3; ++i)
        words[2].chars.append(QRectF(10 * i, 10, 10, 10));

    const TextLayer text = TextLayer::FromWords(words);
    QCOMPARE(texts(text), QStringList{u"0:00 𠮷野\nレード"_s});
    const TextRun &run = text.Runs().at(0);
    QCOMPARE(run.boxes.size(), run.text.size());
    QCOMPARE(run.boxes[0], QRectF(0, 0, 5, 10));
    QCOMPARE(run.boxes[3], QRectF(15, 0, 5, 10));
    QCOMPARE(run.boxes[4], QRectF(20, 0, 2.5, 10)); // the blank
    QCOMPARE(run.boxes[5], QRectF(22.5, 0, 10, 10));
    QCOMPARE(run.boxes[6], QRectF(22.5, 0, 10, 10));
    QCOMPARE(run.boxes[7], QRectF(32.5, 0, 10, 10));
    QCOMPARE(run.boxes[8], QRectF(42.5, 0, 0, 10)); // the break
    QCOMPARE(run.boxes[9], QRectF(0, 10, 10, 10));
    QCOMPARE(run.boxes[11], QRectF(20, 10, 10, 10));
}

// Words as no well-made PDF gives them: links out of range, to themselves,
// in a circle, two words to one; empty words; boxes of no number.
void tst_TextLayer::brokenWords()
{
    Layout page;
    page.Text(0, 0, 10, {u"あ"_s, u"い"_s, u"う"_s})
        .Text(0, 40, 10, {u"え"_s})
        .Text(0, 80, 10, {u"お"_s})
        .Text(0, 120, 10, {u"か"_s})
        .Text(0, 160, 10, {u"き"_s});
    Words words = page.words;
    words[2].next = 0; // あ → い → う → あ
    words[3].next = 99; // え → nowhere
    words[4].next = 4; // お → お
    words[5].next = 1; // か → い as well
    words.append(TextWord{QString(), QRectF(0, 200, 10, 10), {}, false, TextWord::NoNext});
    words.append(TextWord{u"く"_s, QRectF(std::numeric_limits<double>::quiet_NaN(), 0, 10, 10), {}, false, TextWord::NoNext});
    words.append(TextWord{u"け"_s, QRectF(0, 1e300, 10, 10), {}, false, TextWord::NoNext});
    words.append(TextWord{
        u"こ"_s, QRectF(0, 240, 10, 10), {QRectF(0, std::numeric_limits<double>::infinity(), 1, 1)}, false, -2}); // → before the list

    const TextLayer text = TextLayer::FromWords(words);
    const QString all = texts(text).join(u'|');
    for (const QString &kept : {u"あ"_s, u"い"_s, u"う"_s, u"え"_s, u"お"_s, u"か"_s, u"き"_s, u"こ"_s})
        QCOMPARE(all.count(kept), 1);
    for (const QString &dropped : {u"く"_s, u"け"_s})
        QCOMPARE(all.count(dropped), 0);
    for (const TextRun &run : text.Runs()) {
        QCOMPARE(run.boxes.size(), run.text.size());
        for (const QRectF &r : run.boxes)
            QVERIFY(std::isfinite(r.x() + r.y() + r.width() + r.height()));
    }
}

// Every guide of the stand-in: a grid of 24 hours down and seven days across,
// drawn day by day, each cell "H:00 title" wrapping inside it.
void tst_TextLayer::standInGuides()
{
    QStringList files;
    for (const QString &dir : {u"/weekly/proglist"_s, u"/weekly/proglist2"_s}) {
        const QDir d(StandIn + dir);
        for (const QString &name : d.entryList({u"*.pdf"_s}, QDir::Files, QDir::Name))
            files << d.filePath(name);
    }
    QVERIFY2(files.size() > 100, qPrintable(StandIn));

    static const QRegularExpression stamp(u"\\b(\\d+):00\\b"_s);
    static const QRegularExpression label(u"^(\\d+):00$"_s);
    int wrapped = 0;
    int drawn = 0;
    for (const QString &path : std::as_const(files)) {
        const auto doc = loadPdf(path);
        // The stand-in serves a guide printed by a browser as one channel's;
        // browserGuide() reads that one.
        if (!doc->info(u"Producer"_s).startsWith(u"Qt"_s))
            continue;
        ++drawn;
        const std::unique_ptr<Poppler::Page> page = doc->page(0);
        const TextLayer text = platform::PopplerText::Layer(*page);

        // Nothing lost, nothing twice.
        QString words;
        for (const auto &w : page->textList())
            words += w->text();
        QCOMPARE(squeezed(texts(text).join(QString())).size(), squeezed(words).size());

        int hour = -1; // of the last row heading
        double lastLeft = -1; // of the last cell in that row
        int cells = 0;
        for (const TextRun &run : text.Runs()) {
            if (const QRegularExpressionMatch m = label.match(run.text); m.hasMatch()) {
                QCOMPARE(m.captured(1).toInt(), hour + 1);
                hour = m.captured(1).toInt();
                lastLeft = -1;
                continue;
            }
            const qsizetype stamps = run.text.count(stamp);
            if (stamps == 0) {
                QVERIFY(hour == -1 || hour == 23); // the head above the grid, the note below
                continue;
            }
            const QString where = QFileInfo(path).fileName() + u": "_s + run.text;
            QVERIFY2(stamps == 1 && run.text.startsWith(u"%1:00 "_s.arg(hour)), qPrintable(where));
            QVERIFY2(run.boxes.first().left() > lastLeft, qPrintable(where));
            lastLeft = run.boxes.first().left();
            double left = run.boxes.first().left(), right = left;
            for (const QRectF &r : run.boxes) {
                left = std::min(left, r.left());
                right = std::max(right, r.right());
            }
            QVERIFY2(right - left < 72, qPrintable(where)); // inside one day's column
            wrapped += run.text.contains(u"ヒットパ\nレード"_s);
            ++cells;
        }
        QCOMPARE(hour, 23);
        QVERIFY(cells >= 24);
    }
    QVERIFY(wrapped > 0);
    QVERIFY2(drawn > 100, qPrintable(QString::number(drawn)));
}

void tst_TextLayer::browserGuide_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("hours 0 to 11") << 0;
    QTest::newRow("hours 12 to 23") << 1;
    QTest::newRow("notes and a link") << 2;
}

// Chromium's PDF of an HTML grid: its runs are the table's cells and the
// page's other elements, in the order the HTML gives them.
void tst_TextLayer::browserGuide()
{
    QFETCH(int, page);

    const auto doc = loadPdf(Fixtures + u"/browser-guide.pdf"_s);
    QCOMPARE(doc->numPages(), 3);
    const TextLayer text = pageText(*doc, page);
    QStringList got;
    for (const QString &t : texts(text))
        got << squeezed(t);
    QCOMPARE(got, htmlPages().at(page));

    if (page == 0) {
        QVERIFY(texts(text).contains(u"洋楽ナイト・ヒットパ\nレード"_s));
        QVERIFY(texts(text).contains(u"Late Night Jazz\nLounge"_s));
        QVERIFY(texts(text).contains(u"ランキング ＴＯＰ３\n０"_s));
        QVERIFY(texts(text).contains(u"12/1 (月)"_s));
    }
}

void tst_TextLayer::findOnBothKinds_data()
{
    QTest::addColumn<QString>("pdf");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("title");

    const QString browser = Fixtures + u"/browser-guide.pdf"_s;
    QTest::newRow("browser: wrapped title") << browser << u"ヒットパレード"_s << u"洋楽ナイト・ヒットパレード"_s;
    QTest::newRow("browser: hiragana") << browser << u"みっどないと"_s << u"ミッドナイト・セレクション"_s;
    QTest::newRow("browser: width and case") << browser << u"top30"_s << u"ランキング ＴＯＰ３０"_s;
    QTest::newRow("browser: half-width kana") << browser << u"リクエストアワー"_s << u"ﾘｸｴｽﾄｱﾜｰ ｽﾍﾟｼｬﾙ"_s;
    QTest::newRow("browser: Latin words over a break") << browser << u"jazz lounge"_s << u"Late Night Jazz Lounge"_s;
    const QString standIn = StandIn + u"/weekly/proglist/401.pdf"_s;
    QTest::newRow("stand-in: wrapped title") << standIn << u"ヒットパレード"_s << u"ヒットパレード"_s;
    QTest::newRow("stand-in: hiragana") << standIn << u"りくえすとあわー"_s << u"リクエストアワー"_s;
    QTest::newRow("stand-in: case") << standIn << u"j-pop ランキング top30"_s << u"J-POP ランキング TOP30"_s;
}

// Find over every page: one match in each cell that holds the title, wherever
// its cell wrapped it.
void tst_TextLayer::findOnBothKinds()
{
    QFETCH(QString, pdf);
    QFETCH(QString, query);
    QFETCH(QString, title);

    const auto doc = loadPdf(pdf);
    const TextQuery q(query);
    int found = 0;
    int cells = 0;
    for (int p = 0; p < doc->numPages(); ++p) {
        const QStringList runs = texts(pageText(*doc, p));
        for (const platform::TextRange &r : FindAll(FoldedText(runs), q)) {
            QVERIFY(r.begin < r.end && r.end <= runs[r.run].size());
            ++found;
        }
        for (const QString &run : runs)
            cells += squeezed(run).contains(squeezed(title));
    }
    QVERIFY(cells > 1);
    QCOMPARE(found, cells);
}

QTEST_GUILESS_MAIN(tst_TextLayer)
#include "tst_textlayer.moc"
