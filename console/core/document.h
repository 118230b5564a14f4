#pragma once
// The console's one document: the mirrored tree, the agent connection, the display settings, the
// current node every command acts on, the commands with their enable rules, the node labels and
// images, and the one-second poll.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/core/command_ids.h"
#include "console/core/command_table.h"
#include "console/core/node_marks.h"
#include "console/core/pellwick.h"
#include "console/core/ui_services.h"
#include "console/core/virtual_folder.h"
#include "message/message_api.h"
#include "platform/base/clock.h"
#include "platform/loop/event_loop.h"
#include "platform/registry/profile.h"

namespace kelm::console {

// A view of the document: told of every hint.
class DocumentView {
 public:
  virtual ~DocumentView() = default;
  virtual void OnUpdate(int hint, CPea* node) = 0;
  // The one-second poll: the outline's demo step and the current page's refresh.
  virtual void OnPoll() {}
};

// What a pane shows for a node.
struct NodeLabel {
  int nodeType = kNodeUnknown;
  std::string text;
  CPea* node = nullptr;  // null when the node went away while it was labelled
};

// Where the document keeps what it must not hard-wire, so that tests run it in a private root.
struct DocumentOptions {
  std::string registryKey = "Velkari Technology Inc.";
  std::string appName = "Kelm";
  // The channel to the local agent; the real one when empty.
  ChannelFactory channelFactory;
  // The console program's own path, for the run-on-startup value.
  std::string programPath;
};

class CDremmoralDoc {
 public:
  static constexpr std::size_t kNewArraySlots = 8;
  // Full progress reads per poll: at least this many, and enough for every watched array to be read
  // within this many polls.
  static constexpr std::size_t kMinFullReadsPerPoll = 4;
  static constexpr std::size_t kFullReadSpreadPolls = 30;

  CDremmoralDoc(UiServices& ui, plat::EventLoop& loop, const plat::Clock& clock, DocumentOptions options = {});
  ~CDremmoralDoc();
  CDremmoralDoc(const CDremmoralDoc&) = delete;
  CDremmoralDoc& operator=(const CDremmoralDoc&) = delete;

  // The first update of a new document: the local agent is added and connected.
  void OnInitialUpdate();
  // Saves the agents' logon profiles and the display settings (the desktop asks before it ends a
  // session, which may still be cancelled); Close saves too, then closes every connection.
  void Save();
  void Close();

  CRootFolder* root() const { return root_; }
  CPeaLink* link() { return &link_; }
  UiServices& ui() { return ui_; }
  plat::EventLoop& loop() { return loop_; }
  const plat::Clock& clock() const { return clock_; }
  const plat::reg::Profile& profile() const { return profile_; }

  // Views and hints.
  void AddView(DocumentView* view);
  void RemoveView(DocumentView* view);
  void UpdateAllViews(int hint, CPea* node);

  // The current node, owned here: the command node when set (a context menu's node, for the
  // command chosen from it), else the selection of the active view. Each view reports its own
  // selection whenever it changes and its activation when it takes the focus; commands and their
  // enable states read only GetCurrentNode().
  enum class ViewRole { Outline, List, Property };
  CPea* GetCurrentNode() const;
  void SetCommandNode(CPea* node);
  CPea* commandNode() const { return commandNode_.get(); }
  void SetViewSelection(ViewRole view, CPea* node);
  void SetActiveView(ViewRole view);
  ViewRole activeView() const { return activeView_; }
  CPea* viewSelection(ViewRole view) const { return selections_[static_cast<std::size_t>(view)].get(); }
  // Told whenever the current node may have changed (the frame updates its commands' states).
  std::function<void()> onCurrentChanged;
  // Whether the node is still in the tree below the console root (false for null or a pruned node).
  bool IsInTree(const CPea* node) const;
  void OnSelectionChanged(CPea* node);

  // Commands: one table, the document's own entries and those the panes and the frame register.
  // OnCommand runs an entry without asking its rule (the callers ask IsCommandEnabled first).
  CommandTable& commands() { return commands_; }
  void OnCommand(int id);
  bool IsCommandEnabled(int id);
  // The same rule for a given node instead of the current one (the node caches use it).
  bool IsCommandEnabledFor(int id, CPea* node);
  bool IsCommandChecked(int id) const;
  // The Delete key in the outline pane: the delete command that applies, only when enabled.
  void OnDeleteKey();

  // What a view shows for a node; building either reads and changes nothing.
  NodeLabel BuildNodeLabel(CPea* node) const;
  int GetNodeImage(CPea* node) const;
  // The images of a free disk.
  static bool IsFreeDiskImage(int image) { return image == kImageFreeDisk || image == kImageFreeDiskAlt; }
  static constexpr int kImageFreeDisk = 7;
  static constexpr int kImageFreeDiskAlt = 8;
  void OnNodeTypeSet(CVirtualFolder* node);
  void Poll();
  void WatchArray(CVirtualFolder* node);
  void UnwatchArray(CVirtualFolder* node);

