/*
 * Tests of FindAll: a FoldedText made from a page's runs is searched with a TextQuery, and each
 * match comes back as a TextRange naming a run and a half-open span of that run's characters. The
 * rows cover several things: how case, width, kana and line breaks fold, where runs set limits,
 * and edge cases such as empty or blank queries. describe() turns each range into the run's own
 * text, so every expectation also checks that the range maps back onto the characters before
 * folding. The last tests show that one folded text serves many queries and one query serves many
 * texts.
 */
#include <QTest>

#include "platform/browser/text/TextMatch.h"

using namespace Qt::StringLiterals;
using platform::FindAll;
using platform::FoldedText;
using platform::TextQuery;
using platform::TextRange;

class tst_TextMatch : public QObject
{
    Q_OBJECT

private slots:
    void find_data();
    void find();
    void findsItself_data();
    void findsItself();
    void foldOnceSearchOften();
};

namespace {

// Each match as "<run>:<the run's text it covers>", so a row shows both where
// the match is and that its range maps back onto the original characters.
QStringList describe(const QStringList &runs, const QList<TextRange> &found)
{
    // Turns each range into one entry; a range outside its run's bounds is written out as "bad
    // range" instead of sliced, so the comparison fails and shows the numbers.
    QStringList out;
    for (const TextRange &r : found) {
        // The range must also be non-empty (begin < end), so a match of zero width counts as bad
        // as well.
        if (r.run < 0 || r.run >= runs.size() || r.begin < 0 || r.begin >= r.end || r.end > runs[r.run].size())
            out << u"bad range %1 [%2, %3)"_s.arg(r.run).arg(r.begin).arg(r.end);
        else
            out << u"%1:%2"_s.arg(r.run).arg(runs[r.run].mid(r.begin, r.end - r.begin));
    }
    return out;
}

} // namespace

