#pragma once
// "Privacy Warning!": shown when the server mode is switched on, telling
// that the index is served and how to switch it off; its check box stops it
// for later ([General] "ShowServerWarning").
//
// Thread: the main thread.
#include <memory>

#include "services/message_wrappers.h"

class QDialog;
class QCheckBox;

namespace j8 {

class TServerWarningForm : public TModalForm {
 public:
  TServerWarningForm();
  ~TServerWarningForm() override;
  TWindowHandle Handle() override;
  int ShowModal() override;
  // "OK": [General] "ShowServerWarning" := the box not ticked; closes.
  void OkayButtonClick();
  QDialog& Dialog() { return *dialog_; }
  QCheckBox& DontShowAgainCheck() { return *dont_show_; }

 private:
  std::unique_ptr<QDialog> dialog_;
  QCheckBox* dont_show_ = nullptr;
};

// When [General] "ShowServerWarning" (default on) is set, shows the warning
// (always, also in server mode) and frees it.
void ShowServerWarning();

}  // namespace j8
