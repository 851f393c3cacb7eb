#pragma once
// The widget of a customisable strip: it holds the item controls, places
// them where the model says, and feeds the model the controls' mouse events
// (in panel coordinates) through an event filter. An event the model keeps
// (a border press, a drag) never reaches the control; the others do. A
// drag shows a snapshot of the item that follows the mouse.
//
// Thread: the user-interface thread.
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>

#include "ui/header/customize_panel.h"

namespace j8 {

class TCustomizePanelView : public QWidget {
 public:
  // `model` is not owned and must outlive the view; the view installs the
  // model's OnLayoutChanged.
  TCustomizePanelView(TCustomizePanel& model, QWidget* parent = nullptr);
  ~TCustomizePanelView() override;

  // Adds `control` (it becomes a child of the view) as a new item of the
  // control's current size; answers the item id.
  int AddItem(QWidget* control, bool movable = true);
  // Gives an item the model already has its control.
  void AttachControl(int id, QWidget* control);
  // The control of an item; nullptr when none.
  QWidget* Control(int id) const;
  TCustomizePanel& Model() { return model_; }
  // Places every control where the model says (also run on every change).
  void PlaceItems();
  // Called after every placement (the owners repaint their fillers).
  std::function<void()> OnPlaced;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int IdOf(QObject* control) const;
  void ApplyCursorAndCapture(QWidget* control);

  TCustomizePanel& model_;
  std::map<int, QPointer<QWidget>> controls_;
  QLabel* snapshot_ = nullptr;
};

}  // namespace j8
