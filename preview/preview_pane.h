#pragma once
// TPreviewPane: the main window's preview pane. It turns the item the
// window settled on into what the file viewer shows: a file of the index by
// its path, an attachment by its file, an e-mail by its preview page (remote pictures only with
// [General] "AllowEmailImages"), anything else cleared; the hits of the
// window's search are found by the engine in the shown text.
//
// Thread: the user-interface thread.
#include <QWidget>

#include "preview/file_viewer.h"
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
  TFileViewer& Viewer() { return *viewer_; }

 private:
  // An attachment's file: taken from its message (a temporary copy for
  // most clients, deleted when another item is shown) and shown as a file.
  void ShowAttachment(const TPreviewRequest& request, const std::string& name, bool autoplay);
  void DropAttachmentFile();
  // A table tab's row in its data file's template page.
  void ShowTableRow(const TPreviewRequest& request);

  TFileViewer* viewer_;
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
