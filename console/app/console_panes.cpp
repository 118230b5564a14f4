/*
 * Builds the console's panes when the frame asks and passes the frame's requests on to whichever
 * panes exist. CreateClient and CreateOutlineBar make the widgets as children of the frame's
 * widget and keep raw pointers to them. Each pointer is cleared when its widget's destroyed signal
 * fires, so later calls check for null first; SetListHeight and ListHeight are the exceptions and
 * use the splitter directly. Node menus go to the frame with the pane's leading menu, and
 * activating a list item selects that node in the outline.
 */
#include "console/app/console_panes.h"

#include <QObject>

namespace kelm::console::ui {

namespace {

// Maps the splitter's integer mode to a SplitterMode. The two single-pane values map to their own
// modes, and any other value, kBoth included, gives BothPanes.
SplitterMode ModeOf(int m) {
  if (m == CReinSplitterWnd::kListPane) return SplitterMode::ListOnly;
  if (m == CReinSplitterWnd::kPropertyPane) return SplitterMode::PropertyOnly;
  return SplitterMode::BothPanes;
}

// The leading menus of each pane's context menu.
constexpr int kListMenu = 140;
constexpr int kOutlineMenu = 141;

}  // namespace

// The splitter is a child of the frame's widget, so Qt deletes it, and both panes with it. A
// stretch of 0 on the list and 1 on the property pane sends any extra height from a resize to the
// property pane, while the list keeps its own height.
QWidget* ConsolePanes::CreateClient(QWidget* frame) {
  // The list pane registers with the document before the property pane, the outline after both.
  splitter_ = new CReinSplitterWnd(frame);
  list_ = new CContentView(doc_, this, splitter_);
  property_ = new CPropertyView(doc_, this, splitter_);
  splitter_->addWidget(list_);
  splitter_->addWidget(property_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  // The list is the connection's context object, so the connection goes away when the list is
  // destroyed.
  QObject::connect(list_, &CContentView::nodeMenuRequested, list_, [this](CPea* node, QPoint global) {
    frame_.TrackNodeMenu(node, {kListMenu}, global, list_);
  });
  QObject::connect(list_, &CContentView::nodeActivated, list_, [this](CPea* node) { SelectInOutline(node); });
  // All three pointers are cleared together, because the panes are children of the splitter and
  // are destroyed with it.
  QObject::connect(splitter_, &QObject::destroyed, [this] {
    splitter_ = nullptr;
    list_ = nullptr;
    property_ = nullptr;
  });
  return splitter_;
}

controls::CSizeControlBar* ConsolePanes::CreateOutlineBar(QWidget* frame) {
  outlineBar_ = new COutLineBar(doc_, this, frame);
  COutLineView* view = outlineBar_->view();
  QObject::connect(view, &COutLineView::nodeMenuRequested, view, [this, view](CPea* node, QPoint global) {
    frame_.TrackNodeMenu(node, {kOutlineMenu}, global, view);
  });
  // Hiding goes through the frame's outline-bar command rather than hiding the widget here.
  QObject::connect(view, &COutLineView::hideRequested, view, [this] { frame_.OnCommand(kCmdOutlineBar); });
  QObject::connect(outlineBar_, &QObject::destroyed, [this] { outlineBar_ = nullptr; });
  return outlineBar_;
}

// Pane::Other gives null, and so does any value outside the enum.
QWidget* ConsolePanes::pane(Pane which) const {
  switch (which) {
    case Pane::Outline: return outline();
    case Pane::List: return list_;
    case Pane::Property: return property_;
    case Pane::Other: break;
  }
  return nullptr;
}

// Only the outline and the list are refreshed. Each is skipped if it has not been made yet or is
// already gone.
void ConsolePanes::NodeChanged(CPea* node) {
  if (COutLineView* o = outline()) o->RefreshItem(node);
  if (list_) list_->UpdateItem(node);
}

void ConsolePanes::LoadState(const plat::reg::Profile& profile) {
  if (COutLineView* o = outline()) o->LoadOutlineState(profile);
}

void ConsolePanes::SaveState(const plat::reg::Profile& profile) {
  if (COutLineView* o = outline()) o->SaveOutlineState(profile);
}

// The splitter must exist: CreateClient has to have run, and the splitter must not have been
// destroyed.
void ConsolePanes::SetListHeight(int h) { splitter_->setListHeight(h); }

// The list's current height counts only while both panes show and that height is above zero.
// Otherwise the splitter's last two-pane height is returned, so in list-only mode the value
// reported is the height from before the switch.
int ConsolePanes::ListHeight() const {
  return splitter_->mode() == CReinSplitterWnd::kBoth && splitter_->sizes().value(0) > 0 ? splitter_->sizes().value(0)
                                                                                         : splitter_->lastTwoPaneHeight();
}

// With no splitter, nothing changes and BothPanes is reported.
SplitterMode ConsolePanes::ShowOnlyPane(SplitterPane pane) {
  if (!splitter_) return SplitterMode::BothPanes;
  return ModeOf(splitter_->ShowOnlyPane(pane == SplitterPane::List ? CReinSplitterWnd::kListPane
                                                                   : CReinSplitterWnd::kPropertyPane));
}

SplitterMode ConsolePanes::ShowAllPanes() {
  return splitter_ ? ModeOf(splitter_->ShowAllPanes()) : SplitterMode::BothPanes;
}

void ConsolePanes::SelectInOutline(CPea* node) {
  if (COutLineView* o = outline()) o->SelectNode(node);
}

void ConsolePanes::EditLabel(CPea* node) {
  if (COutLineView* o = outline()) o->EditNodeLabel(node);
}

void ConsolePanes::PollStep() {
  if (COutLineView* o = outline()) o->PollStep();
}

}  // namespace kelm::console::ui
