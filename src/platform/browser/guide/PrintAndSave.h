#pragma once

#include <memory>

class QPrinter;
class QString;
class QWidget;

namespace platform {

class GuideDocument;
class GuideWorkers;

// A guide on paper and on disk. Printing draws every page anew at the
// printer's resolution, not from what the screen holds; a copy is the bytes
// exactly as downloaded. The view offers both and does neither itself.

// Every page (or the printer's page range), each fitted to the printable
// area. Throws platform::Error.
void PrintGuide(GuideWorkers *workers, const std::shared_ptr<GuideDocument> &document, QPrinter &printer);
// Throws platform::Error.
void SaveGuide(const std::shared_ptr<GuideDocument> &document, const QString &path);
// The same, asking first through the standard dialogs; a failure is shown
// to the user. What is printed or saved is the document the dialog was
// opened for, whatever shows by the time it closes.
void PrintGuideWithDialog(QWidget *parent, GuideWorkers *workers, std::shared_ptr<GuideDocument> document);
void SaveGuideWithDialog(QWidget *parent, std::shared_ptr<GuideDocument> document);

} // namespace platform
