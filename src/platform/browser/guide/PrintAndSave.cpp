/*
 * Prints a guide and saves a copy of it, each also behind a dialog. Printing asks the workers to
 * draw each page on the spot, at a scale fitted to the printer's page, and paints the image.
 * Saving writes the document's downloaded bytes unchanged. The plain calls report failure by
 * throwing Error. The dialog versions catch it and show its message, and they do nothing without a
 * document or when the dialog is cancelled.
 */
#include "platform/browser/guide/PrintAndSave.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <algorithm>
#include <cmath>

#include "platform/Application.h"
#include "platform/Error.h"
#include "platform/browser/worker/GuideDocument.h"
#include "platform/browser/worker/GuideWorkers.h"

namespace platform {

void PrintGuide(GuideWorkers *workers, const std::shared_ptr<GuideDocument> &document, QPrinter &printer)
{
    if (!document)
        throw Error(QStringLiteral("印刷する番組表がありません"));
    int first = 1;
    int last = document->PageCount();
    // A fromPage of 0 means no range was chosen. With 12 pages, a range of 3 to 20 prints 3 to 12,
    // and a toPage below fromPage prints fromPage alone.
    if (printer.fromPage() > 0) {
        first = std::max(first, printer.fromPage());
        last = std::min(last, std::max(printer.toPage(), first));
    }
    QPainter painter;
    if (!painter.begin(&printer))
        throw Error(QStringLiteral("印刷を始められません"));
    // Printer pages count from 1, document pages from 0.
    for (int page = first - 1; page < last; ++page) {
        // After begin the first sheet is already open; each later page needs newPage.
        if (page != first - 1 && !printer.newPage())
            throw Error(QStringLiteral("印刷を続けられません"));
        const QRect paper = painter.viewport();
        const QSizeF points = document->PageSize(page);
        // Fitted to both sides of the printable area, keeping the page's proportions.
        double pixelsPerPoint = std::min(paper.width() / points.width(), paper.height() / points.height());
        QSize size = GuideDocument::PixelSize(points, pixelsPerPoint);
        // Printer resolution, within the pixel bound of one rendering.
        const double pixels = double(size.width()) * size.height();
        double drawn = pixelsPerPoint;
        // When the full-size image would pass MostPixels, the drawing scale shrinks by the square
        // root of the excess (four times too many pixels halves it). The factor 0.999 keeps
        // rounding from landing just over the limit, and the image is still stretched over the
        // full-size target.
        if (pixels > GuideDocument::MostPixels)
            drawn *= std::sqrt(GuideDocument::MostPixels / pixels) * 0.999;
        const QImage image =
            workers->RenderNow(document, page, drawn, QRect(QPoint(0, 0), GuideDocument::PixelSize(points, drawn)));
        // Centred across the paper and placed at its top.
        const QRect target(paper.topLeft() + QPoint((paper.width() - size.width()) / 2, 0), size);
        painter.drawImage(target, image);
    }
    if (!painter.end())
        throw Error(QStringLiteral("印刷を終えられません"));
}

void SaveGuide(const std::shared_ptr<GuideDocument> &document, const QString &path)
{
    if (!document)
        throw Error(QStringLiteral("保存する番組表がありません"));
    QFile file(path);
    // Truncate keeps an older, longer file from leaving its tail behind.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Error(QStringLiteral("保存できません: ") + path + QStringLiteral(" (") + file.errorString() + u')');
    const QByteArray &bytes = document->Bytes();
    // A short write or a failed flush counts as a failure, even after a successful open.
    if (file.write(bytes) != bytes.size() || !file.flush())
        throw Error(QStringLiteral("保存できません: ") + path + QStringLiteral(" (") + file.errorString() + u')');
    file.close();
}

void PrintGuideWithDialog(QWidget *parent, GuideWorkers *workers, std::shared_ptr<GuideDocument> document)
{
    if (!document)
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(document->FileName());
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("番組表の印刷"));
    // The dialog's page range is limited to the document's pages.
    dialog.setMinMax(1, document->PageCount());
    if (dialog.exec() != QDialog::Accepted)
        return;
    try {
        PrintGuide(workers, document, printer);
    } catch (const Error &error) {
        Application::ShowException(error.message());
    }
}

void SaveGuideWithDialog(QWidget *parent, std::shared_ptr<GuideDocument> document)
{
    if (!document)
        return;
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("番組表を保存"),
                                                      QDir::home().filePath(document->FileName()),
                                                      QStringLiteral("PDF 文書 (*.pdf);;すべてのファイル (*)"));
    if (path.isEmpty())
        return;
    try {
        SaveGuide(document, path);
    } catch (const Error &error) {
        Application::ShowException(error.message());
    }
}

} // namespace platform
