#pragma once
// TPreviewPane: the main window's preview pane. It turns the item the
// window settled on into what the file viewer shows: a file of the index by
// its path, an attachment by its file, an e-mail by its preview page (remote
// pictures only with [General] "AllowEmailImages"), a contact or an
// appointment by its item page, a note, journal entry or task by its page,
// a table row by its template, anything else cleared; the hits of the
// window's search are found by the engine in the shown text. Above the
// viewer the preview header shows the item's columns as the program
// folder's "previewheader.ini" places them (none for e-mails and contacts).
//
// Thread: the user-interface thread.
#include <QWidget>
#include <map>

#include "preview/browser_view.h"
#include "preview/file_viewer.h"
#include "ui/dialogs/preview_header.h"
#include "ui/main/preview_host.h"

namespace j8 {

class TPreviewPane : public QWidget, public IPreviewPane {
 public:
  explicit TPreviewPane(QWidget* parent);
  ~TPreviewPane() override;
  QWidget* Widget() override { return this; }
  void ShowItem(const TPreviewRequest& request) override;
  void GoToHit(bool forward) override { viewer_->GoToHit(forward); }
  void StopTimers() override {}
  IWebPageView* WebPage() override { return viewer_->ShownWebBrowser() ? &web_page_ : nullptr; }
  TFileViewer& Viewer() { return *viewer_; }
  // The header shown now (null: none).
  TPreviewHeaderPanel* Header() const;

 private:
  // An attachment's file: taken from its message (a temporary copy for
  // most clients, deleted when another item is shown) and shown as a file.
  void ShowAttachment(const TPreviewRequest& request, const std::string& name, bool autoplay);
  void DropAttachmentFile();
  // A table tab's row in its data file's template page.
  void ShowTableRow(const TPreviewRequest& request);
  // A PIM item's page: contacts and appointments through their pane page,
  // notes, journal entries and tasks through the page their database makes.
  void ShowPimItem(const TPreviewRequest& request, int kind);
  // Shows the header of `header_id` (a tab id, or on the combined database
  // the item's kind), filled with the item's values on the combined database.
  void ShowHeader(const TPreviewRequest& request, int header_id);

  TFileViewer* viewer_;
  TWebPageView web_page_{[this] { return static_cast<QWebEngineView*>(viewer_->ShownWebBrowser()); }};
  std::map<int, TPreviewHeaderPanel*> headers_;  // children of this pane
  int header_id_ = -1;
  int32_t db_id_ = -1;
  std::string attachment_file_;
  bool attachment_temporary_ = false;
  int32_t attachment_item_ = -1, attachment_db_ = -1;
};

// The hits of the window's search, as it stands when this is called, in a
// text shown for an item of database `db_id` (terms of every field, or of a
// content field, searched as body text). The finder may run on any thread.
THitFinder EngineHitFinder(int32_t db_id);

// Registers the viewer's answers (present, with the formats the extraction
// reads) for the scanners and the pane.
void InstallDocumentViewer();
std::string ViewerVersionText();
std::vector<std::string> ViewerFormats();

}  // namespace j8
