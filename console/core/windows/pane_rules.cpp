/*
 * Decides, without any window, what the outline and list panes show: how a tree item's child items
 * are refilled from a folder's sub-folders, how the remembered "ActiveLeaf" path is written and
 * read back, when Auto Demo steps, how a label edit is checked and sent, and which busy arrays get
 * a progress bar. The functions share no state. Every folder property read here passes noQuery, so
 * planning and painting use the values already held.
 */
#include "console/core/windows/pane_rules.h"

#include <algorithm>
#include <unordered_map>

#include "console/core/document.h"
#include "console/core/strings.h"

namespace kelm::console {

bool IsChannelType(int type) { return type == kNodeChannel || type == kNodeUserAccounts || type == kNodeIdeChannel; }

// ---- outline ----

RefillPlan PlanRefill(const std::vector<CPea*>& existing, const std::vector<CPea*>& subFolders, bool wantsPlaceholder) {
  RefillPlan plan;
  // A node listed twice in subFolders keeps its item only once; its second occurrence is planned
  // as an insert.
  std::vector<bool> matched(existing.size(), false);
  if (subFolders.empty()) {
    plan.placeholderOnly = wantsPlaceholder;
  }
  // Each node's item found by a lookup, not a search of the items: a folder of n children is
  // planned in time linear in n.
  std::unordered_map<const CPea*, std::size_t> at;
  at.reserve(existing.size());
  for (std::size_t i = 0; i < existing.size(); ++i) {
    // Null items (placeholders) are never mapped, so they never match a node. For a node held by
    // two items, emplace keeps the first index, so the later item ends up in remove.
    if (existing[i]) at.emplace(existing[i], i);
  }
  plan.order.reserve(subFolders.size());
  for (CPea* node : subFolders) {
    plan.order.push_back(node);
    auto it = at.find(node);
    if (it != at.end() && !matched[it->second]) {
      matched[it->second] = true;
      plan.keep.push_back(it->second);
    } else {
      plan.insert.push_back(node);
    }
  }
  for (std::size_t i = 0; i < existing.size(); ++i) {
    // A placeholder already in place stays while the node still waits for its listing.
    if (!matched[i] && !(plan.placeholderOnly && existing[i] == nullptr && existing.size() == 1)) {
      plan.remove.push_back(i);
    }
  }
  // The placeholder kept above is already shown, so the caller is not asked to add another.
  if (plan.placeholderOnly && existing.size() == 1 && existing[0] == nullptr) plan.placeholderOnly = false;
  return plan;
}

bool WantsPlaceholder(CVirtualFolder* node) {
  // The defaults let a missing property allow the placeholder; only an agent, a ServerStatus of 2
  // or a bValidProfile of 0 blocks it.
  if (!node || !node->HasSubFolders()) return false;
  if (node->nodeType() == kNodeAgent) return false;
  if (node->GetIntProperty("ServerStatus", 0, true) == 2) return false;
  if (node->GetIntProperty("bValidProfile", 1, true) == 0) return false;
  return true;
}

std::string EncodeActiveLeaf(const std::vector<std::string>& labels) {
  std::string out;
  // {"Root","Disk"} gives "/Root/Disk"; no labels gives "/".
  for (const std::string& l : labels) out += "/" + l;
  return out.empty() ? "/" : out;
}

std::vector<std::string> ActiveLeafBelowRoot(std::string_view path) {
  std::vector<std::string> out;
  // Too long, empty, or not rooted at '/' yields no components. "/Root/A/B" yields {"A","B"}, and
  // components after the 32nd are dropped.
  if (path.size() > kMaxActiveLeaf || path.empty() || path[0] != '/') return out;
  path.remove_prefix(1);
  bool first = true;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    std::string_view c = path.substr(0, slash);
    if (!first) {
      if (out.size() >= kMaxActiveLeafDepth) break;
      out.emplace_back(c);
    }
    first = false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

void AutoDemo::Start(CPea* start, std::int64_t nowMs) {
  on_ = true;
  last_ = nowMs;
  start_ = PeaRef<CPea>(start);
}

void AutoDemo::Stop() {
  on_ = false;
  start_.reset();
}

bool AutoDemo::Due(std::int64_t nowMs) {
  if (!on_) return false;
  // freq_ is in seconds. With freq 10 and a start at 0 ms, Due(9999) is false and Due(10000) is
  // true; the next step then counts from 10000.
  if (nowMs - last_ < static_cast<std::int64_t>(freq_) * 1000) return false;
  last_ = nowMs;
  return true;
}

void AutoDemo::Stepped(CPea* next) {
  // Reaching the remembered start again means a full round has been shown.
  if (next == start_.get()) Stop();
}

bool CanEditLabel(CPea* node) {
  auto* f = AsFolder(node);
  return f && f->HasMethod("rename");
}

std::string LabelEditStart(CPea* node) {
  auto* f = AsFolder(node);
  return f ? f->GetProperty("name", "", true) : std::string();
}

bool LabelTextAcceptable(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    // A '@' would shift the cut of the name@type@value entry that carries the name.
    if (c == '@' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool CommitLabelEdit(CPea* node, const std::string& text) {
  auto* f = AsFolder(node);
  // The folder is checked again after resolving a short cut, and the text before anything is sent.
  if (!f || !CanEditLabel(f) || !LabelTextAcceptable(text)) return false;
  PeaRef<CVirtualFolder> keep(f);
  // Three requests in this order: the name property, the rename method with the same text, then a
  // reload of the folder.
  f->SetProperty("name", text);
  f->Invoke("rename", text);
  f->Reload();
  return true;
}

// ---- list pane ----

std::string_view TaskWord(int status) {
  // Only the second byte counts: 0x0201 gives "Reb.", and 0x0401 gives no word.
  switch (status & 0xFF00) {
    case 0x100:
      return "Sync.";
    case 0x200:
      return "Reb.";
    case 0x300:
      return "Exp.";
    default:
      return {};
  }
}

std::vector<ProgressBar> ProgressBars(const std::vector<CPea*>& items) {
  std::vector<ProgressBar> bars;
  for (CPea* item : items) {
    auto* array = AsFolder(item);
    if (!array || !IsArrayType(array->nodeType())) continue;
    const int status = array->GetIntProperty("Status", 0, true);
    if (status == 0) continue;
    ProgressBar bar;
    bar.node = array;
    bar.word = std::string(TaskWord(status));
    const int percent = array->GetIntProperty("percent", 0, true);
    // A nonzero status always adds a bar; it is drawn only with a task word and 0..99. Status
    // 0x0100 with 40 draws "Sync." at 40; a percent of 150 becomes -1 and is not drawn.
    bar.percent = percent > 100 ? -1 : percent;
    bar.draw = !bar.word.empty() && bar.percent >= 0 && bar.percent < 100;
    bars.push_back(bar);
  }
  return bars;
}

}  // namespace kelm::console