void tst_TextMatch::find_data()
{
    // Each row gives the page's runs, one query, and the matches expected in order, each as
    // "<run>:<covered text>".
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("expected");

    // Case and widths.
    QTest::newRow("case, query lower") << QStringList{u"Late Night JAZZ Lounge"_s} << u"jazz"_s
                                       << QStringList{u"0:JAZZ"_s};
    QTest::newRow("case, query upper") << QStringList{u"Late Night jazz Lounge"_s} << u"JAZZ"_s
                                       << QStringList{u"0:jazz"_s};
    QTest::newRow("full-width Latin and digits")
        << QStringList{u"ランキング ＴＯＰ３０"_s} << u"top30"_s << QStringList{u"0:ＴＯＰ３０"_s};
    QTest::newRow("full-width query") << QStringList{u"Ranking TOP30"_s} << u"ｔｏｐ３０"_s
                                      << QStringList{u"0:TOP30"_s};
    QTest::newRow("half-width katakana") << QStringList{u"今夜のﾅｲﾄﾌﾗｲﾄ"_s} << u"ナイトフライト"_s
                                         << QStringList{u"0:ﾅｲﾄﾌﾗｲﾄ"_s};
    QTest::newRow("half-width query") << QStringList{u"ミッドナイト・セレクション"_s} << u"ﾐｯﾄﾞﾅｲﾄ"_s
                                      << QStringList{u"0:ミッドナイト"_s};
    QTest::newRow("half-width voiced marks belong to their kana")
        << QStringList{u"ｸﾞｯﾄﾞﾓｰﾆﾝｸﾞ ｽﾍﾟｼｬﾙ"_s} << u"グッドモーニング スペシャル"_s
        << QStringList{u"0:ｸﾞｯﾄﾞﾓｰﾆﾝｸﾞ ｽﾍﾟｼｬﾙ"_s};
    // The half-width voiced mark stays with its kana when folded, so "クッ" cannot match the "ｸﾞｯ"
    // at the start.
    QTest::newRow("a kana without its voiced mark is another kana")
        << QStringList{u"ｸﾞｯﾄﾞ"_s} << u"クッ"_s << QStringList();
    QTest::newRow("spacing voiced mark of older text")
        << QStringList{u"ヘ゜ージ"_s} << u"ページ"_s << QStringList{u"0:ヘ゜ージ"_s};
    QTest::newRow("accent composed or not")
        << QStringList{u"Morning Cafe\u0301"_s} << u"CAFÉ"_s << QStringList{u"0:Cafe\u0301"_s};
    // A single source character that folds to several characters is matched whole: the range
    // covers "㍻" alone, not part of it.
    QTest::newRow("one character expands") << QStringList{u"㍻の名曲…ﬁnal"_s} << u"平成"_s << QStringList{u"0:㍻"_s};
    QTest::newRow("ligature expands") << QStringList{u"㍻の名曲…ﬁnal"_s} << u"final"_s << QStringList{u"0:ﬁnal"_s};
    QTest::newRow("ellipsis expands") << QStringList{u"名曲…ﬁnal"_s} << u"曲..."_s << QStringList{u"0:曲…"_s};
    QTest::newRow("outside the basic plane")
        << QStringList{u"𠮷野家 ジャズ"_s} << u"𠮷野"_s << QStringList{u"0:𠮷野"_s};

    // Kana.
    QTest::newRow("hiragana finds katakana")
        << QStringList{u"ミッドナイト・セレクション"_s} << u"みっどないと"_s << QStringList{u"0:ミッドナイト"_s};
    QTest::newRow("katakana finds hiragana")
        << QStringList{u"こどものうた"_s} << u"コドモ"_s << QStringList{u"0:こども"_s};
    QTest::newRow("small ヶ, ヴ and iteration marks")
        << QStringList{u"ヴァイオリンとヽヶ月"_s} << u"ゔぁいおりんとゝゖ"_s << QStringList{u"0:ヴァイオリンとヽヶ"_s};
    // The prolonged sound mark is not read as the vowel it lengthens, so "もおにんぐ" finds nothing.
    QTest::newRow("prolonged sound mark stays") << QStringList{u"モーニング"_s} << u"もおにんぐ"_s << QStringList();

    // Line breaks and blanks.
    QTest::newRow("break inside a Japanese title") << QStringList{u"洋楽ナイト・ヒットパ\nレード"_s}
                                                   << u"ヒットパレード"_s << QStringList{u"0:ヒットパ\nレード"_s};
    // A query blank matches the run's line break here, between two kana of one word.
    QTest::newRow("a blank may stand for that break") << QStringList{u"洋楽ナイト・ヒットパ\nレード"_s}
                                                      << u"ヒットパ レード"_s << QStringList{u"0:ヒットパ\nレード"_s};
    QTest::newRow("break inside full-width digits")
        << QStringList{u"ランキング ＴＯＰ３\n０"_s} << u"top30"_s << QStringList{u"0:ＴＯＰ３\n０"_s};
    QTest::newRow("break inside a full-width word")
        << QStringList{u"ＵＫ ＨＩＴ\nＳ"_s} << u"hits"_s << QStringList{u"0:ＨＩＴ\nＳ"_s};
    QTest::newRow("break between Latin and kana")
        << QStringList{u"Weekend DJ\nセレクト"_s} << u"djセレクト"_s << QStringList{u"0:DJ\nセレクト"_s};
    QTest::newRow("break after a hyphen")
        << QStringList{u"J-\nPOP ヒット"_s} << u"j-pop"_s << QStringList{u"0:J-\nPOP"_s};
    // Between Latin words a break counts as white space; the next row shows it cannot also match
    // nothing.
    QTest::newRow("break between Latin words is a blank")
        << QStringList{u"Late Night Jazz\nLounge"_s} << u"jazz lounge"_s << QStringList{u"0:Jazz\nLounge"_s};
    QTest::newRow("and is not nothing") << QStringList{u"Late Night Jazz\nLounge"_s} << u"jazzlounge"_s
                                        << QStringList();
    QTest::newRow("one blank matches any white space")
        << QStringList{u"Weekend  DJ\t \nSelect"_s} << u"dj select"_s << QStringList{u"0:DJ\t \nSelect"_s};
    QTest::newRow("ideographic space is white space")
        << QStringList{u"ランキング　ＴＯＰ３０"_s} << u"ランキング top30"_s
        << QStringList{u"0:ランキング　ＴＯＰ３０"_s};
    QTest::newRow("several blanks in the query are one")
        << QStringList{u"Jazz Lounge"_s} << u"jazz  \t lounge"_s << QStringList{u"0:Jazz Lounge"_s};
    QTest::newRow("a blank needs white space") << QStringList{u"WeekendDJ"_s} << u"weekend dj"_s << QStringList();
    QTest::newRow("white space needs a blank") << QStringList{u"Weekend DJ"_s} << u"weekenddj"_s << QStringList();
    QTest::newRow("blanks around the query are dropped")
        << QStringList{u"ナイトフライト"_s} << u"  ないと\u3000\n"_s << QStringList{u"0:ナイト"_s};

    // Runs and counts.
    QTest::newRow("no match across two cells")
        << QStringList{u"洋楽ナイト・ヒットパ"_s, u"レード"_s} << u"ヒットパレード"_s << QStringList();
    // Even with both runs holding "0:00", the query's parts lie in different runs, so no match
    // joins them.
    QTest::newRow("nor across a row read line by line")
        << QStringList{u"0:00 ランキン\nグ TOP30"_s, u"0:00 セレク\nション"_s} << u"ランキン 0:00"_s << QStringList();
    QTest::newRow("one match in each cell")
        << QStringList{u"0:00 J-POP ヒットパ\nレード"_s, u"1:00 J-POP セレク\nション"_s, u"2:00 J-POP ヒットパレード"_s}
        << u"j-pop ひっとぱれーど"_s << QStringList{u"0:J-POP ヒットパ\nレード"_s, u"2:J-POP ヒットパレード"_s};
    // Empty runs still keep their index, so matches in the second and fourth runs report 1 and 3.
    QTest::newRow("empty runs count") << QStringList{QString(), u"ジャズ"_s, QString(), u"ジャズ"_s} << u"じゃず"_s
                                      << QStringList{u"1:ジャズ"_s, u"3:ジャズ"_s};
    // After a match the search goes on from its end: "ああああ" gives two matches, not three.
    QTest::newRow("matches do not overlap")
        << QStringList{u"ああああ"_s} << u"ああ"_s << QStringList{u"0:ああ"_s, u"0:ああ"_s};
    QTest::newRow("a false start is passed over")
        << QStringList{u"ヒットヒットパレード"_s} << u"ヒットパ"_s << QStringList{u"0:ヒットパ"_s};
    // The text runs out partway through the query, which must then give no match.
    QTest::newRow("the text ends inside the query")
        << QStringList{u"ナイトフライト"_s} << u"フライトX"_s << QStringList();
    QTest::newRow("empty query") << QStringList{u"ナイトフライト"_s} << QString() << QStringList();
    QTest::newRow("blank query") << QStringList{u"Jazz Lounge"_s} << u" \u3000\n "_s << QStringList();
    QTest::newRow("NUL in the query is no run border")
        << QStringList{u"ab"_s, u"cd"_s} << u"b\u0000c"_s << QStringList();
}

