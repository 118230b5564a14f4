/*
 * Builds and sends the agent method calls for one array node. CArgList appends fields to a string
 * owned by the caller, with '@' between them. CArrayAction keeps the document and a counted
 * reference to the node, but only when the node is an array folder. It asks through Confirm before
 * the steps that need it and calls Invoke on the node or on its parent. ArrayActionRefusal turns
 * the agent's reply into the text shown when such a call is refused.
 */
#include "console/core/array_action.h"

#include "message/message.h"

#include "console/core/document.h"
#include "console/core/strings.h"
#include "console/core/virtual_folder.h"

namespace kelm::console {

void CArgList::Add(int value) { Add(std::to_string(value)); }

// '@' goes only between fields: Add("1") then Add("2") on an empty string gives "1@2". An empty
// first value leaves the text empty, so the next value gets no separator.
void CArgList::Add(std::string_view value) {
  if (!text_.empty()) text_ += '@';
  text_ += value;
}

// The reply is cut at no more than four '@'s, and fields missing from a short reply stay empty.
// For example, "5@Busy@SyncArray@1024" with result 5 gives "Pause was refused (5 Busy)."
std::optional<std::string> ArrayActionRefusal(std::string_view reply) {
  const int result = ParseResultCode(reply);
  if (result == kResultFunctional || result == kResultTimeOut) return std::nullopt;
  // result@meaning@method@code...
  std::string_view fields[4];
  std::string_view rest = reply;
  for (std::string_view& f : fields) {
    const std::size_t at = rest.find('@');
    f = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  }
  const std::string_view method = fields[2];
  const int code = LeadingInt(fields[3], 0);
  // Named as the command the administrator chose.
  std::string_view what;
  // Rebuild and synchronise carry the action code, which names the command. Any other code, such
  // as kActStart, names the method's own command.
  if (method == "RebuildArray" || method == "SyncArray") {
    switch (code) {
      case kActContinue: what = "Continue"; break;
      case kActPause: what = "Pause"; break;
      case kActStop: what = "Stop"; break;
      default: what = method == "SyncArray" ? "Synchronize" : "Rebuild array"; break;
    }
  } else if (method == "DeleteArray") {
    what = "Delete Array";
  } else if (method == "StopConversion") {
    what = "Stop";
  } else if (method == "ArrayConversion") {
    what = "Convert array";
  } else if (method == "ArrayExpansion") {
    what = "Expand array";
  } else {
    return std::nullopt;
  }
  return std::string(what) + " was refused (" + std::to_string(result) + " " + std::string(fields[1]) + ").";
}

// For anything that is not an array folder node_ stays empty, and every action then returns early.
CArrayAction::CArrayAction(CDremmoralDoc* document, CPea* node) : document_(document) {
  auto* folder = dynamic_cast<CVirtualFolder*>(node);
  if (folder && IsArrayType(folder->nodeType())) node_ = PeaRef<CVirtualFolder>(folder);
}

// With no document there is no box, and the answer counts as no.
bool CArrayAction::Confirm(int stringId, bool yesNo, bool exclamation) {
  if (!document_) return false;
  // The box runs a nested loop: the array is held (node_) and must still be in the tree after it.
  MessageBoxRequest req;
  req.stringId = stringId;
  req.text = std::string(LoadString(stringId));
  req.buttons = yesNo ? MsgButtons::YesNo : MsgButtons::OkCancel;
  req.icon = exclamation ? MsgIcon::Exclamation : MsgIcon::Question;
  const int answer = document_->ShowMessage(req);
  if (!document_->IsInTree(node_.get())) return false;
  // A Yes/No box accepts only Yes, and an OK/Cancel box only OK.
  return yesNo ? answer == kIdYes : answer == kIdOk;
}

// A new array that was never sent exists only in the console, so its members are released and it
// is removed without asking. A sent array is confirmed first: a serial array with OK/Cancel,
// others with Yes/No. DeleteArray always returns 0.
int CArrayAction::DeleteArray() {
  CVirtualFolder* node = node_.get();
  auto* parent = node ? dynamic_cast<CVirtualFolder*>(node->GetParent()) : nullptr;
  if (!node || !parent) {
    if (document_) document_->ui().Beep(kBeepHand);
    return 0;
  }
  parent->setKeepChildren(false);
  if (node->flags() & CVirtualFolder::kFlagNew) {
    RemoveAllMembers();
    PeaRef<CVirtualFolder> keep(parent);
    parent->RemoveChildNode(node);
    return 0;
  }
  const bool serial = node->nodeType() == kNodeSerialArray;
  PeaRef<CVirtualFolder> keepParent(parent);
  if (!Confirm(serial ? kStrConfirmDeleteSerialArray : kStrConfirmDeleteArray, !serial, false)) return 0;
  // The box's nested loop may have moved the node; if its parent changed, nothing is sent.
  if (node->GetParent() != parent) return 0;
  // The controller deletes its arrays; the array node itself answers a delete with a failure.
  parent->Invoke("DeleteArray", node->GetProperty("ArrayHandle", ""));
  return 0;
}

// Code 0 does nothing, and only kActStart asks first. The disk is held across the box, and a disk
// that has left the tree stops the call. The arguments are code@DiskHandle for IOP, code@handle
// for IDE and code@Channel for serial; a serial start on channel 3 sends "512@3". Any other type
// sends empty arguments.
int CArrayAction::RebuildArray(int code, CPea* disk) {
  CVirtualFolder* node = node_.get();
  if (!node || code == 0) return 0;
  auto* target = AsFolder(disk);
  PeaRef<CVirtualFolder> keepDisk(target);
  if (code == kActStart && !Confirm(kStrConfirmRebuild, true, false)) return 0;
  if (target && document_ && !document_->IsInTree(target)) return 0;
  std::string args;
  CArgList list(args);
  switch (node->nodeType()) {
    case kNodeIopArray:
      list.Add(code);
      // The separator is appended directly, so it is present even without a disk: "512@".
      args += '@';
      if (target) args += target->GetProperty("DiskHandle", "");
      break;
    case kNodeIdeArray:
      list.Add(code);
      args += '@';
      if (target) args += target->GetProperty("handle", "");
      break;
    case kNodeSerialArray:
      list.Add(code);
      list.Add(target ? target->GetIntProperty("Channel", 0) : 0);
      break;
    default:
      break;
  }
  node->Invoke("RebuildArray", args);
  return 0;
}

int CArrayAction::SyncArray(int code) {
  CVirtualFolder* node = node_.get();
  if (!node || code == 0) return 0;
  if (code == kActStart && !Confirm(kStrConfirmSync, true, false)) return 0;
  // The only argument is the bare code, for example "1024" to pause.
  node->Invoke("SyncArray", std::to_string(code));
  return 0;
}

int CArrayAction::StopConversion(int code) {
  CVirtualFolder* node = node_.get();
  if (!node) return 0;
  // Only a stop asks first, and the call carries no arguments whatever the code.
  if (code == kActStop && !Confirm(kStrConfirmStopConversion, true, false)) return 0;
  node->Invoke("StopConversion", "");
  return 0;
}

int CArrayAction::ThrottleArrayTask(int code) {
  CVirtualFolder* node = node_.get();
  if (!node || code == 0) return 0;
  // kFlagPassive is cleared around the two reads and then set again, whatever it was before.
  node->SetFlags(0, CVirtualFolder::kFlagPassive);
  const int status = node->GetIntProperty("Status", -1);
  int throttle = 0;
  if (status & 0xFF00) throttle = node->GetIntProperty("ThrottleStatus", 0);
  node->SetFlags(CVirtualFolder::kFlagPassive, CVirtualFolder::kFlagPassive);
  // Only throttle status 1 or 4 goes on. A missing Status reads as -1, whose second byte 0xFF00
  // matches no case, so 0 is returned.
  if (throttle != 1 && throttle != 4) return 0;
  // The second byte of Status picks the running task: for example, 0x0205 runs a rebuild with no
  // disk.
  switch (status & 0xFF00) {
    case 0x100:
      return SyncArray(code);
    case 0x200:
      return RebuildArray(code, nullptr);
    case 0x300:
    case 0x400:
      return StopConversion(code);
    default:
      return 0;
  }
}

void CArrayAction::RemoveMember(CPea* child) {
  CVirtualFolder* node = node_.get();
  if (!node || !child) return;
  PeaRef<CPea> keepChild(child);
  // A disk shown as a member through a shortcut goes back to free-disk values: local status 256,
  // passive cleared, no longer in a new array. The document forgets the disk and redraws it.
  if (dynamic_cast<CShortCut*>(child)) {
    if (auto* disk = AsFolder(child)) {
      disk->SetLocalIntProperty("Status", 256);
      disk->SetFlags(0, CVirtualFolder::kFlagPassive);
      disk->setInNewArray(false);
      if (document_) {
        document_->ForgetNewArrayDisk(disk);
        document_->UpdateAllViews(kHintValuesChanged, disk);
      }
    }
  }
  node->RemoveChildNode(child);
}

void CArrayAction::RemoveAllMembers() {
  CVirtualFolder* node = node_.get();
  if (!node) return;
  // The children are gathered first, because each removal changes the list being walked.
  std::vector<CPea*> members;
  CPea::Position pos = node->GetFirstChildPosition();
  while (CPea* child = node->GetNextChild(pos)) members.push_back(child);
  for (CPea* child : members) RemoveMember(child);
}

bool CArrayAction::EnableIfNew() const {
  return node_ && (node_->flags() & CVirtualFolder::kFlagNew) != 0;
}

}  // namespace kelm::console
