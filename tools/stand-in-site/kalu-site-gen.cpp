// Builds the files of the loopback stand-in for the service's and the author's
// web sites: the weekly guides (PDF), the banner pictures (JPEG), the HTML pages
// and the banner targets. The start-up message is written by the server script,
// which owns the CP932 encoding.
//
// Usage: kalu-site-gen <content dir> [--week-of YYYY-MM-DD]

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include <QColor>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

// Pairs a channel number with its title as UTF-8 text. The title goes into the guide's head and
// the channel list, and the genre is looked up from the number through genreOf.
struct ChannelTitle {
    int number;
    const char *title;
};

// Titles as the viewer's channel guide lists them.
constexpr ChannelTitle kChannels[] = {
    {400, "STATION 400 総合放送"},
    {401, "J- POP SINGLE CHART シングルチャート"},
    {402, "J- POP DAM CHART 通信カラオケDAM チャート"},
    {403, "J- POP NEW SINGLE <RECOMMEND>新譜ピックアップシングル"},
    {404, "J- POP SINGLE HITS 新譜シングルヒットミックス"},
    {405, "J- POP NEW ALBUM 新譜アルバム"},
    {406, "J- POP HITS ACTIVE EDIT ティーンズヒットセレクション"},
    {407, "POWER COMPILATION 洋・邦テーマ別特集"},
    {408, "J- POP ARTIST SPECIAL 1 アーティスト特集1"},
    {409, "J- POP ARTIST SPECIAL 2 アーティスト特集2"},
    {410, "J- POP 20XX 20XX 年代別ヒット曲"},
    {411, "J- POP 19XX 19XX 年代別ヒット曲"},
    {412, "J- POP 90s HITS 1990 年代ヒット曲"},
    {413, "J- POP 80s HITS 1980 年代ヒット曲"},
    {414, "J- POP 70s HITS 1970 年代ヒット曲"},
    {415, "J- POP 2000s HITS 2000 年代ヒット曲"},
    {416, "J- R&B/HIPHOP ヒップホップ、R&B 、レゲエ"},
    {417, "J- INDIES HITS インディースヒッツ"},
    {418, "J- IDOL/VOICE IDOL アイドル、声優"},
    {419, "J- ANIME/SFX SONG アニメ、SFX テーマソング"},
    {420, "J- INST.SPECIAL 日本人アーティストによるインスト作品"},
    {421, "FOLK/NEW MUSIC フォーク、ニューミュージック"},
    {422, "GROUP SOUNDS グループサウンズ"},
    {423, "歌謡演歌 SINGLE CHART シングルチャート"},
    {424, "歌謡演歌 DAM CHART 通信カラオケDAM チャート"},
    {425, "歌謡演歌 ARTIST SPECIAL アーティスト特集"},
    {426, "歌謡演歌 HIT MIX シングルヒットミックス"},
    {427, "歌謡演歌 19XX 年代別ヒット曲"},
    {428, "歌謡演歌 60s HITS 1960 年代ヒット曲"},
    {429, "歌謡演歌 CLASSICS 昭和初期～昭和40 年代ヒット曲"},
    {430, "JAZZ NEW ALBUM 新譜アルバム"},
    {431, "JAZZ ARTIST SPECIAL アーティスト特集 <協力：スイングジャーナル>"},
    {432, "JAZZ GOLD ALBUM 廃盤、名盤アルバム <協力：スイングジャーナル>"},
    {433, "CONTEMPORARY JAZZ コンテンポラリージャズ"},
    {434, "FUSION/SMOOTH JAZZ フュージョン、スムースジャズ"},
    {435, "RARE GROOVE ジャズファンク、レアグルーヴ"},
    {436, "JAZZ VOCAL ジャズボーカル"},
    {437, "MODERN JAZZ モダンジャズ"},
    {438, "CLASSIC NEW ALBUM 新譜アルバム特集 <<協力：レコード芸術>"},
    {439, "モーツァルトモーツァルト作品集"},
    {440, "CLASSIC ARTIST SPECIAL 作曲家・演奏家特集"},
    {441, "CLASSIC HISTORICAL 歴史的名演奏、名録音盤"},
    {442, "CLASSIC ORCHESTRAL 交響曲、管弦楽曲、協奏曲"},
    {443, "CLASSIC CHAMBER 室内楽曲、器楽曲"},
    {444, "CLASSIC BAROQUE バロック、古楽"},
    {445, "CLASSIC OPERA/VOCAL 歌劇、声楽曲"},
    {446, "ROCK/POPS HIT CHART シングルチャート"},
    {447, "ROCK/POPS RECOMMEND SINGLE 新譜ピックアップシングル"},
    {448, "ROCK/POPS NEW ALBUM 新譜アルバム"},
    {449, "ROCK/POPS UK HIT CHART UK シングルチャート"},
    {450, "ROCK/POPS ARTIST SPECIAL アーティスト特集"},
    {451, "ROCK/POPS COMPILATION テーマ別特集"},
    {452, "ROCK/POPS 20XX 20XX 年代別ヒット曲"},
    {453, "ROCK/POPS 19XX 19XX 年代別ヒット曲"},
    {454, "ROCK/POPS CLASSICS 90s 1990 年代ヒット曲"},
    {455, "ROCK/POPS CLASSICS 80s 1980 年代ヒット曲"},
    {456, "ROCK/POPS CLASSICS 70s 1970 年代ヒット曲"},
    {457, "ROCK/POPS CLASSICS 50s &60s 1950 ＆60 年代ポップス、オールディーズ"},
    {458, "ROCK/POPS 2000ｓ HITS 2000 年代ヒット曲"},
    {459, "HARD ROCK/METAL ハードロック、メタル"},
    {460, "AOR アダルトコンテンポラリー"},
    {461, "COUNTRY カントリー、ブルーグラス"},
    {462, "CAFE MUSIC ラウンジ、メロウグルーヴ"},
    {463, "ROCK/POPS BALLADS ラヴバラード"},
    {464, "BLACK HIT SINGLE 新譜ヒットシングル"},
    {465, "R&B R&B 、ソウル"},
    {466, "HIPHOP ヒップホップ、ラップ"},
    {467, "DANCE CLASSIC ディスコサウンド、ダンスクラシック"},
    {468, "DANCE HIT SINGLE 最新ダンスミュージックヒッツ"},
    {469, "HOUSE/TECHNO ハウス、テクノ"},
    {470, "TRANCE トランス"},
    {471, "CLASSIC SOUL クラシックソウル"},
    {472, "EUROBEAT ユーロビート"},
    {473, "HAWAII ハワイアン （コンテンポラリー、トラディショナル）"},
    {474, "BRAZIL （SAMBA/BOSSA NOVA ）サンバ、ボサノヴァ、MPB"},
    {475, "LATIN （CUBA/SALSA ）キューバ、サルサ"},
    {476, "REGGAE レゲエ"},
    {477, "OKINAWA MUSIC 沖縄民謡"},
    {478, "J- POP インストゥルメンタルJ- POP ヒット曲インストゥルメンタル･アレンジ"},
    {479, "ポピュラースタンダード洋楽ナツメロ"},
    {480, "スクリーンミュージックスクリーンミュージック"},
    {481, "ボサノヴァボサノヴァ"},
    {482, "ジャズピアノジャズピアノ"},
    {483, "ライトクラシックライトクラシック"},
    {484, "クラシックピアノクラシックピアノ"},
    {485, "イージーリスニングイージーリスニング"},
    {486, "シーズンミュージック1 季節を演出するBGM （アップテンポ）"},
    {487, "シーズンミュージック2 季節を演出するBGM （スローテンポ）"},
    {488, "クリスタルサウンドオルゴールセレクション"},
    {489, "ファミリーミュージック童謡、こどものうた"},
    {490, "リラックスミュージックリラクゼーションミュージック"},
    {491, "フィリピンポップスフィリピンポップス"},
    {492, "中国ソング中国ポップス"},
    {493, "台湾ソング台湾ポップス"},
    {494, "韓国ソング韓国ポップス"},
    {495, "韓国歌謡演歌韓国歌謡演歌"},
    {496, "民謡日本各地の民謡"},
    {497, "琴琴曲、日本の調べ"},
    {498, "J- POP BALLADS ラヴバラード"},
    {499, "Inter FM 外国語FM 放送 （再送信）"},
};