// Runs each row twice: once through the FoldedText built from the list, and once, for a single
// run, through the QStringView constructor; both must give the expected matches.
void tst_TextMatch::find()
{
    QFETCH(QStringList, runs);
    QFETCH(QString, query);
    QFETCH(QStringList, expected);

    const FoldedText text(runs);
    // RunCount counts every run passed in, including empty ones.
    QCOMPARE(text.RunCount(), runs.size());
    QCOMPARE(describe(runs, FindAll(text, TextQuery(query))), expected);
    if (runs.size() == 1)
        QCOMPARE(describe(runs, FindAll(FoldedText(QStringView(runs[0])), TextQuery(query))), expected);
}

// Whatever a run holds, the run typed as a query finds it whole: the text
// and the query fold alike.
void tst_TextMatch::findsItself_data()
{
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("trimmed");

    // The samples mix wrapped titles, half-width kana, spacing and combining marks, case forms
    // with special case rules, and text outside the basic plane ending in a noncharacter and a
    // lone high surrogate.
    const QString samples[] = {
        u"0:00 J-POP ランキン\nグ TOP30"_s,
        u"洋楽ナイト・ヒットパ\nレード"_s,
        u"Late Night Jazz\nLounge"_s,
        u"ﾘｸｴｽﾄｱﾜｰ ｽﾍﾟｼｬﾙ"_s,
        u"ランキング ＴＯＰ３\n０"_s,
        u"放送休止（メンテナン\nス）"_s,
        u"2026年12月7日(月) 〜 12月13日(日)"_s,
        u"¨゛ｱﾞ\u0301ア\u3099"_s,
        u"Straße ẞ ΣΑΣ ǅ"_s,
        u"\U0001F3B5 𠮷 \uFFFF"_s + QChar(0xD800) + u"x"_s,
    };
    // The row name swaps each line break for a slash so it prints on one line.
    for (const QString &s : samples)
        QTest::newRow(qPrintable(QString(s).replace(u'\n', u'/'))) << s << s;
    // Blanks around the query are dropped, so the match covers only "ジャズ" and not the blanks of
    // the run.
    QTest::newRow("blanks around") << u" \n ジャズ \t"_s << u"ジャズ"_s;
}