  // Connections.
  void AddLocalAgent();
  void ConnectServer();
  void DisconnectServer();
  void DeleteServer();
  void NewServer();
  void OnServerConnected(CPellwick* connection);
  void OnConnectionClosed(CPellwick* connection);
  void RemoveConnection(CPellwick* connection);
  // A request of this node timed out: the node's connection goes (the node stays, marked disconnected).
  void DisconnectNode(CVirtualFolder* node);
  const std::vector<CPellwick*>& connections() const { return connections_; }
  ChannelFactory channelFactory() const;

  // Logon.
  int BuildCredentials(CVirtualFolder* node, std::string& out);
  void OnLogonReply(CVirtualFolder* node, int status, const std::string& text);
  void Login();
  void Logout();
  bool autoLogon() const { return autoLogon_; }
  // The local agent's token words, from the machine's registry.
  static void ReadLocalToken(std::uint32_t& word1, std::uint32_t& word2);

  // Message boxes, one at a time. A box asked for inside a reply callback or while another box is
  // open waits in a queue and shows, in order, once nothing is open (its answer is OK). A question
  // (OK/Cancel, Yes/No) cannot wait for its answer there: it is not shown and answers Cancel or No.
  // Commands that ask therefore never run from a callback or under an open box: OnCommand queues
  // them until then.
  int ShowMessage(MessageBoxRequest request);
  // The first query of a connection timed out: the agent it was opening is disconnected.
  void OnFirstQueryTimedOut(CPellwick* connection);
  // A node leaves the tree: the document forgets every mark it kept for it.
  void ForgetNode(const CPea* node);
  // Runs fn on the loop once the current call has returned; dropped with the document.
  void Defer(std::function<void()> fn);
  // The stored form of a token without its password: the user name and '@'.
  static std::string NameOnlyToken(const std::string& name);

  // Brackets the engine's callbacks.
  class CallbackScope {
   public:
    explicit CallbackScope(CDremmoralDoc* doc);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

   private:
    CDremmoralDoc* doc_;
  };

  // Dragging disks onto an array (outline and list pane): whether the nodes may be dragged, whether
  // a drop on the target would take them all, and the drop itself (false when refused; nothing
  // changes then).
  bool CanDragNodes(const std::vector<CPea*>& nodes);
  bool CanDropOn(const std::vector<CPea*>& nodes, CPea* target);
  bool DropOn(const std::vector<CPea*>& nodes, CPea* target);

  // New-array disks.
  void AddDisksToNewArray(const std::vector<CPea*>& disks);
  bool CanAddToNewArray(CPea* disk);
  void ForgetNewArrayDisk(CPea* disk);
  void ClearNewArrayMarks();
  // A new array was sent to the controller: the first array that appears under it afterwards is the
  // one made, and the outline selects it. TakeCreatedArray hands it over once (null until then).
  void ExpectCreatedArray(CVirtualFolder* controller);
  CPea* TakeCreatedArray(CPea* controller);
  // The initialisation choice of the last create-array options dialog (saved with the display settings).
  void setLastInitialization(bool on) { initialize_ = on ? 1 : 0; }
  bool lastInitialization() const { return initialize_ != 0; }

  // State other parts read: the marks of the tree (kept by marks(), from the hints).
  const NodeMarks& marks() const { return marks_; }
  bool freeDiskAvailable() const { return marks_.freeDisk(); }
  std::size_t newArrayDiskCount() const { return newArrayDisks_.size(); }
  void setFreeDiskAvailable(bool v) { marks_.ForceFreeDisk(v); }
  void ClearFreeDiskAvailable() { marks_.ForceFreeDisk(false); }
  // An array still in the tree is "Critical" or "Offline" (alarm), or runs a task that blocks array
  // creation; arrays cut off with a pruned branch count no more.
  bool alarm() const { return marks_.alarm(); }
  bool arrayTaskRunning() const { return marks_.arrayTaskRunning(); }
  bool beeper() const { return beeper_; }
  bool connectAllowed() const { return connectAllowed_; }
  bool notIntelligentIo() const { return marks_.notIntelligentIo(); }
  bool runOnStartup() const { return runOnStartup_; }
  int guiStatusCount() const { return marks_.guiStatusCount(); }
  std::string userText() const { return userText_; }
  void setReloadAfterLogin(bool arrays, bool controllers) {
    reloadArrays_ = arrays;
    reloadControllers_ = controllers;
  }