// An inclusive range of channel numbers with a heading and a word. The heading is printed in the
// guide head and as a section row of the channel list, and the word replaces %1 in the week's
// programme names.
struct Genre {
    int first;
    int last;
    const char *heading;
    const char *word; // goes into the programme names
};

// The ranges run upward and join without gaps from 400 to 499, so genreOf finds a genre for every
// entry of kChannels. Because both tables are in ascending order, writePages emits each heading
// once, at the first channel of its range.
constexpr Genre kGenres[] = {
    {400, 400, "STATION 400", "ポルカミーナ"},
    {401, 406, "Ｊ - POP NEW HITS", "J-POP"},
    {407, 407, "POWER COMPILATION", "コンピレーション"},
    {408, 422, "J- POP VARIETY", "J-POP"},
    {423, 429, "歌謡演歌", "歌謡曲"},
    {430, 437, "JAZZ", "ジャズ"},
    {438, 445, "CLASSIC", "クラシック"},
    {446, 463, "ROCK/POPS VARIETY", "ロック"},
    {464, 472, "DANCE/SOUL", "ソウル"},
    {473, 476, "WORLD", "ワールド"},
    {477, 499, "EXTRA/ＢＧＭ", "BGM"},
};

// Channels that have no guide for the current week, so the browser gets a 404.
// 450 is in the viewer's channel grid, 497 is not.
constexpr int kNoCurrentGuide[] = {450, 497};

