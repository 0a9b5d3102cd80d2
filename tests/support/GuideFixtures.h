#pragma once

// Documents written object by object, for shapes no writer produces: bad,
// slow and hostile guides among them. The large ones are made at test time.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QString>

namespace fixtures {

// The head of a current week's guide, as the stand-in draws it.
inline const QColor HeadBlue(0x1f, 0x5f, 0xb4);

// A4 pages as a writer draws them, with a head of the given colour (none when
// invalid) and a line of text, "title 番組表 N", on every second page far down
// so that finding it has to scroll.
inline QByteArray drawnGuide(int pages, QColor head, const QString &title)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(72);
        writer.setTitle(title);
        QPainter painter(&writer);
        for (int page = 0; page < pages; ++page) {
            if (page > 0)
                writer.newPage();
            if (head.isValid())
                painter.fillRect(QRect(0, 0, 500, 80), head);
            painter.setFont(QFont(QStringLiteral("Noto Sans CJK JP"), 20));
            painter.drawText(QPoint(20, 140 + 500 * (page % 2)), title + QStringLiteral(" 番組表 %1").arg(page + 1));
        }
    }
    return buffer.data();
}

// A PDF of the given objects; object 1 is the catalogue.
inline QByteArray handMade(const QList<QByteArray> &objects, const QByteArray &trailer = {})
{
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R " + trailer
           + ">>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

inline QByteArray stream(const QByteArray &content, const QByteArray &dictionary = {})
{
    return "<< /Length " + QByteArray::number(content.size()) + ' ' + dictionary + ">>\nstream\n" + content
           + "\nendstream";
}

// Two A4 pages: the first fills 20,000 small squares, over and over, which
// takes Poppler tens of seconds; the second is a red box drawn at once.
inline QByteArray slowFirstPage(int repeats = 300)
{
    QByteArray squares = "0 0 1 rg\n";
    for (int i = 0; i < 20000; ++i)
        squares += QByteArray::number(i * 7919 % 585) + ' ' + QByteArray::number(i * 104729 % 832) + " 9 9 re f\n";
    QByteArray page;
    for (int i = 0; i < repeats; ++i)
        page += "/F Do\n";
    return handMade({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>",
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
                     "/Resources << /XObject << /F 5 0 R >> >> >>",
                     stream(page), stream(squares, "/Type /XObject /Subtype /Form /BBox [0 0 595 842]"),
                     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 7 0 R >>",
                     stream("1 0 0 rg 20 700 200 100 re f")});
}

} // namespace fixtures
