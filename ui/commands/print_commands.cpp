/*
 * Prints a file or an HTML page on a QPrinter that the caller has prepared, normally through
 * RunPrintDialog, which must come first because it sets the printer up. PrintFileTo chooses by the
 * detected MIME type: PDF pages and pictures are drawn as images through a painter, while HTML and
 * text are laid out by QTextDocument. Failures come back as false with a text for the user.
 */
#include "ui/commands/print_commands.h"

#include <poppler-qt6.h>

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>
#include <memory>

namespace j8 {
namespace {

// A static inside a function, so the hook exists at its first use, whichever of the two callers
// comes first.
std::function<bool(QPrinter&)>& DialogHook() {
  static std::function<bool(QPrinter&)> hook;
  return hook;
}

// Draws an image scaled to fit the page, keeping its proportions.
void DrawFitted(QPainter& painter, QPrinter& printer, const QImage& image) {
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  // Small images are enlarged as well: a 1000 x 1000 picture on a 2000 x 3000 page becomes 2000 x
  // 2000, set in the top left corner.
  const QSize size = image.size().scaled(page.size(), Qt::KeepAspectRatio);
  painter.drawImage(QRect(QPoint(0, 0), size), image);
}

bool PrintPdf(QPrinter& printer, const QString& path, std::string& error) {
  std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(path);
  if (!doc || doc->isLocked()) {
    error = "the PDF document cannot be opened";
    return false;
  }
  QPainter painter;
  if (!painter.begin(&printer)) {
    error = "the printer cannot be started";
    return false;
  }
  // Caps the bitmap size: rendering at 1200 dpi would take 16 times the pixels of 300 dpi.
  const int dpi = std::min(printer.resolution(), 300);
  for (int i = 0; i < doc->numPages(); ++i) {
    std::unique_ptr<Poppler::Page> page = doc->page(i);
    if (!page) continue;
    // The painter's begin has already opened the first sheet, so a new one is asked for from the
    // second page on.
    if (i > 0) printer.newPage();
    DrawFitted(painter, printer, page->renderToImage(dpi, dpi));
  }
  return painter.end();
}

}  // namespace

bool PrintHtmlTo(QPrinter& printer, const std::string& html) {
  // A plain document: no scripts, and resources it names are not loaded.
  QTextDocument doc;
  doc.setHtml(QString::fromStdString(html));
  doc.print(&printer);
  return true;
}

bool PrintFileTo(QPrinter& printer, const std::string& path, std::string& error) {
  const QString file = QString::fromStdString(path);
  QFileInfo info(file);
  if (!info.isFile() || !info.isReadable()) {
    error = path + ": the file cannot be read";
    return false;
  }
  const QString mime = QMimeDatabase().mimeTypeForFile(info).name();
  if (mime == "application/pdf") return PrintPdf(printer, file, error);
  if (mime.startsWith("image/")) {
    QImageReader reader(file);
    // Applies the orientation stored in the picture, so a photo taken sideways prints upright.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull()) {
      error = path + ": the picture cannot be read";
      return false;
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
      error = "the printer cannot be started";
      return false;
    }
    DrawFitted(painter, printer, image);
    return painter.end();
  }
  const bool html = mime == "text/html" || mime == "application/xhtml+xml";
  // The last test admits types outside text/ that derive from plain text in the MIME database.
  if (!html && !mime.startsWith("text/") && !QMimeDatabase().mimeTypeForName(mime).inherits("text/plain")) {
    error = path + ": files of this type (" + mime.toStdString() +
            ") are printed from their own program (open the file and print there)";
    return false;
  }
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) {
    error = path + ": " + f.errorString().toStdString();
    return false;
  }
  // Reads at most 64 MiB (64 * 1048576 bytes), which bounds the memory the layout starts from.
  const QByteArray bytes = f.read(64 << 20);
  QTextDocument doc;
  if (html)
    doc.setHtml(QString::fromUtf8(bytes));
  else
    doc.setPlainText(QString::fromUtf8(bytes));
  doc.print(&printer);
  return true;
}

bool RunPrintDialog(QPrinter& printer, QWidget* parent) {
  if (DialogHook()) return DialogHook()(printer);
  QPrintDialog dialog(&printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

void SetPrintDialogHook(std::function<bool(QPrinter&)> hook) { DialogHook() = std::move(hook); }

}  // namespace j8
