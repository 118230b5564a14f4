// The document's poll: the connections, the views' refresh and the progress reads of the watched
// arrays, once per tick.
#include <algorithm>

#include "console/core/document.h"

namespace kelm::console {

// ---- poll ----

void CDremmoralDoc::Poll() {
  // The frame's timer also fires inside the nested loops of boxes and dialogs; the poll that is
  // running then finishes the work.
  if (polling_) return;
  polling_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{polling_};
  const std::vector<DocumentView*> views = views_;
  for (DocumentView* v : views) v->OnPoll();
  const std::vector<CPellwick*> conns = connections_;
  for (CPellwick* c : conns) {
    PeaRef<CPellwick> keep(c);
    CallbackScope scope(this);
    c->OnTimerTick();
    c->ReleaseDropped();
  }
  FlushMessages();
  if (beeper_ && alarm()) ui_.Beep(kBeepDefault);
  // The full reads (three queries each) are spread over the polls: at most a share of the watched
  // arrays per poll, enough for each to be read within its forty seconds. The round starts where
  // the last one stopped, so an array put off comes first next time.
  const std::size_t n = watched_.size();
  if (n == 0) return;
  const std::size_t budget = std::max(kMinFullReadsPerPoll, (n + kFullReadSpreadPolls - 1) / kFullReadSpreadPolls);
  std::size_t full = 0;
  const std::size_t start = progressCursor_ % n;
  for (std::size_t k = 0; k < n && k < watched_.size(); ++k) {
    const std::size_t i = (start + k) % watched_.size();
    const int t = watched_[i].node->nodeType();
    if (t != kNodeIopArray && t != kNodeIdeArray) continue;
    if (ProgressCheck(watched_[i], full < budget)) {
      ++full;
      progressCursor_ = i + 1;
    }
  }
}

void CDremmoralDoc::WatchArray(CVirtualFolder* node) {
  if (!node) return;
  if (auto it = watchedAt_.find(node); it != watchedAt_.end()) {
    ++watched_[it->second].count;
    return;
  }
  watchedAt_.emplace(node, watched_.size());
  watched_.push_back(Watched{node, 1});
}

void CDremmoralDoc::UnwatchArray(CVirtualFolder* node) {
  auto it = watchedAt_.find(node);
  if (it != watchedAt_.end() && --watched_[it->second].count <= 0) DropWatched(node);
}

void CDremmoralDoc::DropWatched(const CPea* node) {
  auto it = watchedAt_.find(node);
  if (it == watchedAt_.end()) return;
  // The last entry takes the place of the one that goes: a view of many nodes lets them go in
  // time linear in their number.
  const std::size_t i = it->second;
  watchedAt_.erase(it);
  if (i + 1 != watched_.size()) {
    watched_[i] = watched_.back();
    watchedAt_[watched_[i].node] = i;
  }
  watched_.pop_back();
}

bool CDremmoralDoc::ProgressCheck(Watched& w, bool fullAllowed) {
  CVirtualFolder* node = w.node;
  if (node->flags() & CVirtualFolder::kFlagNew) return false;
  PeaRef<CVirtualFolder> keep(node);
  const std::int64_t now = clock_.monotonicMs();
  bool full = w.fullDue || w.lastFull < 0 || now - w.lastFull > 40000;
  if (!full) {
    const std::int64_t elapsed = (now - w.lastFull) / 1000;
    if (w.lightChecks >= elapsed / 20) return false;
    ++w.lightChecks;
    const int status = node->GetIntProperty("Status", 0, true);
    const int low = status & 0xFFFF;
    if (low == 512 || low == 256 || status != w.lastStatus) full = true;
    w.lastStatus = status;
  }
  if (!full) return false;
  if (!fullAllowed) {
    w.fullDue = true;  // read at the next poll that has room
    return false;
  }
  w.fullDue = false;
  w.lastFull = now;
  w.lightChecks = 0;
  node->SetFlags(0, CVirtualFolder::kFlagPassive);
  w.lastStatus = node->GetIntProperty("Status", 0);
  node->GetIntProperty("percent", 0);
  node->GetIntProperty("ThrottleStatus", 0);
  for (CPea* child : node->SubFolders(false)) {
    if (auto* f = AsFolder(child)) f->GetIntProperty("Status", 0, true);
  }
  node->SetFlags(CVirtualFolder::kFlagPassive, CVirtualFolder::kFlagPassive);
  return true;
}

}  // namespace kelm::console
