#pragma once
// Printing results through Qt's print support: a file (pictures, PDF pages,
// HTML pages and text), an e-mail's preview page, or a page of an item's
// fields. The print dialog chooses the printer (or a PDF file); tests set a
// hook in its place that points the printer at a PDF file.
//
// Thread: the user-interface thread.
#include <functional>
#include <string>

class QPrinter;
class QWidget;

namespace j8 {

// Prints a file by its type; false with `error` set for a file that cannot
// be read or whose type cannot be printed here.
bool PrintFileTo(QPrinter& printer, const std::string& path, std::string& error);
// Prints an HTML page (remote pictures are never fetched).
bool PrintHtmlTo(QPrinter& printer, const std::string& html);

// The print dialog; true when the user chose to print. A hook set here runs
// in its place (null restores the dialog).
bool RunPrintDialog(QPrinter& printer, QWidget* parent);
void SetPrintDialogHook(std::function<bool(QPrinter&)> hook);

}  // namespace j8
