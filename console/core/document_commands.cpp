// The document's commands: which are enabled and checked for the current node, and what each does.
#include "agent/crypto/logon_token.h"
#include "console/core/array_action.h"
#include "console/core/document.h"
#include "console/core/menus.h"
#include "console/core/strings.h"

namespace kelm::console {

namespace {

// A serial subsystem takes a rebuild only for a degraded array while no array of it is at work,
// onto a free disk or onto the disk that replaced the failed member; the array and disk commands
// are offered then, and only then.
bool SerialArrayTakesARebuild(CVirtualFolder* array) {
  // The status is compared as unsigned, so a stored value that reads back negative can still match
  // the 32-bit constant. A missing status reads -1 (0xFFFFFFFF), which never matches. A missing
  // "ArrayAct" reads 0, which counts as idle.
  return static_cast<std::uint32_t>(array->GetIntProperty("Status", -1)) == 0x80000001u &&
         array->GetIntProperty("ArrayAct", 0) == 0;
}

}  // namespace

// ---- commands ----

bool CDremmoralDoc::CommandDeleteArrayEnabled(CVirtualFolder* node) {
  // Null reaches here when the command node is not a folder (folder() yields null), so such nodes
  // are never deletable.
  if (!node) return false;
  auto* parent = dynamic_cast<CVirtualFolder*>(node->GetParent());
  // Only the child of a folder that offers DeleteArray qualifies. A parent that is not a folder
  // fails the cast and disables the command.
  if (!parent || !parent->HasMethod("DeleteArray")) return false;
  // An IOP array is deletable unless its ThrottleStatus is 1. A missing ThrottleStatus reads 0, so
  // the array stays deletable.
  if (node->nodeType() == kNodeIopArray) return node->GetIntProperty("ThrottleStatus", 0) != 1;
  if (node->nodeType() == kNodeSerialArray) {
    // Serial arrays accept only these three status values. A missing status reads -1 and falls
    // outside them. Every other node type ends in the final false.
    const auto s = static_cast<std::uint32_t>(node->GetIntProperty("Status", -1));
    return s == 0 || s == 0x80000001u || s == 0x80000002u;
  }
  return false;
}

bool CDremmoralDoc::CommandRemoveEnabled(CPea* current) {
  if (!current) return false;
  // A serial disk whose status high byte is 1 or 3 is removable on its own. Every other node, disk
  // or not, falls through to the parent's check.
  auto* disk = AsFolder(current);
  if (disk && disk->nodeType() == kNodeSerialDisk) {
    const int high = StatusHighByte(disk->GetIntProperty("Status", 0, true));
    if (high == 1 || high == 3) return true;
  }
  // A node without a parent is never removable. Otherwise CArrayAction on the parent decides
  // through EnableIfNew.
  CPea* parent = current->GetParent();
  if (!parent) return false;
  return CArrayAction(this, parent).EnableIfNew();
}

// GetCurrentNode gives the command node when one is set, else the active view's selection. The
// rule receives it as it is, null included.
bool CDremmoralDoc::IsCommandEnabled(int id) { return commands_.Enabled(id, GetCurrentNode()); }

bool CDremmoralDoc::IsCommandEnabledFor(int id, CPea* node) { return commands_.Enabled(id, node); }

// An empty answer from the table, such as an entry without a checked reader, counts as unchecked.
bool CDremmoralDoc::IsCommandChecked(int id) const { return commands_.Checked(id).value_or(false); }

void CDremmoralDoc::RegisterCommands() {
  // Rules and actions get the node the command is for; a null or non-folder node finds nothing.
  const auto folder = [](CPea* n) { return AsFolder(n); };
  // Rules built on always enable the command for any node, null included. Their actions must
  // therefore cope with null: CommandRefresh and CommandBeeper check for it themselves.
  const auto always = [](CPea*) { return true; };
  // has(method) builds a rule that holds only for a folder offering the named method. Non-folders
  // and null fail in folder().
  const auto has = [folder](const char* method) {
    return [folder, method](CPea* n) {
      CVirtualFolder* node = folder(n);
      return node && node->HasMethod(method);
    };
  };
  // A task runs when any bit of the second byte of Status is set. For example, 0x0201 gives true
  // and 0x0001 gives false. A missing Status reads 0, meaning no task. Callers must pass a
  // non-null node.
  const auto hasTask = [](CVirtualFolder* n) { return (n->GetIntProperty("Status", 0) & 0xFF00) != 0; };
  // The rule holds only for an IOP array that offers RebuildArray, runs a task, and has
  // ThrottleStatus equal to throttle. Continue is built with 4 and Pause with 1.
  const auto iopThrottle = [folder, hasTask](int throttle) {
    return [folder, hasTask, throttle](CPea* n) {
      CVirtualFolder* node = folder(n);
      return node && node->nodeType() == kNodeIopArray && node->HasMethod("RebuildArray") && hasTask(node) &&
             node->GetIntProperty("ThrottleStatus", 0) == throttle;
    };
  };
  // A serial array runs one task at a time, and none while the subsystem is busy.
  const auto arrayTask = [this, folder](const char* method) {
    // Non-serial nodes need only the method. The serial checks below apply to serial arrays alone.
    return [this, folder, method](CPea* n) {
      CVirtualFolder* node = folder(n);
      if (!node || !node->HasMethod(method)) return false;
      if (node->nodeType() == kNodeSerialArray) {
        // The Status must be exactly 0; a missing one reads -1, so it never qualifies. The
        // arrayAct mark of the parent subsystem must also be 0.
        return node->GetIntProperty("Status", -1) == 0 && marks_.arrayAct(node->GetParent()) == 0;
      }
      return true;
    };
  };
  const auto never = [](CPea*) { return false; };
  std::vector<Command> table = {
      {kCmdCreateArray, false,
       [this, folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         // The free-disk mark and the array-task mark apply to the whole tree and are checked
         // before the node. Without a free disk the command is off on every node.
         return marks_.freeDisk() && !arrayTaskRunning() && node && node->HasMethod("CreateArray");
       },
       {}, [this, folder](CPea* n) { CommandCreateArray(folder(n)); }},
      {kCmdRefresh, false, always, {}, [this, folder](CPea* n) { CommandRefresh(folder(n)); }},
      {kCmdFont, false, always, {}, [this](CPea*) { CommandFont(); }},
      {kCmdBackground, false, always, {}, [this](CPea*) { CommandBackground(); }},
      {kCmdBeeper, true, always, [this] { return beeper_; }, [this, folder](CPea* n) { CommandBeeper(folder(n)); }},
      {kCmdRunOnStartup, true, always, [this] { return runOnStartup_; },
       [this](CPea*) {
         if (runOnStartup_) {
           DeleteRunOnStartup();
         } else {
           WriteRunOnStartup();
         }
         // The flag is read back from the registry rather than flipped. If the write or delete
         // fails, the check mark still shows what is stored.
         runOnStartup_ = IsRunOnStartup();  // what the registry holds now
       }},
      {kCmdDeleteServer, false, always, {}, [this](CPea*) { DeleteServer(); }},
      {kCmdDeleteArray, false, [this, folder](CPea* n) { return CommandDeleteArrayEnabled(folder(n)); }, {},
       [this, folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         ClearNewArrayMarks();
         CVirtualFolder* parent = node ? dynamic_cast<CVirtualFolder*>(node->GetParent()) : nullptr;
         // The parent is taken before DeleteArray so it can still be notified once the array is
         // gone. The free-disk mark is forced on without waiting for hints.
         PeaRef<CVirtualFolder> keepParent(parent);
         CArrayAction(this, node).DeleteArray();
         marks_.ForceFreeDisk(true);
         if (parent) parent->NotifyViews(kHintChildrenChanged, parent);
       }},
      {kCmdRebuildArray, false,
       [folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         if (!node || !node->HasMethod("RebuildArray")) return false;
         // Any folder with RebuildArray qualifies unless it is a serial array; for those,
         // SerialArrayTakesARebuild decides.
         return node->nodeType() != kNodeSerialArray || SerialArrayTakesARebuild(node);
       },
       {},
       [this, folder](CPea* n) {
         // The array command opens the wizard on the array with no disk chosen. The disk command
         // below passes the parent array together with the disk.
         if (CVirtualFolder* node = folder(n)) ui_.OpenRebuildWizard(node, nullptr);
       }},
      {kCmdRebuildDisk, false,
       [folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         auto* parent = node ? dynamic_cast<CVirtualFolder*>(node->GetParent()) : nullptr;
         // The disk's parent must itself be a folder offering RebuildArray. Disks under other
         // parents are refused.
         if (!parent || !parent->HasMethod("RebuildArray")) return false;
         // Of a serial array's members only the one that waits for its rebuild can take it (the
         // disk reports "Rebuild" 1 for that).
         if (parent->nodeType() == kNodeSerialArray) {
           return SerialArrayTakesARebuild(parent) && node->GetIntProperty("Rebuild", 0) != 0;
         }
         return true;
       },
       {},
       [this, folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         if (node && node->GetParent()) ui_.OpenRebuildWizard(node->GetParent(), node);
       }},
      {kCmdRename, false, has("rename"), {},
       [this, folder](CPea* n) {
         if (CVirtualFolder* node = folder(n)) ui_.EditLabel(node);
       }},
      {kCmdAddUser, false, has("CreateUser"), {},
       [folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         // The action checks CreateUser again because OnCommand does not ask the rule, and a
         // queued command may run on a node that has changed since.
         if (!node || !node->HasMethod("CreateUser")) return;
         // The child is built locally from a fixed entry string, renamed to the localised new-user
         // text and flagged new. Then the views are told that the children changed.
         if (auto* added = dynamic_cast<CVirtualFolder*>(node->AddFolderFromEntry("New User@o--@13"))) {
           added->SetLocalProperty("name", LoadString(kStrNewUser));
           added->SetFlags(CVirtualFolder::kFlagNew, CVirtualFolder::kFlagNew);
           node->NotifyViews(kHintChildrenChanged, node);
         }
       }},
      {kCmdDeleteUser, false,
       [folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         auto* parent = node ? dynamic_cast<CVirtualFolder*>(node->GetParent()) : nullptr;
         // The only administrator is never offered for deletion: the agent would keep it.
         return parent && parent->HasMethod("DeleteUser") && !OnlyAdministrator(node);
       },
       {}, [this, folder](CPea* n) { CommandDeleteUser(folder(n)); }},
      {kCmdReadEvents, false, has("ReadEvent"), {},
       [this, folder](CPea* n) {
         if (CVirtualFolder* node = folder(n)) ui_.OpenEventViewer(node);
       }},
      {kCmdClearEvents, false, has("ClearEvent"), {},
       [this, folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         // A null node, or any answer other than OK, ends in a beep. After OK, the node is checked
         // again, because the box may have let the tree change.
         if (node && ShowMessage(MessageBoxRequest{kStrConfirmClearEvents, "", "", MsgButtons::OkCancel,
                                                   MsgIcon::Question, false}) == kIdOk) {
           if (IsInTree(node)) node->Invoke("ClearEvent", "");
         } else {
           ui_.Beep(kBeepHand);
         }
       }},
      {kCmdRemoveFromNewArray, false, [this](CPea* n) { return CommandRemoveEnabled(n); }, {},
       [this](CPea* current) {
         // Nodes without a parent are ignored, so the parent handed to CArrayAction is never null.
         if (!current || !current->GetParent()) return;
         CPea* parent = current->GetParent();
         PeaRef<CPea> keepParent(parent);
         if (auto* disk = AsFolder(current)) {
           // A folder disk loses its new-array flag and its entry in newArrayDisks_ before
           // RemoveMember. Non-folder members skip both steps.
           disk->setInNewArray(false);
           ForgetNewArrayDisk(disk);
         }
         // The parent is held across RemoveMember, which may change its children, so the views can
         // be told afterwards.
         CArrayAction(this, parent).RemoveMember(current);
         UpdateAllViews(kHintChildrenChanged, parent);
       }},
      {kCmdSyncArray, false, arrayTask("SyncArray"), {},
       [this, folder](CPea* n) {
         CArrayAction(this, folder(n)).SyncArray(kActStart);
         // Setting initialize_ to 0 makes lastInitialization() false, and that choice is saved
         // with the display settings.
         initialize_ = 0;
       }},
      {kCmdContinue, false, iopThrottle(4), {},
       [this, folder](CPea* n) { CArrayAction(this, folder(n)).ThrottleArrayTask(kActContinue); }},
      {kCmdPause, false, iopThrottle(1), {},
       [this, folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         // The type is checked again because the action does not ask the rule. IsInTree is checked
         // after the box, because the array may be pruned while the box is open.
         if (node && (node->nodeType() == kNodeIopArray || node->nodeType() == kNodeIdeArray) &&
             ShowMessage(MessageBoxRequest{kStrConfirmPause, "", "", MsgButtons::OkCancel, MsgIcon::Exclamation,
                                           false}) == kIdOk &&
             IsInTree(node)) {
           CArrayAction(this, node).ThrottleArrayTask(kActPause);
         }
       }},
      {kCmdStop, false,
       [folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         if (!node) return false;
         const int t = node->nodeType();
         const int status = node->GetIntProperty("Status", 0);
         const int throttle = node->GetIntProperty("ThrottleStatus", 0);
         if (t == kNodeIopArray || t == kNodeIdeArray) {
           // An IOP or IDE array needs SyncArray, a running task and ThrottleStatus 1. An IOP
           // array whose task byte is 2 is excluded: Status 0x0205 gives false on IOP but true on
           // IDE.
           if (!node->HasMethod("SyncArray") || !(status & 0xFF00) || throttle != 1) return false;
           return t != kNodeIopArray || (status & 0xFF00) != 0x200;
         }
         if (t == kNodeSerialArray) {
           // The status must be exactly 256, 768 or 1024: task byte 1, 3 or 4, with a low byte of
           // 0.
           return node->HasMethod("StopConversion") && throttle == 1 &&
                  (status == 256 || status == 768 || status == 1024);
         }
         return false;
       },
       {},
       [this, folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         if (!node || !IsArrayType(node->nodeType())) return;
         // The task is the second byte of Status. Only tasks 1 and 2 ask for confirmation; for
         // example, 0x0300 gives task 3, which stops without a box.
         const int task = (node->GetIntProperty("Status", 0) >> 8) & 0xFF;
         if ((task == 1 || task == 2) &&
             ShowMessage(MessageBoxRequest{kStrConfirmStop, "", "", MsgButtons::OkCancel, MsgIcon::Exclamation,
                                           false}) != kIdOk) {
           return;
         }
         // This check runs whether or not a box was shown, so a node pruned in the meantime is
         // never stopped.
         if (!IsInTree(node)) return;
         CArrayAction(this, node).ThrottleArrayTask(kActStop);
       }},
      {kCmdLogin, false,
       [this, folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         if (!node) return false;
         // An agent whose link is gone is logged on again through a new connection, even after a
         // failed one: it may have started since.
         if (AgentWithoutLink(node)) return true;
         if (!connectAllowed_) return false;
         // Otherwise the command is offered only where the bValidProfile read is 0. A missing
         // value reads 1 and leaves it off.
         return node->GetIntProperty("bValidProfile", 1, true) == 0;
       },
       {}, [this](CPea*) { Login(); }},
      {kCmdLogout, false,
       [folder](CPea* n) {
         CVirtualFolder* node = folder(n);
         return node && node->GetIntProperty("bHaveLogin", 0, true) != 0;
       },
       {}, [this](CPea*) { Logout(); }},
      {kCmdAddToNewArray, false, [this](CPea* n) { return CanAddToNewArray(n); }, {},
       [this](CPea* n) { AddDisksToNewArray({n}); }},
      // The server commands stay off on the menus; the server page's buttons run them.
      {kCmdNewServer, false, never, {}, [this](CPea*) { NewServer(); }},
      {kCmdConnect, false, never, {}, [this](CPea*) { ConnectServer(); }},
      {kCmdDisconnect, false, never, {}, [this](CPea*) { DisconnectServer(); }},
  };
  // The console's own entries stay registered as long as ownCommands_ is held. The panes and the
  // frame add theirs through commands().
  ownCommands_ = commands_.Register(std::move(table));
}

void CDremmoralDoc::OnDeleteKey() {
  CVirtualFolder* node = CurrentFolder();
  int cmd = 0;
  // Only servers, IOP and IDE arrays and users map to a command. Everything else, a null node
  // included, beeps and returns.
  switch (node ? node->nodeType() : kNodeUnknown) {
    case kNodeServer:
      cmd = kCmdDeleteServer;
      break;
    case kNodeIopArray:
    case kNodeIdeArray:
      cmd = kCmdDeleteArray;
      break;
    case kNodeUser:
      cmd = kCmdDeleteUser;
      break;
    default:
      // A serial array too: its delete is on the menu and the tool bar, not on the key.
      ui_.Beep(kBeepHand);
      return;
  }
  // A command that is disabled does nothing, and the key does not beep.
  if (IsCommandEnabled(cmd)) OnCommand(cmd);
}

void CDremmoralDoc::CommandCreateArray(CVirtualFolder* node) {
  if (!node || !node->HasMethod("CreateArray")) return;
  const char* entry = nullptr;
  // Only IOP and serial controllers get an entry. Other types return before any flag is touched.
  if (node->nodeType() == kNodeIopController) entry = "New Array@o--@3";
  if (node->nodeType() == kNodeSerialController) entry = "Ary0@o--@22";
  if (!entry) return;
  PeaRef<CVirtualFolder> keep(node);
  // These flags are set before the child is added, so they remain set even when AddFolderFromEntry
  // fails.
  node->SetFlags(CVirtualFolder::kFlagPassive, CVirtualFolder::kFlagPassive);
  node->setKeepChildren(true);
  auto* added = dynamic_cast<CVirtualFolder*>(node->AddFolderFromEntry(entry));
  if (!added) return;
  added->SetLocalProperty("name", LoadString(kStrArray));
  added->SetFlags(CVirtualFolder::kFlagNew, CVirtualFolder::kFlagNew);
  node->NotifyViews(kHintChildrenChanged, node);
  // Selecting the new child in the outline makes it the current node for the commands that follow.
  ui_.SelectInOutline(added);
}

void CDremmoralDoc::CommandRefresh(CVirtualFolder* node) {
  if (!node) return;
  PeaRef<CVirtualFolder> keep(node);
  GetNodeImage(node);
  const int t = node->nodeType();
  // An agent whose bValidProfile reads 0 (a missing value reads 1) is closed and has its pending
  // listing cleared before Refresh, instead of a Reload.
  if (t == kNodeAgent && node->GetIntProperty("bValidProfile", 1, true) == 0) {
    node->setOpen(false);
    node->setListingPending(false);
    node->Refresh();
  } else if (t == kNodeChannel || t == kNodeUserAccounts || t == kNodeIdeChannel) {
    // nothing to re-read
  } else {
    node->Reload();
  }
  // After refreshing an IOP controller, a serial array or a serial controller, every new-array
  // mark is dropped.
  if (t == kNodeIopController || t == kNodeSerialArray || t == kNodeSerialController) ClearNewArrayMarks();
}

void CDremmoralDoc::CommandDeleteUser(CVirtualFolder* node) {
  if (!node) {
    ui_.Beep(kBeepHand);
    return;
  }
  auto* parent = dynamic_cast<CVirtualFolder*>(node->GetParent());
  if (!parent || !parent->HasMethod("DeleteUser")) return;
  PeaRef<CVirtualFolder> keep(node);
  PeaRef<CVirtualFolder> keepParent(parent);
  // The user's name property is used when present, else the node's own name. That string is what
  // DeleteUser receives.
  const std::string name = node->GetProperty("name", node->name(), true);
  if (CVirtualFolder* agent = node->FindAgent()) {
    const std::string token = agent->GetProperty("UserProfile", "", true);
    // The user the agent is logged on as is refused, with a message. The names are compared
    // case-insensitively, and only while the agent's profile reads as valid; a missing value
    // counts as invalid here.
    if (agent->GetIntProperty("bValidProfile", 0, true) != 0 && EqualsNoCase(crypto::TokenUserName(token), name)) {
      ShowMessage(MessageBoxRequest{kStrDeleteLoggedOnUser, "", "", MsgButtons::Ok, MsgIcon::Exclamation, false});
      return;
    }
  }
  if (ShowMessage(MessageBoxRequest{kStrConfirmDeleteUser, "", "", MsgButtons::OkCancel, MsgIcon::Question,
                                    false}) != kIdOk) {
    return;
  }
  // The box ran a nested loop: a user (or users folder) pruned meanwhile is not deleted blindly.
  if (!IsInTree(node) || node->GetParent() != parent) return;
  parent->Invoke("DeleteUser", name);
}

void CDremmoralDoc::CommandBeeper(CVirtualFolder* node) {
  // The flag toggles for any node, null included. Only controllers and enclosures are also told to
  // switch their buzzer.
  beeper_ = !beeper_;
  if (!node) return;
  const int t = node->nodeType();
  if (t == kNodeIopController || t == kNodeEnclosure || t == kNodeSerialController) {
    node->Invoke(beeper_ ? "TurnOnBuzzer" : "SilentBuzzer", "");
  }
}

void CDremmoralDoc::CommandFont() {
  FontChoice start{display_.paneFont, display_.foregroundColor};
  std::optional<FontChoice> chosen = ui_.PickFont(start);
  if (!chosen) return;
  display_.paneFont = chosen->description;
  display_.foregroundColor = chosen->colour;
  // sysFont becomes false only when the chosen description is exactly 60 bytes long. The text
  // colour always becomes custom once a font is picked.
  display_.sysFont = display_.paneFont.size() != 60;
  display_.sysTxtColor = false;
  // Fonts and text colour are announced as two separate hints, each with a null node.
  UpdateAllViews(kHintFont, nullptr);
  UpdateAllViews(kHintTextColour, nullptr);
}

void CDremmoralDoc::CommandBackground() {
  std::optional<std::uint32_t> colour = ui_.PickColour(display_.backgroundColor);
  // A cancelled picker leaves both the colour and sysBkColor as they were.
  if (!colour) return;
  display_.backgroundColor = *colour;
  display_.sysBkColor = false;
  UpdateAllViews(kHintBackground, nullptr);
}

void CDremmoralDoc::OnCommand(int id) {
  // kCmdClearCommandNode is never queued: it runs at once, even inside a callback or under an open
  // box.
  if (id != kCmdClearCommandNode && (callbackDepth_ > 0 || boxOpen_ > 0)) {
    // A command may ask a question, which can be answered only outside the engine's callbacks
    // and when no other box is open: it runs then, on the node that is current now.
    pendingCommands_.push_back(PendingCommand{id, PeaRef<CPea>(GetCurrentNode())});
    ScheduleFlush();
    return;
  }
  if (id == kCmdClearCommandNode) {
    SetCommandNode(nullptr);
    return;
  }
  CPea* current = GetCurrentNode();
  // The node and its folder view are held across Run, whose result is ignored. The enable rule is
  // not asked here.
  PeaRef<CPea> keep(current);
  PeaRef<CVirtualFolder> keepNode(AsFolder(current));
  (void)commands_.Run(id, current);
}

}  // namespace kelm::console
