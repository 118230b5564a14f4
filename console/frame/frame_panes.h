#pragma once
// The panes as the frame holds them. They are made and wired outside the frame; the frame asks
// them here for what its commands, keys, poll and saved state need.
#include "console/core/document.h"
#include "console/core/ui_services.h"
#include "console/core/windows/frame_rules.h"
#include "platform/registry/profile.h"

class QWidget;

namespace kelm::controls {
class CSizeControlBar;
}

namespace kelm::console::ui {

// The page's scroll keys (32847 to 32852), which the property pane carries out.

class FramePanes {
 public:
  virtual ~FramePanes() = default;
  // The client area (the list pane above the property pane), made with the frame as its parent.
  virtual QWidget* CreateClient(QWidget* frame) = 0;
  // The outline's bar, made with the frame as its parent.
  virtual controls::CSizeControlBar* CreateOutlineBar(QWidget* frame) = 0;
  // A pane's widget, for its keys and the focus; null for Pane::Other.
  virtual QWidget* pane(Pane which) const = 0;

  // A node's cached label or image changed: its items show it again.
  virtual void NodeChanged(CPea* node) = 0;
  virtual void LoadState(const plat::reg::Profile& profile) = 0;
  virtual void SaveState(const plat::reg::Profile& profile) = 0;
  // The list pane's height: set, and the one to keep (the last one while both panes showed).
  virtual void SetListHeight(int h) = 0;
  virtual int ListHeight() const = 0;
  virtual SplitterMode ShowOnlyPane(SplitterPane pane) = 0;
  virtual SplitterMode ShowAllPanes() = 0;
  virtual void SelectInOutline(CPea* node) = 0;
  virtual void EditLabel(CPea* node) = 0;
  // Auto Demo's step, before the page refreshes.
  virtual void PollStep() = 0;
};

}  // namespace kelm::console::ui
