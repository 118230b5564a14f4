#pragma once
// The base of every property page's presenter: the shown node (counted), the one-second refresh,
// the hints about the shown node, and the draw list of a painted page. The Qt page shows what its
// presenter holds and calls it for every action; the presenter tells its observers when the page
// must read it again.
#include <functional>

#include "console/core/pages/common/draw_list.h"
#include "console/core/pages/common/observers.h"
#include "message/pea.h"

namespace kelm::console {

class CDremmoralDoc;
class CVirtualFolder;

class PagePresenter {
 public:
  explicit PagePresenter(CDremmoralDoc& document) : document_(document) {}
  virtual ~PagePresenter() = default;
  PagePresenter(const PagePresenter&) = delete;
  PagePresenter& operator=(const PagePresenter&) = delete;

  CDremmoralDoc& document() const { return document_; }
  // The shown node as given (a short cut stays a short cut), and resolved to its folder.
  CPea* GetNode() const { return node_.get(); }
  CVirtualFolder* GetFolder() const;
  // Counts the new node, releases the previous one, then lets the page fill itself (OnShowNode).
  // Null hides the page.
  void ShowNode(CPea* node);
  // Whether the shown node is still in the document's tree; a page sends nothing for one that left.
  bool NodeInTree() const;

  // Every second while the page is shown.
  virtual void RefreshPage() {}
  // A hint about the shown node (259 its values, 260 a child arrived, 258 its children).
  virtual void OnUpdate(int hint, CPea* node) {
    (void)hint;
    (void)node;
  }
  // Whether the page also hears of values arriving in its node's sub-folders (hint 260 for a
  // grandchild, 258 and 259 for a sub-folder read again), as a page showing its sensors does.
  virtual bool FollowsGrandchildren() const { return false; }
  // The font or a colour of the display settings changed.
  virtual void OnDisplaySettingsChanged() {}
  // A painted page's drawing of its client area of the given size: a fresh list on every call, so
  // repainting never grows what a paint replays.
  DrawList Draw(int width, int height) {
    DrawList out;
    Paint(out, width, height);
    return out;
  }

  // The callback runs whenever the presenter's state changed and a page should show it again,
  // until the token is destroyed.
  ObserverToken Observe(std::function<void()> callback) { return observers_.Add(std::move(callback)); }

 protected:
  // Draws the client area into an empty list (Draw gives it).
  virtual void Paint(DrawList& out, int width, int height) {
    (void)out;
    (void)width;
    (void)height;
  }
  // After ShowNode changed the node (null when the page is hidden).
  virtual void OnShowNode() {}
  void Changed() { observers_.Notify(); }

 private:
  CDremmoralDoc& document_;
  ObserverSet observers_;
  PeaRef<CPea> node_;
};

}  // namespace kelm::console
