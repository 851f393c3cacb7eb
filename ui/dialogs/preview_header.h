#pragma once
// The preview header above the preview pane of the Files, Attachment, PIM
// and table tabs: a name label and a value label per column, placed in up to
// two label columns from "previewheader.ini" in the program folder (read
// only):
//   ["Tab" + id + "General"] "NumRowsInColumn" + c (0), "Column" + c +
//   "NameXPos" (10); ["Tab" + id + "Column" + c + "Row" + r] "FieldNum" (-1),
// c being 0 or 1. Name labels sit at the label column's x, value labels 5
// pixels right of the column's widest name; rows start at y = 4, each the
// name label's height + 2 below the one before. A row whose field is no
// column of the tab is left empty.
//
// Thread: the user-interface thread.
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

class QLabel;

namespace j8 {

// One column's labels as the layout sees them.
struct TPreviewHeaderColumn {
  int FieldId = 0;
  int NameWidth = 0;
  int Height = 0;
};

// Where one column's labels go.
struct TPreviewHeaderPlace {
  int Column = 0;  // index into the tab's columns
  int NameX = 0, ValueX = 0, Y = 0;
  bool operator==(const TPreviewHeaderPlace&) const = default;
};

// Reads an integer of the layout file: (section, key, default).
using TPreviewHeaderIni = std::function<int(const std::string& section, const std::string& key, int def)>;

// The places of the tab's labels.
std::vector<TPreviewHeaderPlace> LayoutPreviewHeader(int tab_id, const TPreviewHeaderIni& ini,
                                                     const std::vector<TPreviewHeaderColumn>& columns);
// The lowest bottom edge of the placed name labels; 0 when none is placed.
int PreviewHeaderHeight(const std::vector<TPreviewHeaderPlace>& places,
                        const std::vector<TPreviewHeaderColumn>& columns);
// The layout file's reader over AppDir + "/previewheader.ini" (a missing
// file answers the defaults).
TPreviewHeaderIni ReadPreviewHeaderIni(const std::string& file);

// The panel itself: the labels of one tab's columns, placed by the layout
// file; its height follows (hidden at 0).
class TPreviewHeaderPanel : public QWidget {
 public:
  // `names`: the column captions; `fields`: their field ids.
  TPreviewHeaderPanel(int tab_id, const std::vector<std::string>& names, const std::vector<int>& fields,
                      const TPreviewHeaderIni& ini, QWidget* parent = nullptr);
  // The value labels take the item's texts (by column); empty clears them.
  void Fill(const std::vector<std::string>& values);
  int HeaderHeight() const { return height_; }

 private:
  std::vector<QLabel*> names_, values_;
  int height_ = 0;
};

}  // namespace j8
