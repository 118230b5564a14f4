// The document: its lifetime, its views and the current node, and the message boxes it queues.
#include "console/core/document.h"

#include <algorithm>

#include "agent/crypto/logon_token.h"
#include "console/core/strings.h"
#include "message/agent_channel.h"
#include "platform/base/format.h"

namespace kelm::console {

// ---- construction and lifetime ----

CDremmoralDoc::CDremmoralDoc(UiServices& ui, plat::EventLoop& loop, const plat::Clock& clock,
                             DocumentOptions options)
    : ui_(ui),
      loop_(loop),
      clock_(clock),
      options_(std::move(options)),
      profile_(options_.registryKey, options_.appName) {
  link_.SetLink(CPeaLink::kTargetKey, this);
  link_.AddRef();  // the document owns its link; nodes count it on top
  // The root's name comes from the profile (default "MyConsole"), and Save writes it back.
  root_ = new CRootFolder(profile_.getString("MessageServer", "MyConsole", "MyConsole"));
  // The document's own reference to the root is released in the destructor.
  root_->AddRef();
  root_->Attach(nullptr, &link_, nullptr);
  RegisterCommands();
  runOnStartup_ = IsRunOnStartup();
  LoadDisplay();
}

CDremmoralDoc::~CDremmoralDoc() {
  // Close saves first; after that, closed_ makes later Save and Close calls do nothing.
  Close();
  // What still holds nodes goes while the document can still be told of them leaving.
  deferred_.clear();
  reloadTimers_.clear();
  flushTimer_ = plat::Timer();
  pendingCommands_.clear();
  onCurrentChanged = nullptr;
  commandNode_.reset();
  for (auto& s : selections_) s.reset();
  newArrayDisks_.clear();
  if (root_) {
    root_->RemoveChild(nullptr);
    root_->Release();
    root_ = nullptr;
  }
}

// The font and colour hints go out only for settings that do not follow the system.
void CDremmoralDoc::OnInitialUpdate() {
  AddLocalAgent();
  UpdateAllViews(kHintInitialUpdate, nullptr);
  if (!display_.sysFont) UpdateAllViews(kHintFont, nullptr);
  if (!display_.sysBkColor) UpdateAllViews(kHintBackground, nullptr);
  if (!display_.sysTxtColor) UpdateAllViews(kHintTextColour, nullptr);
}

void CDremmoralDoc::Save() {
  if (closed_) return;
  SaveProfiles();
  SaveDisplay();
  // An empty root name is not written, so the saved name stays as it was.
  if (root_ && !root_->name().empty()) (void)profile_.writeString("MessageServer", "MyConsole", root_->name());
}

void CDremmoralDoc::Close() {
  if (closed_) return;
  // Save comes before closed_ is set, because Save returns early once closed_ is true.
  Save();
  closed_ = true;
  // Boxes and commands still waiting are for a console that is going.
  pendingMessages_.clear();
  pendingCommands_.clear();
  eventWaiting_ = false;
  eventsFolded_ = 0;
  RemoveConnection(nullptr);
}

ChannelFactory CDremmoralDoc::channelFactory() const {
  if (options_.channelFactory) return options_.channelFactory;
  // The channel's own failure text is shown first, then the connection's.
  CDremmoralDoc* self = const_cast<CDremmoralDoc*>(this);
  return AgentChannelFactory([self](const std::string& text) {
    self->ShowMessage(MessageBoxRequest{0, text, "", MsgButtons::Ok, MsgIcon::None, false});
  });
}

void CDremmoralDoc::Defer(std::function<void()> fn) {
  // Timers that report not started are dropped before a new one is added, so the list does not
  // grow with every call.
  deferred_.erase(std::remove_if(deferred_.begin(), deferred_.end(), [](const plat::Timer& t) { return !t.started(); }),
                  deferred_.end());
  auto holder = std::make_shared<std::function<void()>>(std::move(fn));
  deferred_.push_back(plat::Timer());
  plat::Timer* slot = &deferred_.back();
  *slot = loop_.singleShot(std::chrono::milliseconds(0), [holder] { (*holder)(); });
}

// ---- views and the current node ----

void CDremmoralDoc::AddView(DocumentView* view) {
  // Null views and views already listed are ignored.
  if (view && std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void CDremmoralDoc::RemoveView(DocumentView* view) {
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
}

void CDremmoralDoc::UpdateAllViews(int hint, CPea* node) {
  PeaRef<CPea> keep(node);
  marks_.OnHint(hint, node, root_);
  // The loop walks a copy, so a view may add or remove views during OnUpdate, and each view is
  // checked against the live list first, so a view removed meanwhile is not called.
  const std::vector<DocumentView*> views = views_;
  for (DocumentView* v : views) {
    if (std::find(views_.begin(), views_.end(), v) != views_.end()) v->OnUpdate(hint, node);
  }
}

CPea* CDremmoralDoc::GetCurrentNode() const {
  // A command node, when set, overrides the active view's selection.
  if (commandNode_) return commandNode_.get();
  return viewSelection(activeView_);
}

void CDremmoralDoc::SetCommandNode(CPea* node) {
  commandNode_ = PeaRef<CPea>(node);
  UpdateUserText();
  if (onCurrentChanged) onCurrentChanged();
}

void CDremmoralDoc::SetViewSelection(ViewRole view, CPea* node) {
  PeaRef<CPea>& slot = selections_[static_cast<std::size_t>(view)];
  if (slot.get() == node) return;
  slot = PeaRef<CPea>(node);
  // Listeners are told only when the active view's selection changes and no command node overrides
  // it.
  if (view != activeView_ || commandNode_) return;
  UpdateUserText();
  if (onCurrentChanged) onCurrentChanged();
}

void CDremmoralDoc::SetActiveView(ViewRole view) {
  if (view == activeView_) return;
  activeView_ = view;
  if (commandNode_) return;
  UpdateUserText();
  if (onCurrentChanged) onCurrentChanged();
}

// A null node, or a node in a subtree cut off from the root, is not in the tree.
bool CDremmoralDoc::IsInTree(const CPea* node) const {
  for (const CPea* n = node; n; n = n->GetParent()) {
    if (n == root_) return true;
  }
  return false;
}

void CDremmoralDoc::OnSelectionChanged(CPea* node) {
  PeaRef<CPea> keep(node);
  UpdateAllViews(kHintCurrentChanged, node);
  // A disk placed in a new array keeps the console's own values until the array is sent or it is
  // taken out: read again from the agent it would show as a free disk.
  if (auto* folder = AsFolder(node); folder && !folder->inNewArray()) {
    PeaRef<CVirtualFolder> keepFolder(folder);
    if (IsArrayType(folder->nodeType())) {
      // SetFlags returns the old flags, so an array is refreshed with kFlagPassive cleared and the
      // flag is then put back as it was.
      const std::uint32_t old = folder->SetFlags(0, CVirtualFolder::kFlagPassive);
      folder->Refresh();
      folder->SetFlags(old, CVirtualFolder::kFlagPassive);
    } else {
      folder->Refresh();
    }
    const int t = folder->nodeType();
    if (t == kNodeIopDisk || t == kNodeRaidSystem || t == kNodeIdeDisk || t == kNodeSerialDisk) folder->Reload();
    if (reloadArrays_ && (t == kNodeIopArray || t == kNodeSerialArray)) {
      if (auto* parent = dynamic_cast<CVirtualFolder*>(folder->GetParent())) parent->Reload();
    }
    if (reloadControllers_ && (t == kNodeIopController || t == kNodeSerialController)) folder->Reload();
  }
  // Both reload requests hold for one selection change only, whether or not they were used.
  reloadArrays_ = reloadControllers_ = false;
}

CVirtualFolder* CDremmoralDoc::CurrentFolder() { return AsFolder(GetCurrentNode()); }

bool CDremmoralDoc::AgentWithoutLink(CVirtualFolder* node) const {
  return node && node->nodeType() == kNodeAgent && node->GetParent() == root_ && !node->GetConnection();
}

void CDremmoralDoc::UpdateUserText() {
  std::string text(LoadString(kStrNoUser));
  if (auto* folder = AsFolder(GetCurrentNode())) {
    if (CVirtualFolder* agent = folder->FindAgent()) {
      const std::string token = agent->GetProperty("UserProfile", "", true);
      // The user's name is shown only for a valid profile with a non-empty token; otherwise the
      // no-user text stays.
      if (agent->GetIntProperty("bValidProfile", 0, true) != 0 && !token.empty()) {
        text = crypto::TokenUserName(token);
      }
    }
  }
  userText_ = text;
  ui_.SetUserText(text);
}

// ---- message boxes ----

int CDremmoralDoc::ShowMessage(MessageBoxRequest request) {
  if (request.stringId != 0 && request.text.empty()) request.text = std::string(LoadString(request.stringId));
  // Inside a CallbackScope or an open box, only OK boxes are queued. A Yes/No box is answered No
  // and an OK/Cancel box Cancel at once, so a Confirm made there never goes ahead.
  if (callbackDepth_ > 0 || boxOpen_ > 0) {
    // Never inside the engine and never nested: shown once nothing is open.
    if (request.buttons != MsgButtons::Ok) return request.buttons == MsgButtons::YesNo ? kIdNo : kIdCancel;
    if (request.systemModal) {
      // An agent's events: one box waits at most; those after it are counted into it, however
      // many the agent sends.
      if (eventWaiting_) {
        ++eventsFolded_;
        return kIdOk;
      }
      eventWaiting_ = true;
    } else if (std::any_of(pendingMessages_.begin(), pendingMessages_.end(), [&](const MessageBoxRequest& m) {
                 return m.text == request.text && m.caption == request.caption;
               })) {
      return kIdOk;  // the same box already waits
    }
    pendingMessages_.push_back(std::move(request));
    ScheduleFlush();
    return kIdOk;
  }
  ++boxOpen_;
  const int answer = ui_.MessageBox(request);
  --boxOpen_;
  // Boxes and commands queued while this box was open are shown once it closes.
  if (!pendingMessages_.empty() || !pendingCommands_.empty()) ScheduleFlush();
  return answer;
}

void CDremmoralDoc::ScheduleFlush() {
  // Only one flush timer runs at a time. It is cleared before FlushMessages, so a box shown during
  // the flush can schedule the next one.
  if (flushTimer_.started()) return;
  flushTimer_ = loop_.singleShot(std::chrono::milliseconds(0), [this] {
    flushTimer_ = plat::Timer();
    FlushMessages();
  });
}

void CDremmoralDoc::FlushMessages() {
  while (!pendingMessages_.empty() && callbackDepth_ == 0 && boxOpen_ == 0 && !closed_) {
    MessageBoxRequest r = std::move(pendingMessages_.front());
    pendingMessages_.pop_front();
    if (r.systemModal) {
      // The next agent event may wait again, and the count is added to the text: for example,
      // three folded events give "(3 more events arrived while this one waited.)".
      eventWaiting_ = false;
      if (eventsFolded_ > 0) {
        r.text += plat::format("\n\n(%d more events arrived while this one waited.)", eventsFolded_);
        eventsFolded_ = 0;
      }
    }
    ++boxOpen_;
    ui_.MessageBox(r);
    --boxOpen_;
  }
  // Queued commands run only after every queued box has been shown.
  while (pendingCommands_.empty() == false && pendingMessages_.empty() && callbackDepth_ == 0 && boxOpen_ == 0) {
    PendingCommand c = std::move(pendingCommands_.front());
    pendingCommands_.pop_front();
    // A command queued for a node that left the tree meanwhile is dropped.
    if (c.node && !IsInTree(c.node.get())) continue;
    PeaRef<CPea> previous = commandNode_;
    commandNode_ = c.node;
    OnCommand(c.id);
    // The previous command node comes back only if the command did not set another one itself.
    if (commandNode_.get() == c.node.get()) commandNode_ = previous;
  }
}

// The scopes nest, and while any of them lives ShowMessage queues instead of showing.
CDremmoralDoc::CallbackScope::CallbackScope(CDremmoralDoc* doc) : doc_(doc) { ++doc_->callbackDepth_; }
CDremmoralDoc::CallbackScope::~CallbackScope() { --doc_->callbackDepth_; }

}  // namespace kelm::console