  // Display settings ("Format").
  struct Display {
    bool sysFont = true;
    std::vector<std::uint8_t> paneFont;
    bool sysBkColor = true;
    ColorRef backgroundColor = kColorWhite;
    bool sysTxtColor = true;
    ColorRef foregroundColor = kColorBlack;
  };
  const Display& display() const { return display_; }

  // Run on startup (the machine's Run value).
  bool IsRunOnStartup() const;
  bool WriteRunOnStartup() const;
  bool DeleteRunOnStartup() const;

  // The agent stop on a real session end: once, and waiting only when the event was opened.
  // sleeper waits the given milliseconds.
  void StopLocalAgent(const std::function<void(int)>& sleeper);

 private:
  class DocLink : public CPeaLink {};
  struct Watched {
    CVirtualFolder* node;
    int count;
    std::int64_t lastFull = -1;  // monotonic ms of the last full read
    int lightChecks = 0;
    int lastStatus = 0;
    bool fullDue = false;  // a full read was put off for want of room in a poll
  };

  void RegisterCommands();
  void LoadDisplay();
  void SaveDisplay();
  void SaveProfiles();
  void SaveAgentProfile(CVirtualFolder* agent);
  void RestrictProfileFile() const;
  void FlushMessages();
  void ScheduleFlush();
  void UpdateUserText();
  // The progress check of one watched array; true when it made a full read. With fullAllowed
  // false a full read that is due waits for a later poll.
  bool ProgressCheck(Watched& w, bool fullAllowed);
  void DropWatched(const CPea* node);
  CVirtualFolder* CurrentFolder();
  // An agent entry of the console root with no connection (never made, or closed).
  bool AgentWithoutLink(CVirtualFolder* node) const;
  void CommandCreateArray(CVirtualFolder* node);
  void CommandRefresh(CVirtualFolder* node);
  void CommandDeleteUser(CVirtualFolder* node);
  void CommandBeeper(CVirtualFolder* node);
  void CommandFont();
  void CommandBackground();
  bool CommandDeleteArrayEnabled(CVirtualFolder* node);
  bool CommandRemoveEnabled(CPea* node);
  CVirtualFolder* NewArrayUnder(CVirtualFolder* controller);
  // A disk's controller: two levels up (disk, channel, controller).
  static CVirtualFolder* ControllerOfDisk(CVirtualFolder* disk);

  UiServices& ui_;
  plat::EventLoop& loop_;
  CommandTable commands_;
  CommandTable::Registration ownCommands_;
  // Hears every hint before the views do, so what they build reads current marks.
  NodeMarks marks_{[this](const CPea* n) { return IsInTree(n); }};
  const plat::Clock& clock_;
  DocumentOptions options_;
  plat::reg::Profile profile_;
  DocLink link_;
  CRootFolder* root_ = nullptr;
  std::vector<CPellwick*> connections_;
  std::vector<DocumentView*> views_;
  PeaRef<CPea> commandNode_;
  std::array<PeaRef<CPea>, 3> selections_;
  // The property view is the active view until another takes the focus.
  ViewRole activeView_ = ViewRole::Property;
  Display display_;
  std::vector<PeaRef<CPea>> newArrayDisks_;
  PeaRef<CVirtualFolder> createdUnder_;       // the controller a new array was sent to
  std::vector<PeaRef<CPea>> arraysBefore_;   // its arrays then
  bool reloadArrays_ = false;
  bool reloadControllers_ = false;
  std::string userText_;
  bool runOnStartup_ = false;
  bool connectAllowed_ = true;
  bool autoLogon_ = false;
  bool beeper_ = true;
  std::vector<Watched> watched_;
  std::unordered_map<const CPea*, std::size_t> watchedAt_;  // each watched node's place in watched_
  std::size_t progressCursor_ = 0;  // where the next poll's progress checks start
  int serverCounter_ = 0;
  int callbackDepth_ = 0;
  std::deque<MessageBoxRequest> pendingMessages_;
  bool eventWaiting_ = false;  // an agent event's box is among the pending ones
  int eventsFolded_ = 0;       // events counted into it
  int boxOpen_ = 0;
  bool polling_ = false;
 public:
  // Boxes waiting to be shown (for tests and the frame).
  std::size_t pendingMessageCount() const { return pendingMessages_.size(); }

 private:
  struct PendingCommand {
    int id;
    PeaRef<CPea> node;
  };
  std::deque<PendingCommand> pendingCommands_;
  plat::Timer flushTimer_;
  std::vector<plat::Timer> reloadTimers_;
  std::vector<plat::Timer> deferred_;
  std::map<const CPea*, std::string> profileSections_;
  std::set<const CPea*> logoffPending_;
  bool explicitLogin_ = false;
  int initialize_ = 1;
  bool agentStopped_ = false;
  bool closed_ = false;
};

}  // namespace kelm::console
