#pragma once
// The console's command ids: the document's, the panes' and the frame's own.

namespace kelm::console {

// Command ids. The frame's own commands (bars, panes, scrolling, help, exit) are listed too, so that
// menus, accelerators, prompts and the command table name them from one place.
enum CommandId : int {
  kCmdOk = 1,
  kCmdOutlineBar = 150,  // show or hide the outline bar
  kCmdClearCommandNode = 8192,
  kCmdRebuildArray = 32777,
  kCmdSyncArray = 32778,
  kCmdDeleteArray = 32781,
  kCmdRefresh = 32784,
  kCmdCollapseNode = 32791,
  kCmdAddUser = 32799,
  kCmdDeleteUser = 32802,
  kCmdNewServer = 32807,
  kCmdCreateArray = 32809,
  kCmdRebuildDisk = 32810,
  kCmdDeleteServer = 32811,
  kCmdDisconnect = 32813,
  kCmdConnect = 32814,
  kCmdRename = 32816,
  kCmdExpandNode = 32817,
  kCmdReadEvents = 32818,
  kCmdClearEvents = 32819,
  kCmdFont = 32821,
  kCmdBackground = 32822,
  kCmdHideOutline = 32826,
  kCmdDeleteKey = 32827,
  kCmdRemoveFromNewArray = 32828,
  kCmdAutoDemo = 32829,
  kCmdContinue = 32832,
  kCmdPause = 32833,
  kCmdStop = 32834,
  kCmdBeeper = 32835,
  kCmdNextItem = 32840,
  kCmdPreviousItem = 32841,
  kCmdLogin = 32842,
  kCmdLogout = 32843,
  kCmdNextPane = 32844,
  kCmdScrollColumnRight = 32847,
  kCmdScrollColumnLeft = 32848,
  kCmdScrollLineDown = 32849,
  kCmdScrollLineUp = 32850,
  kCmdScrollPageDown = 32851,
  kCmdScrollPageUp = 32852,
  kCmdAddToNewArray = 32853,
  kCmdKeyboardHelp = 32854,
  kCmdRunOnStartup = 32857,
  kCmdAbout = 57664,
  kCmdAppExit = 57665,  // the program's exit
  kCmdToolBar = 59392,
  kCmdStatusBar = 59393,
};

}  // namespace kelm::console