// Sets how many banner pictures, news pages and banner target files are written. It also sets the
// hue step in slotColour (360 / 20 = 18 degrees a slot) and the wrap-around of the news
// navigation.
constexpr int kBannerSlots = 20;

// Programmes that only one guide carries, for searching every channel: one
// long enough to wrap in its cell, one in full-width letters, one in the
// previous week. day: 0 is Monday.
struct Planted {
    int channel;
    // True for this week's guide, false for the previous week's, matched against Week::current.
    bool current;
    int day;
    int hour;
    // Length in hours. writeGuide still clamps it to the day's end and to the next planted start.
    int hours;
    const char *title;
};
// writeGuide cuts the programme before each entry so that it ends at the entry's hour, so each
// planted title starts a cell of its own. Example: channel 415, current week, day 2 runs 20:00 to
// 22:00.
constexpr Planted kPlanted[] = {
    {415, true, 2, 20, 2, "オーロラ・ストリングス特別演奏会"},
    {461, true, 5, 9, 1, "ＭＯＯＮＬＩＧＨＴ ＤＲＩＶＥ"},
    {472, false, 3, 14, 2, "Moonlight Drive"},
};

// Returns the entry that starts exactly at this hour, or null. The pointer is into the static
// table, so it stays valid for the whole run.
const Planted *plantedAt(int channel, bool current, int day, int hour)
{
    for (const Planted &p : kPlanted)
        if (p.channel == channel && p.current == current && p.day == day && p.hour == hour)
            return &p;
    return nullptr;
}

// The first hour at or after `hour` where a planted programme begins that day, else 24.
int nextPlanted(int channel, bool current, int day, int hour)
{
    // Uses a strictly later hour, so at a planted programme's own start hour this gives the next
    // one rather than capping that programme to zero. Example: channel 415, day 2, hour 18 gives
    // 20, so a 3-hour programme becomes 2; at hour 20 it gives 24.
    int next = 24;
    for (const Planted &p : kPlanted)
        if (p.channel == channel && p.current == current && p.day == day && p.hour > hour)
            next = std::min(next, p.hour);
    return next;
}

// Linear search of kGenres. The reference it returns points into that table, and writePages turns
// it back into an index.
const Genre &genreOf(int channel)
{
    for (const Genre &g : kGenres) {
        if (channel >= g.first && channel <= g.last)
            return g;
    }
    // An uncaught channel here ends the run through main's handler with exit code 1.
    throw std::runtime_error("channel without genre");
}

// Decodes the narrow strings of the tables as UTF-8.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Creates any missing parent folders first, so callers can pass paths deep in the content
    // tree.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Truncates any earlier file. A failed open or a short write throws, and that ends the whole
    // run.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error(("cannot write " + path.toStdString()).c_str());
}

