#pragma once
// What the outline and the list pane share: their drag and drop and accessible name.
#include <QAbstractItemView>
#include <QString>
#include <functional>
#include <unordered_set>
#include <vector>

#include "console/core/document.h"

namespace kelm::console::ui {

// The outline and the list pane drag nodes to and from each other, and name themselves to
// assistive technology.
void SetUpNodeView(QAbstractItemView* view, const QString& name);

// A view's nodes have their values asked for once, as they first show (their label built with the
// queries it needs), so that a folder of many children does not ask for all of them at once.
class AskOnShow {
 public:
  // `shown` gives the nodes in view; `stillShown` whether a node still has its item.
  AskOnShow(QObject* view, CDremmoralDoc& doc, std::function<std::vector<CPea*>()> shown,
            std::function<bool(CPea*)> stillShown);
  // Asks on the next pass of the event loop (items came, scrolled or opened).
  void Later();
  // A node whose values are already known is not asked for.
  void Known(const CPea* node) { asked_.insert(node); }
  void Forget(const CPea* node) { asked_.erase(node); }
  void Clear() { asked_.clear(); }

 private:
  void Ask();

  QObject* view_;
  CDremmoralDoc& doc_;
  std::function<std::vector<CPea*>()> shown_;
  std::function<bool(CPea*)> stillShown_;
  std::unordered_set<const CPea*> asked_;
  bool pending_ = false;
};

}  // namespace kelm::console::ui
