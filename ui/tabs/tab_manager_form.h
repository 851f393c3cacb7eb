#pragma once
// The "Manage Tabs" dialog: a list of the window's tabs with a tick for each
// shown one (built-in tabs in grey), "Add New" to make a table tab from a
// ".table" file, and "Delete Selected" for table tabs. The import runs under
// the small "Scanning Table..." form, started from a timer once the form is
// painted. Both are TModalForms shown through ShowModalOrDefault.
//
// The rules (which tabs are listed, what a tick does, when Delete is
// enabled) are the model's (tab_manager_model.h); this file shows them.
//
// Thread: the user-interface thread.
#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "services/message_wrappers.h"
#include "ui/tabs/tab_manager_model.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimer;

namespace j8 {

// What the dialog needs of its window.
class ITabManagerHost {
 public:
  virtual ~ITabManagerHost() = default;
  virtual TTabModel& Tabs() = 0;
  // The header's tab strip (null: no strip, nothing can be shown or hidden).
  virtual TCustomizePanel* TabStrip() = 0;
  virtual bool IsTabUnavailable(int32_t tabId) = 0;
  // A tick changed a tab: the window leaves the current tab or lays out its
  // panels, and keeps the choice.
  virtual void TabTicked(int32_t tabId, const TTabTickResult& result) = 0;
  // Imports the ".table" file as a new tab: its id, or -1 when the file
  // could not be read.
  virtual int32_t AddTableTab(const std::string& fileName) = 0;
  // Removes a table tab; false when it is none.
  virtual bool DeleteTab(int32_t tabId) = 0;
  // Asks for a ".table" file ("" when the user cancels).
  virtual std::string PickTableFile(QWidget* parent) = 0;
  // The language text of a key ("" when none).
  virtual std::string Text(const std::string& key) = 0;
};

class TTabManager : public TModalForm {
 public:
  explicit TTabManager(ITabManagerHost& host, QWidget* parent = nullptr);
  ~TTabManager() override;
  TWindowHandle Handle() override;
  int ShowModal() override;

  QDialog& Dialog() { return *dialog_; }
  QListWidget& List() { return *list_; }
  QPushButton& AddButton() { return *add_; }
  QPushButton& DeleteButton() { return *delete_; }
  // The tab id an item stands for (its data is the id + 1; -1 for none).
  static int32_t ItemTabId(const QListWidgetItem* item);
  // "Add New" and "Delete Selected" as the buttons run them.
  void AddNew();
  void DeleteSelected();

 private:
  void Fill();
  void AddItem(const TTabManagerItem& item);
  void ItemChanged(QListWidgetItem* item);
  void UpdateDeleteButton();
  std::vector<TTabManagerItem> Items() const;

  ITabManagerHost& host_;
  std::unique_ptr<QDialog> dialog_;
  QListWidget* list_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* delete_ = nullptr;
  bool filling_ = false;
};

// "Scanning Table...": shows "Please wait while your table file is being
// scanned...", runs `scan` 20 ms after it is shown (with the wait cursor)
// and closes with mrOk.
class TScanTableForm : public TModalForm {
 public:
  TScanTableForm(std::function<void()> scan, QWidget* parent = nullptr);
  ~TScanTableForm() override;
  TWindowHandle Handle() override;
  int ShowModal() override;
  QDialog& Dialog() { return *dialog_; }

 private:
  std::unique_ptr<QDialog> dialog_;
  std::function<void()> scan_;
};

}  // namespace j8
