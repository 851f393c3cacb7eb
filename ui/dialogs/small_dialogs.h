#pragma once
// Two small forms of the main window: the notice shown when the window is
// closed but the program keeps running in the tray, and the explanation of
// attachment indexing shown from the Attachments tab's progress display.
//
// Thread: the user-interface thread.
#include <memory>

#include "services/message_wrappers.h"

class QCheckBox;
class QDialog;

namespace j8 {

// The product name as caption, a picture, two lines of explanation, "Do not
// show this message again" and OK. OK writes [General] "ShowMinimizeAlert"
// as the opposite of the check box.
class TAlertMinForm : public TModalForm {
 public:
  TAlertMinForm();
  ~TAlertMinForm() override;
  TWindowHandle Handle() override;
  int ShowModal() override;
  void OKButtonClick();
  QDialog& Dialog();
  QCheckBox& NoShowAgainCheck();

 private:
  std::unique_ptr<QDialog> dialog_;
  QCheckBox* no_show_ = nullptr;
};

// "Attachments Indexing": "Edit Email Indexing Options" answers mrOk,
// "Specify File Extensions for Content Indexing" mrYes, "Return to
// Attachments" mrCancel.
class TAttachmentsIndexingDialog : public TModalForm {
 public:
  TAttachmentsIndexingDialog();
  ~TAttachmentsIndexingDialog() override;
  TWindowHandle Handle() override;
  int ShowModal() override;
  QDialog& Dialog();

 private:
  std::unique_ptr<QDialog> dialog_;
};

// The attachment explanation and what its answer opens: the options
// dialog's Email page, or the extension list.
void ShowAttachmentsIndexingDialog(int window_index);

}  // namespace j8
