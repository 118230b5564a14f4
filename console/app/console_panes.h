#pragma once
// The console's panes, made for the main frame and wired to it: the outline in its bar, the list
// pane above the property pane in the splitter. They ask the frame for the cache, colours and font;
// their menus and the list's double click reach the frame and the outline through their signals.
#include "console/core/document.h"
#include "console/frame/frame_panes.h"
#include "console/frame/main_frame.h"
#include "console/panes/content_view.h"
#include "console/panes/outline_view.h"
#include "console/panes/pane_host.h"
#include "console/panes/property_view.h"
#include "console/panes/splitter.h"

namespace kelm::console::ui {

class ConsolePanes : public FramePanes, public PaneHost {
 public:
  // The panes outlive the frame's widgets, which hold them as their host.
  ConsolePanes(CDremmoralDoc& doc, CMainFrame& frame) : doc_(doc), frame_(frame) {}

  COutLineView* outline() const { return outlineBar_ ? outlineBar_->view() : nullptr; }
  COutLineBar* outlineBar() const { return outlineBar_; }
  CContentView* list() const { return list_; }
  CPropertyView* property() const { return property_; }
  CReinSplitterWnd* splitter() const { return splitter_; }

  // FramePanes
  QWidget* CreateClient(QWidget* frame) override;
  controls::CSizeControlBar* CreateOutlineBar(QWidget* frame) override;
  QWidget* pane(Pane which) const override;
  void NodeChanged(CPea* node) override;
  void LoadState(const plat::reg::Profile& profile) override;
  void SaveState(const plat::reg::Profile& profile) override;
  void SetListHeight(int h) override;
  int ListHeight() const override;
  SplitterMode ShowOnlyPane(SplitterPane pane) override;
  SplitterMode ShowAllPanes() override;
  void SelectInOutline(CPea* node) override;
  void EditLabel(CPea* node) override;
  void PollStep() override;

  // PaneHost
  NodeCache& cache() override { return frame_.cache(); }
  QColor BackgroundColour() const override { return frame_.BackgroundColour(); }
  QColor TextColour() const override { return frame_.TextColour(); }
  QFont PaneFont() const override { return frame_.PaneFont(); }

 private:
  CDremmoralDoc& doc_;
  CMainFrame& frame_;
  CReinSplitterWnd* splitter_ = nullptr;
  CContentView* list_ = nullptr;
  CPropertyView* property_ = nullptr;
  COutLineBar* outlineBar_ = nullptr;
};

}  // namespace kelm::console::ui
