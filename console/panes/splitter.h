#pragma once
// The splitter that holds the list pane above the property pane.
#include <QSplitter>

namespace kelm::console::ui {

class CReinSplitterWnd : public QSplitter {
  Q_OBJECT

 public:
  enum Mode { kBoth = -1, kListPane = 0, kPropertyPane = 1 };
  explicit CReinSplitterWnd(QWidget* parent = nullptr);
  // Give the whole area to one pane, or back to both; the previous mode.
  int ShowOnlyPane(int pane);
  int ShowAllPanes();
  int mode() const { return mode_; }
  // The list pane's height while both panes last showed.
  int lastTwoPaneHeight() const { return lastHeight_; }
  void setListHeight(int h);

 private:
  void remember();
  int mode_ = kBoth;
  int lastHeight_ = 0;
};

}  // namespace kelm::console::ui
