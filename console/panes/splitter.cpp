/*
 * Holds the list above the property pane in a vertical splitter that can give the whole area to
 * either one. While both panes show, it remembers the list's height so that ShowAllPanes can bring
 * the two-pane layout back.
 */
#include "console/panes/splitter.h"

#include <algorithm>

namespace kelm::console::ui {

CReinSplitterWnd::CReinSplitterWnd(QWidget* parent) : QSplitter(Qt::Vertical, parent) {
  setChildrenCollapsible(false);
  connect(this, &QSplitter::splitterMoved, this, [this] { remember(); });
}

void CReinSplitterWnd::remember() {
  if (mode_ == kBoth && count() == 2 && widget(0)->isVisible() && widget(1)->isVisible()) {
    const int h = sizes().value(0);
    if (h > 0) lastHeight_ = h;
  }
}

void CReinSplitterWnd::setListHeight(int h) {
  if (count() < 2) return;
  // With a height of 200 and h of 300, total is 301 and the sizes become {300, 1}, so the second
  // pane keeps at least one pixel.
  const int total = std::max(height(), h + 1);
  setSizes({h, std::max(1, total - h)});
  lastHeight_ = h;
}

int CReinSplitterWnd::ShowOnlyPane(int pane) {
  const int previous = mode_;
  if (pane == mode_ || count() < 2) return previous;
  // The height is recorded here, before hiding, while both panes still show.
  remember();
  mode_ = pane;
  widget(0)->setVisible(pane == kListPane);
  widget(1)->setVisible(pane == kPropertyPane);
  return previous;
}

int CReinSplitterWnd::ShowAllPanes() {
  const int previous = mode_;
  if (mode_ == kBoth || count() < 2) return previous;
  mode_ = kBoth;
  widget(0)->setVisible(true);
  widget(1)->setVisible(true);
  if (lastHeight_ > 0) setListHeight(lastHeight_);
  return previous;
}
}  // namespace kelm::console::ui
