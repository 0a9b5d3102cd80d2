#include "platform/browser/text/TextMatch.h"

#include <algorithm>
#include <limits>

namespace platform {

namespace {

constexpr char16_t HardGap = u' ';
constexpr char16_t SoftGap = u'\n';
constexpr char16_t RunBorder = u'\0';

bool isBreak(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == 0x000B || c == 0x000C || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

bool isGap(char16_t c)
{
    return QChar::isSpace(c);
}

// Characters that belong to the one before them: combining marks, and the
// voiced sound marks that NFKC turns into combining ones (half-width ﾞ ﾟ, and
// the spacing ゛ ゜ of older text), so that "ﾍﾟ" and "ヘ゜" fold to ぺ whole.
bool extendsCluster(char32_t c)
{
    return c == 0xFF9E || c == 0xFF9F || c == 0x309B || c == 0x309C || QChar::isMark(c);
}

// Letters and digits of the scripts that put blanks between words. Their
// full-width forms wrap anywhere, as kana do, so they do not count.
bool isWordLetter(char32_t c)
{
    if (c < 0x80)
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (c >= 0xFF00 && c <= 0xFFEF)
        return false;
    const QChar::Script script = QChar::script(c);
    return (script == QChar::Script_Latin || script == QChar::Script_Greek || script == QChar::Script_Cyrillic)
        && QChar::isLetterOrNumber(c);
}

char16_t hiragana(char16_t c)
{
    // ァ..ヶ and the iteration marks ヽ ヾ sit 0x60 above their hiragana.
    if ((c >= 0x30A1 && c <= 0x30F6) || c == 0x30FD || c == 0x30FE)
        return char16_t(c - 0x60);
    return c;
}

char32_t codePointAt(QStringView s, qsizetype i, qsizetype *length)
{
    const QChar c = s[i];
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
        *length = 2;
        return QChar::surrogateToUcs4(c, s[i + 1]);
    }
    *length = 1;
    return c.unicode();
}

// Walks a text cluster by cluster and gap by gap: `unit(c, begin, end)` for
// each folded unit of the source characters [begin, end), `gap(begin, end,
// hard)` for each run of white space between two clusters. White space at
// either end is left out.
template<typename Unit, typename Gap> void fold(QStringView s, Unit unit, Gap gap)
{
    const qsizetype n = s.size();
    qsizetype i = 0;
    bool any = false;
    char32_t lastBase = 0;
    QString scratch;
    while (i < n) {
        if (isGap(s[i].unicode())) {
            qsizetype j = i;
            bool blank = false;
            while (j < n && isGap(s[j].unicode())) {
                blank = blank || !isBreak(s[j].unicode());
                ++j;
            }
            if (any && j < n) {
                qsizetype length = 0;
                const char32_t next = codePointAt(s, j, &length);
                // A break between two words of a Latin script stood for a
                // blank; anywhere else it is only where the line was full.
                gap(i, j, blank || (isWordLetter(lastBase) && isWordLetter(next)));
            }
            i = j;
            continue;
        }

        qsizetype length = 0;
        const char32_t base = codePointAt(s, i, &length);
        qsizetype j = i + length;
        while (j < n) {
            qsizetype next = 0;
            if (!extendsCluster(codePointAt(s, j, &next)))
                break;
            j += next;
        }
        lastBase = base;
        any = true;

        if (j - i == 1) {
            const char16_t c = s[i].unicode();
            if (c < 0x80) {
                unit(char16_t(c >= u'A' && c <= u'Z' ? c + 0x20 : c), i, j);
                i = j;
                continue;
            }
            if (!QChar::isSurrogate(c) && QChar::decompositionTag(c) == QChar::NoDecomposition) {
                unit(hiragana(char16_t(QChar::toCaseFolded(c))), i, j);
                i = j;
                continue;
            }
        }

        scratch = s.mid(i, j - i).toString();
        for (qsizetype k = 1; k < scratch.size(); ++k) {
            if (scratch[k] == QChar(0x309B))
                scratch[k] = QChar(0x3099);
            else if (scratch[k] == QChar(0x309C))
                scratch[k] = QChar(0x309A);
        }
        QString folded = scratch.normalized(QString::NormalizationForm_KC);
        // NFKC writes a lone spacing mark (¨, ゛) as a blank and a combining
        // mark: that blank is no gap, so such a cluster stays as written.
        if (std::any_of(folded.cbegin(), folded.cend(), [](QChar c) { return c.isSpace(); }))
            folded = scratch;
        folded = folded.toCaseFolded();
        for (const QChar c : std::as_const(folded))
            unit(hiragana(c.unicode()), i, j);
        i = j;
    }
}

qint32 offset(qsizetype i)
{
    return static_cast<qint32>(std::min<qsizetype>(i, std::numeric_limits<qint32>::max()));
}

} // namespace

FoldedText::FoldedText(QStringView run)
{
    Append(run);
}

FoldedText::FoldedText(const QStringList &runs)
{
    qsizetype total = 0;
    for (const QString &run : runs)
        total += run.size() + 1;
    m_units.reserve(total);
    m_begin.reserve(static_cast<std::size_t>(total));
    m_end.reserve(static_cast<std::size_t>(total));
    m_runStart.reserve(static_cast<std::size_t>(runs.size()));
    for (const QString &run : runs)
        Append(run);
}

void FoldedText::Append(QStringView run)
{
    const auto push = [this](char16_t c, qsizetype begin, qsizetype end) {
        m_units.append(QChar(c));
        m_begin.push_back(offset(begin));
        m_end.push_back(offset(end));
    };
    if (!m_runStart.empty())
        push(RunBorder, 0, 0);
    m_runStart.push_back(m_units.size());
    fold(run, push, [&push](qsizetype begin, qsizetype end, bool hard) { push(hard ? HardGap : SoftGap, begin, end); });
}

TextQuery::TextQuery(QStringView typed)
{
    fold(
        typed,
        [this](char16_t c, qsizetype, qsizetype) {
            if (c != RunBorder)
                m_units.append(QChar(c));
        },
        [this](qsizetype, qsizetype, bool) {
            if (!m_units.isEmpty() && !m_units.endsWith(QChar(HardGap)))
                m_units.append(QChar(HardGap));
        });
    // A gap before a dropped U+0000 at the end.
    if (m_units.endsWith(QChar(HardGap)))
        m_units.chop(1);
}

QList<TextRange> FindAll(const FoldedText &text, const TextQuery &query)
{
    QList<TextRange> found;
    const QString &q = query.Units();
    if (q.isEmpty() || text.m_units.isEmpty())
        return found;
    const QStringView units(text.m_units);
    const QChar *u = units.data();
    const QChar *p = q.constData();
    const qsizetype n = units.size();
    const qsizetype m = q.size();
    qsizetype from = 0;
    while (from < n) {
        const qsizetype start = units.indexOf(p[0], from);
        if (start < 0)
            break;
        qsizetype i = start;
        qsizetype j = 0;
        while (j < m && i < n) {
            const char16_t want = p[j].unicode();
            const char16_t have = u[i].unicode();
            if (want == HardGap) {
                if (have != HardGap && have != SoftGap)
                    break;
                ++i;
                ++j;
            } else if (have == want) {
                ++i;
                ++j;
            } else if (have == SoftGap) {
                ++i;
            } else {
                break;
            }
        }
        if (j < m) {
            from = start + 1;
            continue;
        }
        const auto run =
            std::upper_bound(text.m_runStart.begin(), text.m_runStart.end(), start) - text.m_runStart.begin() - 1;
        found.append({run, text.m_begin[static_cast<std::size_t>(start)], text.m_end[static_cast<std::size_t>(i - 1)]});
        from = i;
    }
    return found;
}

} // namespace platform