// Picks the first wanted family that the font database lists, in the order given. It throws
// otherwise, and run calls it before writing any file.
QString pickFamily()
{
    // The guides must carry real glyphs, not boxes: refuse to draw without a
    // Japanese face.
    const QStringList wanted{u"IPAPGothic"_s, u"IPAGothic"_s, u"Noto Sans CJK JP"_s};
    // The font database needs the QGuiApplication that main creates before calling run.
    const QStringList families = QFontDatabase::families();
    for (const QString &family : wanted) {
        if (families.contains(family))
            return family;
    }
    throw std::runtime_error("no Japanese font (install fonts-ipafont-gothic or fonts-noto-cjk)");
}

// Small, stable pseudo-random numbers, so that every build draws the same week.
quint32 mix(quint32 x)
{
    // Xor-shift and multiply steps with no state, so the same input gives the same output on every
    // run, and nearby inputs such as consecutive programme counters give unrelated bits.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// One week's look and wording. For the previous week, monday has already been moved back seven
// days.
struct Week {
    bool current;
    QDate monday;
    QColor header;
    QString label;
    // Both weeks list nine names. writeGuide picks one by taking random bits modulo this size.
    QStringList programmes; // "%1" takes the genre's word
};

// The current week keeps the given Monday, a blue head and its own nine names. The previous week
// shifts back seven days and gets a brown head and a different name list.
Week makeWeek(bool current, QDate monday)
{
    if (current) {
        return {true, monday, QColor(0x1f, 0x5f, 0xb4), u"今週の番組表"_s,
                {u"%1 ヒットパレード"_s, u"%1 新譜ピックアップ"_s, u"%1 リクエストアワー"_s,
                 u"%1 ノンストップ"_s, u"%1 アーティスト特集"_s, u"%1 ランキング TOP30"_s,
                 u"%1 ニューカマー"_s, u"%1 セレクション"_s, u"%1 ベストヒット"_s}};
    }
    return {false, monday.addDays(-7), QColor(0xb4, 0x4a, 0x1f), u"先週の番組表"_s,
            {u"%1 アーカイブス"_s, u"%1 名盤セレクション"_s, u"%1 ライブ音源特集"_s,
             u"%1 年代別ベスト"_s, u"%1 ランキング回顧"_s, u"%1 カバー特集"_s,
             u"%1 メロウ・タイム"_s, u"%1 デュエット特集"_s, u"%1 名曲物語"_s}};
}

QString dayLabel(QDate day)
{
    // dayOfWeek runs from 1 (Monday) to 7 (Sunday), hence the minus one when indexing.
    static const QString names[] = {u"月"_s, u"火"_s, u"水"_s, u"木"_s, u"金"_s, u"土"_s, u"日"_s};
    return u"%1/%2 (%3)"_s.arg(day.month()).arg(day.day()).arg(names[day.dayOfWeek() - 1]);
}

QString weekSpan(QDate monday)
{
    // Only the Monday carries a year, so a week that crosses a year end shows the Sunday without
    // its year.
    const QDate sunday = monday.addDays(6);
    return u"%1年%2月%3日(月) ～ %4月%5日(日)"_s.arg(monday.year())
        .arg(monday.month()).arg(monday.day()).arg(sunday.month()).arg(sunday.day());
}

// One A4 page in points: a coloured head, seven day columns, 24 hour rows.
void writeGuide(const QString &path, const ChannelTitle &channel, const Week &week,
                const QString &family)
{
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point, so A4 portrait is 595 by 842 units with
    // no margins.
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    writer.setCreator(u"kalu-site-gen"_s);
    writer.setTitle(u"%1ch %2 %3"_s.arg(channel.number).arg(week.label, weekSpan(week.monday)));

    // The painter opening on the writer is what creates the PDF file. If the file cannot be
    // opened, isActive is false.
    QPainter p(&writer);
    if (!p.isActive())
        throw std::runtime_error(("cannot open " + path.toStdString()).c_str());
    p.setRenderHint(QPainter::Antialiasing);
    const auto font = [&family](qreal points, bool bold = false) {
        QFont f(family);
        f.setPointSizeF(points);
        f.setBold(bold);
        return f;
    };

    // A4 width in points. With 28 on each side, the content is 539 wide.
    const qreal pageW = 595.0;
    const qreal left = 28.0;
    const qreal width = pageW - 2 * left;
    const Genre &genre = genreOf(channel.number);

    // Head.
    const QRectF head(left, 24, width, 62);
    p.fillRect(head, week.header);
    p.setPen(Qt::white);
    p.setFont(font(30, true));
    // The big channel number takes the first 100 points of the head, and the genre and title text
    // start after it.
    p.drawText(QRectF(head.left() + 10, head.top(), 90, head.height()), Qt::AlignVCenter,
               QString::number(channel.number));
    p.setFont(font(9));
    p.drawText(QRectF(head.left() + 100, head.top() + 8, 300, 14), Qt::AlignLeft,
               u"ポルカミーナ  %1"_s.arg(u8(genre.heading)));
    p.setFont(font(13, true));
    p.drawText(QRectF(head.left() + 100, head.top() + 24, width - 110, 30),
               Qt::AlignLeft | Qt::TextWordWrap, u8(channel.title));
    p.setFont(font(12, true));
    p.drawText(QRectF(head.right() - 200, head.top() + 6, 190, 16), Qt::AlignRight, week.label);
    p.setPen(QColor(0x22, 0x22, 0x22));
    p.setFont(font(10));
    p.drawText(QRectF(left, head.bottom() + 4, width, 16), Qt::AlignRight, weekSpan(week.monday));
    p.drawText(QRectF(left, head.bottom() + 4, width, 16), Qt::AlignLeft,
               u"週間番組表  %1ch"_s.arg(channel.number));

    // Grid.
    const qreal top = head.bottom() + 26;
    const qreal timeW = 34;
    // (539 - 34) / 7 gives about 72.1 points for each day column.
    const qreal dayW = (width - timeW) / 7;
    const qreal dayHeadH = 18;
    // 24 rows of 28 make 672. With the head ending at 86, top is 112 and gridTop is 130, so the
    // grid ends at 802 and the footer sits at 808 to 820, inside the 842-point page.
    const qreal rowH = 28;
    const qreal gridTop = top + dayHeadH;

    p.setPen(QPen(QColor(0x88, 0x88, 0x88), 0.5));
    p.setFont(font(8, true));
    for (int d = 0; d < 7; ++d) {
        const QDate day = week.monday.addDays(d);
        const QRectF cell(left + timeW + d * dayW, top, dayW, dayHeadH);
        // Saturday (d 5) gets a blue tint, Sunday (d 6) a pink one, and weekdays grey.
        const QColor tint = d == 5 ? QColor(0xd8, 0xe6, 0xff) : d == 6 ? QColor(0xff, 0xdc, 0xdc)
                                                                        : QColor(0xea, 0xea, 0xea);
        p.fillRect(cell, tint);
        p.drawRect(cell);
        p.drawText(cell, Qt::AlignCenter, dayLabel(day));
    }
    p.setFont(font(7));
    for (int h = 0; h < 24; ++h) {
        const QRectF cell(left, gridTop + h * rowH, timeW, rowH);
        p.fillRect(cell, QColor(0xf2, 0xf2, 0xf2));
        p.drawRect(cell);
        p.drawText(cell, Qt::AlignCenter, u"%1:00"_s.arg(h));
    }

    p.setFont(font(7));
    const QString word = u8(genre.word);
    // Keeps the two weeks of one channel from drawing the same schedule.
    const int weekSeed = week.current ? 1 : 2;
    for (int d = 0; d < 7; ++d) {
        int hour = 0;
        int n = 0;
        // Fills each day from 0:00 to 24:00 with back-to-back cells. n counts the cells of the
        // day; it feeds the seed and alternates the shading.
        while (hour < 24) {
            // Each cell's length and name depend only on channel, week, day and n, so every build
            // draws the same guide.
            const quint32 r = mix(quint32(channel.number) * 7919U + quint32(weekSeed) * 104729U
                                  + quint32(d) * 131U + quint32(n) * 17U);
            // Picks a length of 1 to 3 hours from the low bits and a name from bits 8 and up.
            int length = 1 + int(r % 3);
            QString name = week.programmes[int((r >> 8) % quint32(week.programmes.size()))].arg(word);
            // A programme that would cross 4:00 on Tuesday is cut to end there by the branch
            // below, so the maintenance cell starts at 4:00 and runs to 6:00. Example: a 3-hour
            // programme at 3:00 becomes 1 hour.
            if (d == 1 && hour >= 4 && hour < 6) { // the weekly maintenance slot
                length = 6 - hour;
                name = u"放送休止（メンテナンス）"_s;
            } else if (hour < 4 && hour + length > 4 && d == 1) {
                length = 4 - hour;
            }
            // A planted programme overrides both the drawn length and the name.
            if (const Planted *planted = plantedAt(channel.number, week.current, d, hour)) {
                length = planted->hours;
                name = u8(planted->title);
            }
            // Example: a 3-hour programme drawn at 23:00 is cut to 1 hour so the day ends at 24.
            // The third bound stops it before the next planted start.
            length = std::min({length, 24 - hour, nextPlanted(channel.number, week.current, d, hour) - hour});
            const QRectF cell(left + timeW + d * dayW, gridTop + hour * rowH, dayW, length * rowH);
            // Alternates white and pale blue so neighbouring programmes in a column can be told
            // apart.
            p.fillRect(cell, (n % 2) ? QColor(0xff, 0xff, 0xff) : QColor(0xf7, 0xfb, 0xff));
            p.drawRect(cell);
            // Text is drawn in near-black, then the thin grey pen is restored for the next cell's
            // border.
            p.setPen(QColor(0x11, 0x11, 0x11));
            p.drawText(cell.adjusted(3, 2, -3, -2), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                       u"%1:00 %2"_s.arg(hour).arg(name));
            p.setPen(QPen(QColor(0x88, 0x88, 0x88), 0.5));
            hour += length;
            ++n;
        }
    }

    p.setPen(QColor(0x55, 0x55, 0x55));
    p.setFont(font(7));
    p.drawText(QRectF(left, gridTop + 24 * rowH + 6, width, 12), Qt::AlignLeft,
               u"※番組内容は予告なく変更になる場合があります。  ポルカミーナ 番組表"_s);
}

QColor slotColour(int slot)
{
    // Integer division: slot 5 gives hue 5 * 360 / 20 = 90. The news page heading uses the same
    // colour as its banner.
    return QColor::fromHsv(slot * 360 / kBannerSlots, 150, 235);
}

void writeBanner(const QString &path, int slot, const QString &family)
{
    // A 321 by 81 pixel picture. The 2-pixel border is drawn inset by 1 so it stays inside the
    // image.
    QImage image(321, 81, QImage::Format_RGB32);
    image.fill(slotColour(slot));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const auto font = [&family](int pixels, bool bold) {
        QFont f(family);
        f.setPixelSize(pixels);
        f.setBold(bold);
        return f;
    };
    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 2));
    p.drawRect(QRectF(1, 1, 319, 79));
    p.setPen(QColor(0x10, 0x10, 0x10));
    p.setFont(font(40, true));
    p.drawText(QRect(8, 0, 150, 81), Qt::AlignVCenter | Qt::AlignLeft, u"CM %1"_s.arg(slot));
    p.setFont(font(16, true));
    p.drawText(QRect(166, 10, 150, 20), Qt::AlignLeft, u"ポルカミーナ応援隊"_s);
    p.setFont(font(14, false));
    p.drawText(QRect(166, 34, 150, 18), Qt::AlignLeft, u"お知らせ 第%1枠"_s.arg(slot));
    p.setFont(font(12, false));
    p.drawText(QRect(166, 56, 150, 16), Qt::AlignLeft, u"クリックで詳しく表示"_s);
    // Ends painting before saving, so the image is complete when it is written.
    p.end();
    // The folder is made first because saving does not create missing folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path, "JPEG", 88))
        throw std::runtime_error(("cannot write " + path.toStdString()).c_str());
}