void tst_TextMatch::findsItself()
{
    QFETCH(QString, run);
    QFETCH(QString, trimmed);

    // The same string is both the text and the query, so any gap between how the two fold shows up
    // as a missing or partial match.
    const QList<TextRange> found = FindAll(FoldedText(QStringView(run)), TextQuery(run));
    QCOMPARE(describe({run}, found), QStringList{u"0:"_s + trimmed});
}

// A folded page serves every query; a query serves every page.
void tst_TextMatch::foldOnceSearchOften()
{
    const QStringList page{u"0:00 J-POP ヒットパ\nレード"_s, u"0:00 ﾅｲﾄﾌﾗｲﾄ"_s, u"1:00 Late Night Jazz\nLounge"_s};
    const FoldedText text(page);
    // The same folded page answers three queries: half-width katakana found by hiragana, digits
    // found in two runs, and a full-width query matching across a break.
    QCOMPARE(describe(page, FindAll(text, TextQuery(u"ないと"_s))), QStringList{u"1:ﾅｲﾄ"_s});
    QCOMPARE(describe(page, FindAll(text, TextQuery(u"0:00"_s))), (QStringList{u"0:0:00"_s, u"1:0:00"_s}));
    QCOMPARE(describe(page, FindAll(text, TextQuery(u"ＪＡＺＺ ＬＯＵＮＧＥ"_s))), QStringList{u"2:Jazz\nLounge"_s});

    const TextQuery query(u"ぱれーど"_s);
    const QStringList other{u"ヒットパレード"_s};
    // One query object reused on two texts gives each its own ranges; on the page the match starts
    // partway into the first run and covers its break.
    QCOMPARE(describe(page, FindAll(text, query)), QStringList{u"0:パ\nレード"_s});
    QCOMPARE(describe(other, FindAll(FoldedText(other), query)), QStringList{u"0:パレード"_s});
}

QTEST_APPLESS_MAIN(tst_TextMatch)
#include "tst_textmatch.moc"
