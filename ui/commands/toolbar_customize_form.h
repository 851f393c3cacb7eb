#pragma once
// The Customize dialog of the Actions Toolbar (View > Toolbars >
// Customize...): for each kind's template, the buttons it shows in order with
// its group lines, and the kind's other commands that can be added. Changes
// are made on a copy and given back only by OK; Reset puts every template
// back to its defined buttons.
//
// Thread: the user-interface thread.
#include <QDialog>
#include <functional>
#include <string>

#include "ui/commands/toolbar_layout.h"

class QComboBox;
class QListWidget;
class QPushButton;

namespace j8 {

class TToolbarCustomizeForm : public QDialog {
 public:
  // `caption` names a command in the lists; `current` is the template
  // selected first.
  TToolbarCustomizeForm(QWidget* parent, const TToolbarLayouts& layouts, const std::string& current,
                        std::function<QString(const std::string&)> caption);

  // The layouts as edited (what OK gives back).
  const TToolbarLayouts& Layouts() const { return layouts_; }

  // The controls, for tests.
  QComboBox* TemplateBox() const { return template_box_; }
  QListWidget* CommandList() const { return commands_; }
  QListWidget* ButtonList() const { return buttons_; }
  QPushButton* Button(const QString& name) const;

 private:
  void Fill();
  void Commit();
  void AddSelected();
  void RemoveSelected();
  void AddGroupLine();
  void Move(int by);
  std::string Current() const;

  TToolbarLayouts layouts_;
  std::function<QString(const std::string&)> caption_;
  QComboBox* template_box_ = nullptr;
  QListWidget* commands_ = nullptr;
  QListWidget* buttons_ = nullptr;
};

}  // namespace j8
