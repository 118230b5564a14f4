/*
 * Gathers helpers the property pages share: message boxes built from a string id or from text,
 * read through the document, and the reading of an array's member disks and of their ids without
 * sending a query. It also commits a console-made new array. That commit checks the node is still
 * in place and the name is valid. It then reads the members' ids, optionally asks for the options
 * and checks again, and sends CreateArray to the array's controller. Only after the send succeeds
 * does it remove the console-made node and read the disks again.
 */
#include "console/core/pages/common/page_support.h"

#include <algorithm>

#include "console/core/array_action.h"
#include "console/core/document.h"
#include "console/core/pages/common/page_texts.h"
#include "console/core/strings.h"

namespace kelm::console::pages {

const char kConnectionErrorText[] = "Connection Error";
const char kMembersUnreadText[] =
    "The member disks of this array are not all known to the console yet. They are being read again; please "
    "try again.";
const char kArrayLeftText[] = "This new array is no longer in the tree; nothing was sent.";

// Zero gives Standard, 99 gives Unchanged, and any other value, 1 for example, gives Qx.
ModelSet ModelSetOf(int isQx6) {
  if (isQx6 == 99) return ModelSet::Unchanged;
  return isQx6 != 0 ? ModelSet::Qx : ModelSet::Standard;
}

int Message(CDremmoralDoc& doc, int stringId, MsgIcon icon, MsgButtons buttons) {
  MessageBoxRequest r;
  r.stringId = stringId;
  // The request carries both the id and the text loaded for it; the caller gets back whatever
  // ShowMessage returns.
  r.text = std::string(LoadString(stringId));
  r.icon = icon;
  r.buttons = buttons;
  return doc.ShowMessage(std::move(r));
}

int MessageText(CDremmoralDoc& doc, const std::string& text, MsgIcon icon, MsgButtons buttons) {
  MessageBoxRequest r;
  r.text = text;
  r.icon = icon;
  r.buttons = buttons;
  return doc.ShowMessage(std::move(r));
}

void ConnectionError(CDremmoralDoc& doc) { MessageText(doc, kConnectionErrorText, MsgIcon::Stop); }

std::vector<CVirtualFolder*> MemberDisks(CVirtualFolder* array, int diskType) {
  std::vector<CVirtualFolder*> out;
  if (!array) return out;
  CPea::Position pos = array->GetFirstChildPosition();
  while (CPea* child = array->GetNextChild(pos)) {
    // Only short-cut children count as members. Each is resolved to its folder and kept when its
    // type matches, and a null array gives an empty list.
    if (!dynamic_cast<CShortCut*>(child)) continue;
    auto* disk = AsFolder(child);
    if (disk && disk->nodeType() == diskType) out.push_back(disk);
  }
  return out;
}

std::optional<std::string> ReadNoQuery(const CVirtualFolder* node, std::string_view name) {
  const CPea* child = node ? node->FindChild(name) : nullptr;
  // Reads only what is already in the tree. A null node, a missing child or a child that is not a
  // property gives nothing.
  if (!child || !child->IsProperty()) return std::nullopt;
  return child->value();
}

// The whole read fails on any disk without the property, without a leading number, or with a
// duplicate id. For example "3", "5", "3" fails at the third disk. An empty disk list gives an
// empty vector, not nothing.
std::optional<std::vector<int>> MemberIds(const std::vector<CVirtualFolder*>& disks, std::string_view property) {
  std::vector<int> ids;
  for (const CVirtualFolder* disk : disks) {
    const auto text = ReadNoQuery(disk, property);
    if (!text) return std::nullopt;
    // The smallest int is the fallback given to LeadingInt, so getting it back is treated as
    // unreadable.
    constexpr int kNone = -2147483647 - 1;
    const int id = LeadingInt(*text, kNone);
    if (id == kNone || std::find(ids.begin(), ids.end(), id) != ids.end()) return std::nullopt;
    ids.push_back(id);
  }
  return ids;
}

void RereadDisks(const std::vector<CVirtualFolder*>& disks) {
  // A listing, not a query: the answers to queries of a new array's disks are the console's own.
  for (CVirtualFolder* disk : disks) disk->Reload();
}

bool CommitConsoleArray(CDremmoralDoc& doc, CVirtualFolder* array, const NewArrayRequest& r) {
  // The counted references keep the array and its controller alive through message boxes and the
  // options dialog.
  PeaRef<CVirtualFolder> hold(array);
  PeaRef<CVirtualFolder> controller(dynamic_cast<CVirtualFolder*>(array ? array->GetParent() : nullptr));
  // A refresh or an 8194 may prune the node, here or while a box or the dialog is open.
  const auto stillThere = [&] {
    // The controller's type, the array's parent and its presence in the tree must all be as they
    // were when the commit began.
    return controller && controller->nodeType() == r.controllerType && array->GetParent() == controller.get() &&
           doc.IsInTree(array);
  };
  if (!stillThere()) {
    MessageText(doc, kArrayLeftText, MsgIcon::Exclamation);
    return false;
  }
  if (!ArrayNameValid(r.name)) {
    MessageText(doc, kBadArrayNameText, MsgIcon::Exclamation);
    return false;
  }
  // The members and their ids as read; the count is checked before the options are asked.
  const auto members = [&]() -> std::optional<std::vector<int>> {
    const std::vector<CVirtualFolder*> disks = MemberDisks(array, r.diskType);
    // A nonzero result is the string id of the message to show for a member count that does not
    // fit the level.
    if (const int id = ArrayCountCheck(r.level, disks.size(), r.serial)) {
      Message(doc, id, MsgIcon::Exclamation);
      return std::nullopt;
    }
    auto ids = MemberIds(disks, r.idProperty);
    if (!ids) {
      RereadDisks(disks);
      MessageText(doc, kMembersUnreadText, MsgIcon::Exclamation);
    }
    return ids;
  };
  auto ids = members();
  if (!ids) return false;

  std::string options;
  bool initialize = false;
  if (r.askOptions) {
    const auto chosen = doc.ui().RunCreateArrayOptions();
    if (!chosen) return false;
    if (!stillThere()) {
      MessageText(doc, kArrayLeftText, MsgIcon::Exclamation);
      return false;
    }
    const auto again = members();  // the members may have changed while the dialog was open
    if (!again) return false;
    // The ids are compared in order, so the same disks in a different order are refused too.
    if (*again != *ids) {
      MessageText(doc, kMembersUnreadText, MsgIcon::Exclamation);
      return false;
    }
    doc.setLastInitialization(chosen->initialize);
    initialize = chosen->initialize;
    // For example, initialize on and the boundary off appends "@1@0" after the argument list.
    // Without askOptions, options stays empty and initialize stays false.
    options = "@" + std::to_string(chosen->initialize ? 1 : 0) + "@" + std::to_string(chosen->gbBoundary ? 1 : 0);
  }

  std::string text;
  CArgList list(text);
  list.Add(r.name);
  list.Add(r.level);
  list.Add(static_cast<int>(ids->size()));
  // With three members this adds the count 3 and then the three ids, between the level and
  // blockSent.
  for (int id : *ids) list.Add(id);
  list.Add(r.blockSent);
  text += options;
  // A nonzero result shows the connection error and leaves the console-made node and its members
  // untouched.
  if (controller->Invoke("CreateArray", text) != 0) {
    ConnectionError(doc);
    return false;
  }

  // Sent: the console-made node and its members go, and the disks are read again.
  std::vector<PeaRef<CVirtualFolder>> disks;
  // The disks are counted before the node goes, so they survive the removal and can be reloaded.
  for (CVirtualFolder* d : MemberDisks(array, r.diskType)) disks.emplace_back(d);
  controller->setKeepChildren(false);
  CArrayAction(&doc, array).RemoveAllMembers();
  controller->RemoveChildNode(array);
  doc.ClearNewArrayMarks();
  for (auto& d : disks) {
    d->SetFlags(0, CVirtualFolder::kFlagNew | CVirtualFolder::kFlagPassive);
    d->Reload();
  }
  // The controller is told a created array is expected before its views hear that its children
  // changed.
  doc.ExpectCreatedArray(controller.get());
  controller->NotifyViews(kHintChildrenChanged, controller.get());
  Message(doc, initialize ? kStrRebootAfterInit : kStrRebootForSetting, MsgIcon::Information);
  return true;
}

}  // namespace kelm::console::pages
