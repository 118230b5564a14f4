#pragma once
// The node types of the mirrored tree with their predicates, and the document's hints: what a
// view or a command needs to tell nodes apart, without the tree itself.

namespace kelm::console {

// Node type numbers the console uses.
enum NodeType : int {
  kNodeUnknown = -1,
  kNodeConsoleRoot = 0,
  kNodeServer = 1,
  kNodeAgent = 2,
  kNodeIopArray = 3,
  kNodeIopController = 4,
  kNodeChannel = 5,
  kNodeIopDisk = 6,
  kNodeEnclosure = 7,
  kNodePower = 8,
  kNodeFan = 9,
  kNodeTemperature = 10,
  kNodeVoltage = 11,
  kNodeUserAccounts = 12,
  kNodeUser = 13,
  kNodeRaidSystem = 14,
  kNodeSensorGroup = 17,
  kNodeIdeArray = 18,
  kNodeIdeController = 19,
  kNodeIdeChannel = 20,
  kNodeIdeDisk = 21,
  kNodeSerialArray = 22,
  kNodeSerialController = 23,
  kNodeSerialDisk = 24,
  kNodeSerialEnclosure = 25,
  kNodeShortCut = 126,
};

// Document hints.
enum Hint : int {
  kHintInitialUpdate = 256,
  kHintCurrentChanged = 257,
  kHintChildrenChanged = 258,
  kHintValuesChanged = 259,
  kHintChildArrived = 260,
  kHintBackground = 261,
  kHintTextColour = 262,
  kHintFont = 263,
};

inline bool IsArrayType(int t) { return t == kNodeIopArray || t == kNodeIdeArray || t == kNodeSerialArray; }
inline bool IsDiskType(int t) { return t == kNodeIopDisk || t == kNodeIdeDisk || t == kNodeSerialDisk; }

}  // namespace kelm::console