QByteArray page(const QString &title, const QString &body)
{
    // The title and body go in through one two-argument arg call, so a "%1" inside the body text
    // is not substituted again.
    const QString html = uR"(<!DOCTYPE html>
<html lang="ja">
<head>
<meta charset="UTF-8">
<title>%1</title>
<style>
body { font-family: "IPAPGothic", "Noto Sans CJK JP", sans-serif; margin: 24px; background: #f6fbf6; color: #222; }
h1 { color: #006400; border-bottom: 3px solid #006400; }
table { border-collapse: collapse; }
td, th { border: 1px solid #aaa; padding: 2px 8px; }
th { background: #dfeedf; text-align: left; }
</style>
</head>
<body>
%2
</body>
</html>
)"_s.arg(title, body);
    // Encoded as UTF-8 to match the charset the head declares.
    return html.toUtf8();
}

void writePages(const QString &root)
{
    writeFile(root + u"/index.htm"_s, page(u"ポルカミーナ トップページ"_s, uR"(<h1>ポルカミーナ</h1>
<p>衛星デジタル音楽放送「ポルカミーナ」へようこそ。400 から 499 まで、100 チャンネルの音楽を 24 時間お届けしています。</p>
<h2>メニュー</h2>
<ul>
<li><a href="/weekly/index.htm">週間番組表（チャンネル一覧）</a></li>
<li><a href="/weekly/proglist/401.pdf">401ch シングルチャート 今週の番組表（PDF）</a></li>
<li><a href="/news/0.htm">お知らせ</a></li>
<li><a href="/~kalu/soft/kalu.htm">ポルカミーナ応援隊 番組表閲覧プログラム</a></li>
</ul>
)"_s));

    QString rows;
    // Starts at -1 so the first channel always emits a heading row.
    int genreIndex = -1;
    for (const ChannelTitle &c : kChannels) {
        const Genre &g = genreOf(c.number);
        // Pointer difference against the table start gives the genre's position in kGenres.
        const int index = int(&g - kGenres);
        if (index != genreIndex) {
            genreIndex = index;
            rows += u"<tr><th colspan=\"3\">%1</th></tr>\n"_s.arg(u8(g.heading).toHtmlEscaped());
        }
        // A channel listed here gets a marker after its current-week link. The link still names a
        // PDF that run never writes, which gives the 404.
        const bool missing = std::find(std::begin(kNoCurrentGuide), std::end(kNoCurrentGuide), c.number)
                             != std::end(kNoCurrentGuide);
        // Both %1 take the channel number. The two-argument call then fills %2 with the escaped
        // title and %3 with the marker; escaping matters because titles contain < and &.
        rows += u"<tr><td>%1</td><td>%2</td><td><a href=\"/weekly/proglist/%1.pdf\">今週</a>%3 "
                  "<a href=\"/weekly/proglist2/%1.pdf\">先週</a></td></tr>\n"_s
                    .arg(c.number)
                    .arg(u8(c.title).toHtmlEscaped(), missing ? u"（準備中）"_s : QString());
    }
    writeFile(root + u"/weekly/index.htm"_s, page(u"ポルカミーナ 週間番組表"_s, uR"(<h1>週間番組表</h1>
<p>各チャンネルの今週・先週の番組表（PDF）です。 <a href="/">トップページへ戻る</a></p>
<table>
%1</table>
<p><a href="/">トップページへ戻る</a></p>
)"_s.arg(rows)));

    writeFile(root + u"/~kalu/index.htm"_s, page(u"かるのホームページ"_s, uR"(<h1>かるのホームページ</h1>
<p>ポルカミーナを応援する個人のページです。</p>
<ul>
<li><a href="/~kalu/soft/kalu.htm">番組表閲覧プログラム サポートページ</a></li>
<li><a href="/">ポルカミーナ トップページ</a></li>
</ul>
)"_s));

    writeFile(root + u"/~kalu/soft/kalu.htm"_s, page(u"ポルカミーナ応援隊_番組表閲覧プログラム v1.04 サポート"_s, uR"(<h1>番組表閲覧プログラム サポートページ</h1>
<p>ポルカミーナ応援隊_番組表閲覧プログラム v1.04 のサポートページです。</p>
<h2>更新履歴</h2>
<ul>
<li>v1.04：チャンネルガイド表示（chガイド）ボタンを追加しました。</li>
<li>v1.03：先週の番組表を表示できるようになりました。</li>
<li>v1.02：バナーの表示を改善しました。</li>
</ul>
<h2>リンク</h2>
<ul>
<li><a href="/">ポルカミーナ トップページ</a></li>
<li><a href="/weekly/index.htm">週間番組表</a></li>
<li><a href="/~kalu/index.htm">作者のホームページ</a></li>
<li><a href="/news/0.htm">お知らせ</a></li>
</ul>
)"_s));

    for (int n = 0; n < kBannerSlots; ++n) {
        // The news pages form a ring: slot 0 links back to 19, and slot 19 links on to 0.
        const QString nav = u"<p><a href=\"/news/%1.htm\">前のお知らせ</a> ｜ <a href=\"/news/%2.htm\">次のお知らせ</a> ｜ "
                              "<a href=\"/\">トップページ</a> ｜ <a href=\"/~kalu/soft/kalu.htm\">サポートページ</a></p>"_s
                                .arg((n + kBannerSlots - 1) % kBannerSlots)
                                .arg((n + 1) % kBannerSlots);
        writeFile(root + u"/news/%1.htm"_s.arg(n),
                  page(u"お知らせ 第%1枠"_s.arg(n),
                       u"<h1 style=\"background:%1\">お知らせ 第%2枠</h1>\n"
                        "<p>バナー「CM %2」のお知らせページです。今週もポルカミーナをお楽しみください。</p>\n%3\n"_s
                           .arg(slotColour(n).name())
                           .arg(n)
                           .arg(nav)));
        // The server puts its own address in place of @SITE@. Even slots end in
        // CR LF, odd ones in nothing, like hand-edited files on the real site.
        const QByteArray target = "@SITE@/news/" + QByteArray::number(n) + ".htm"
                                  + (n % 2 == 0 ? QByteArrayLiteral("\r\n") : QByteArray());
        writeFile(root + u"/~kalu/cm/kalu/cm%1.txt"_s.arg(n), target);
    }
}

int run(const QStringList &args)
{
    // Accepts either just the folder, or the folder followed by --week-of and a date. Anything
    // else prints usage and returns 2 without throwing.
    if (args.size() != 2 && !(args.size() == 4 && args[2] == u"--week-of"_s)) {
        std::fputs("usage: kalu-site-gen <content dir> [--week-of YYYY-MM-DD]\n", stderr);
        return 2;
    }
    const QString root = QDir(args[1]).absolutePath();
    // Without --week-of, the week is the one that contains today.
    QDate day = QDate::currentDate();
    if (args.size() == 4) {
        day = QDate::fromString(args[3], Qt::ISODate);
        if (!day.isValid())
            throw std::runtime_error("--week-of wants YYYY-MM-DD");
    }
    // Moves back dayOfWeek - 1 days. Example: a Sunday (7) goes back 6 days to its Monday.
    const QDate monday = day.addDays(1 - day.dayOfWeek());
    const QString family = pickFamily();

    QElapsedTimer clock;
    clock.start();
    int guides = 0;
    // Writes this week's guides first, then last week's, which makeWeek dates seven days earlier.
    for (const bool current : {true, false}) {
        const Week week = makeWeek(current, monday);
        const QString dir = root + (current ? u"/weekly/proglist"_s : u"/weekly/proglist2"_s);
        QDir().mkpath(dir);
        for (const ChannelTitle &c : kChannels) {
            // Only the current week skips the listed channels. With 100 channels that makes 98
            // current and 100 previous guides, 198 in all.
            if (current && std::find(std::begin(kNoCurrentGuide), std::end(kNoCurrentGuide), c.number)
                               != std::end(kNoCurrentGuide))
                continue;
            writeGuide(u"%1/%2.pdf"_s.arg(dir).arg(c.number), c, week, family);
            ++guides;
        }
    }
    // Banners are written after the guides and before the pages.
    for (int slot = 0; slot < kBannerSlots; ++slot)
        writeBanner(u"%1/~kalu/cm/kalu/%2.jpg"_s.arg(root).arg(slot), slot, family);
    writePages(root);
    std::printf("kalu-site-gen: %d guides, %d banners in %s (%lld ms, font %s)\n", guides, kBannerSlots,
                qPrintable(root), static_cast<long long>(clock.elapsed()), qPrintable(family));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Font lookup and painting need a QGuiApplication. Its arguments put the program name first,
    // so the folder is args[1].
    QGuiApplication app(argc, argv);
    // Any exception from run, whether about a font, a file, a date or a genre, becomes a one-line
    // message and exit code 1.
    try {
        return run(app.arguments());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kalu-site-gen: %s\n", e.what());
        return 1;
    }
}
