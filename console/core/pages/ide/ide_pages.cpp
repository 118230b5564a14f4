/*
 * Presents three IDE node pages. The array and disk pages read node properties into cached text
 * structs and paint them as rows of label, colon and value. The controller page edits five
 * settings and sends each one as an agent method call. A page refreshes when a value-change or
 * child-arrival notice touches its folder or a direct child of it, and the painted pages call
 * Changed only when their compared texts differ. The controller page listens for invoke replies on
 * the shown folder and counts the sends it awaits. After the administrator agrees to reboot, it
 * reboots only when every counted reply was functional; otherwise it gives up, either with a
 * message or when its timer expires.
 */
#include "console/core/pages/ide/ide_pages.h"

#include "console/core/document.h"
#include "console/core/pages/common/page_texts.h"
#include "console/core/pages/serial/serial_pages.h"
#include "console/core/strings.h"
#include "message/message.h"

namespace kelm::console::pages {

namespace {

constexpr int kBoldWeight = 700;
constexpr unsigned kStatusSynchronizing = 256;
constexpr unsigned kStatusAssigned = 512;
constexpr unsigned kStatusOffline = 0x80000001u;
constexpr int kStatusUnknown = 6;

// True when the notice's node is the shown folder itself or a direct child of it. A deeper
// descendant, or a null pointer on either side, does not count.
bool Touches(const CPea* node, const CVirtualFolder* shown) {
  return node && shown && (node == shown || node->GetParent() == shown);
}

// Draws the label between kIdeLabelX and kIdeColonX and a colon between kIdeColonX and kIdeValueX
// on one row kIdeTextHeight high. Both use the display's foreground colour and the given weight.
void Label(DrawList& out, const CDremmoralDoc::Display& display, int y, const char* label, int weight = kBoldWeight) {
  out.Text({kIdeLabelX, y, kIdeColonX, y + kIdeTextHeight}, label, display.foregroundColor, weight);
  out.Text({kIdeColonX, y, kIdeValueX, y + kIdeTextHeight}, ":", display.foregroundColor, weight);
}

// Draws the label, then the value from kIdeValueX to the page's right edge in the caller's colour.
// The value uses the text call's default weight, not the label's weight.
void Row(DrawList& out, const CDremmoralDoc::Display& display, int y, int width, const char* label, const std::string& value,
         ColorRef colour, int weight = kBoldWeight) {
  Label(out, display, y, label, weight);
  out.Text({kIdeValueX, y, width, y + kIdeTextHeight}, value, colour);
}

// Green only when the status equals the loaded functional string exactly. Any other text, such as
// "Warning", "Unknown" or an empty string, is drawn red.
ColorRef StateColour(const std::string& status) {
  return status == LoadString(kStrFunctional) ? kColourGreen : kColourRed;
}

}  // namespace

// --- array ---

void IdeArrayPage::OnShowNode() {
  // Clearing the texts and putting percent_ at -1 makes Update compare the new folder against
  // empty values. Without this, it would compare against the previously shown array's values.
  t_ = Texts();
  percent_ = -1;
  Update();
}

void IdeArrayPage::OnUpdate(int hint, CPea* node) {
  // Other hints are ignored, as are notices about nodes deeper than the folder's direct children.
  if ((hint == kHintValuesChanged || hint == kHintChildArrived) && Touches(node, GetFolder())) Update();
}

void IdeArrayPage::Update() {
  CVirtualFolder* a = GetFolder();
  if (!a) return;
  // The percent feeds the status text and is also compared on its own. A progress change therefore
  // repaints even when the status text comes out the same.
  const int percent = a->GetIntProperty("percent", 0);
  Texts t;
  t.mode = a->GetProperty("RAID_Mode", "");
  t.status = ArrayStatusText(a->GetIntProperty("Status", 0), percent, false);
  t.size = a->GetProperty("Size", "");
  t.blockSize = a->GetProperty("Block Size", "");
  t.cyls = a->GetProperty("Cyls", "");
  t.heads = a->GetProperty("Heads", "");
  t.sectors = a->GetProperty("Sectors", "");
  const bool same = percent == percent_ && t.status == t_.status && t.mode == t_.mode && t.size == t_.size &&
                    t.blockSize == t_.blockSize && t.cyls == t_.cyls && t.heads == t_.heads &&
                    t.sectors == t_.sectors;
  // The new read is stored whether it differs or not, so the next Update compares against it.
  percent_ = percent;
  t_ = std::move(t);
  if (same) return;
  Changed();
}

// The block-size row appears only for these two exact mode strings. Any other mode, including an
// empty one, hides it.
bool IdeArrayPage::showsBlockSize() const { return t_.mode == "STRIPING" || t_.mode == "STRIPING + MIRRORING"; }

// Rows sit 30 pixels apart from y=10. The Mapping block stacks cylinders, heads and sectors at
// 100, 120 and 140, with their unit words at kIdeMappingLabelX. A page without a folder paints
// only its background.
void IdeArrayPage::Paint(DrawList& out, int width, int height) {
  const CDremmoralDoc::Display& display = document().display();
  out.FillRect({0, 0, width, height}, display.backgroundColor);
  if (!GetFolder()) return;
  const ColorRef value = kColourValue;
  Row(out, display, 10, width, "RAID Mode", t_.mode, value);
  Label(out, display, 40, "Array Status");
  // The status rectangle is erased on its own before the status text is drawn over it.
  out.FillRect(kStatusLine, display.backgroundColor);
  out.Text({kIdeValueX, 40, kStatusLine.right, 40 + kIdeTextHeight}, t_.status, StateColour(t_.status));
  Row(out, display, 70, width, "Array Size", t_.size, value);
  Row(out, display, 100, width, "Mapping", t_.cyls, value);
  out.Text({kIdeMappingLabelX, 100, width, 100 + kIdeTextHeight}, "Cyls", display.foregroundColor);
  out.Text({kIdeValueX, 120, kIdeMappingLabelX, 120 + kIdeTextHeight}, t_.heads, value);
  out.Text({kIdeMappingLabelX, 120, width, 120 + kIdeTextHeight}, "Heads", display.foregroundColor);
  out.Text({kIdeValueX, 140, kIdeMappingLabelX, 140 + kIdeTextHeight}, t_.sectors, value);
  out.Text({kIdeMappingLabelX, 140, width, 140 + kIdeTextHeight}, "Sectors", display.foregroundColor);
  if (showsBlockSize()) Row(out, display, 170, width, "Block Size", t_.blockSize, value);
}

// --- disk ---

IdeDiskState IdeDiskStateOf(int status, int rebuild) {
  IdeDiskState s;
  s.usage = std::string(LoadString(185));
  // The cast lets kStatusOffline (0x80000001u), which arrives as a negative int, match its case.
  switch (static_cast<unsigned>(status)) {
    case kStatusSynchronizing:
      s.status = std::string(LoadString(kStrFunctional));
      s.usage = std::string(LoadString(186));
      break;
    case kStatusAssigned:
      s.status = std::string(LoadString(kStrFunctional));
      s.usage = std::string(LoadString(187));
      break;
    case kStatusOffline:
      s.status = std::string(LoadString(kStrOffline));
      s.offline = true;
      break;
    default:  // 6 and every state this page does not know
      (void)kStatusUnknown;
      s.status = "Unknown";
      break;
  }
  if (rebuild == 1 || rebuild == 2) {
    s.status = "Warning";
    s.note = rebuild == 1 ? "(Rebuilding)" : "(Needs Rebuilding)";
  }
  return s;
}

void IdeDiskPage::OnShowNode() {
  t_ = Texts();
  Update();
}

void IdeDiskPage::OnUpdate(int hint, CPea* node) {
  if ((hint == kHintValuesChanged || hint == kHintChildArrived) && Touches(node, GetFolder())) Update();
}

void IdeDiskPage::Update() {
  CVirtualFolder* d = GetFolder();
  if (!d) return;
  Texts t;
  t.model = d->GetProperty("model", "");
  t.size = d->GetProperty("Size", "");
  // A missing Status reads as -1, which falls to the default case and shows "Unknown".
  const IdeDiskState s = IdeDiskStateOf(d->GetIntProperty("Status", -1), d->GetIntProperty("Rebuild", 0));
  t.status = s.status;
  t.usage = s.usage;
  t.note = s.note;
  t.mode = d->GetProperty("Timing_Mode", "");
  // An offline disk shows "Unknown" for SMART whatever the smart property holds.
  t.smart = s.offline ? "Unknown" : d->GetProperty("smart", "");
  t.cyls = d->GetProperty("Cyls", "");
  t.heads = d->GetProperty("Heads", "");
  t.sectors = d->GetProperty("Sectors", "");
  const bool same = t.model == t_.model && t.size == t_.size && t.status == t_.status && t.usage == t_.usage &&
                    t.note == t_.note && t.mode == t_.mode && t.smart == t_.smart;
  // t_ takes the new read in either case, so the next comparison is against it.
  t_ = std::move(t);
  if (!same) Changed();
}

void IdeDiskPage::Paint(DrawList& out, int width, int height) {
  const CDremmoralDoc::Display& display = document().display();
  out.FillRect({0, 0, width, height}, display.backgroundColor);
  if (!GetFolder()) return;
  constexpr int kPlain = 400;  // the disk page's labels are not bold
  Row(out, display, 10, width, "Disk Model", t_.model, kColourValue, kPlain);
  Label(out, display, 40, "Disk Status", kPlain);
  // When a note exists, the status cell narrows to end at kIdeNoteX so that the red note can
  // follow it on the same row.
  out.Text({kIdeValueX, 40, t_.note.empty() ? width : kIdeNoteX, 40 + kIdeTextHeight}, t_.status,
           StateColour(t_.status));
  if (!t_.note.empty()) out.Text({kIdeNoteX, 40, width, 40 + kIdeTextHeight}, t_.note, kColourRed);
  Row(out, display, 70, width, "Disk Size", t_.size, kColourValue, kPlain);
  Row(out, display, 100, width, "Mode Setting", t_.mode, kColourValue, kPlain);
  Row(out, display, 130, width, "Configuration", t_.usage, kColourValue, kPlain);
  Row(out, display, 160, width, "S.M.A.R.T Status", t_.smart, kColourValue, kPlain);
}

// --- controller ---

IdeControllerPage::~IdeControllerPage() { Listen(nullptr); }

// Switching folders moves the page's listener registration from the old folder to the new one. It
// also clears the reply count, the functional flag, the reboot request and the timer, so replies
// sent for one node cannot complete a reboot for another. Calling it with the same node returns
// early and keeps a pending wait intact.
void IdeControllerPage::Listen(CVirtualFolder* node) {
  if (listening_.get() == node) return;
  if (listening_) listening_->RemoveListener(this);
  listening_ = PeaRef<CVirtualFolder>(node);
  awaited_ = 0;
  allFunctional_ = true;
  rebootAsked_ = false;
  confirmTimer_.stop();
  if (node) node->AddListener(this);
}

void IdeControllerPage::OnShowNode() {
  Listen(GetFolder());
  // Listen runs before Fill so that replies are received for the folder being filled. Fill
  // discards every edit only when shown_.Again returns false.
  Fill(!shown_.Again(GetFolder()));
}

void IdeControllerPage::OnUpdate(int hint, CPea* node) {
  if ((hint == kHintValuesChanged || hint == kHintChildArrived) && Touches(node, GetFolder())) Fill(false);
}

// Text values go straight into c_, while each setting goes through its EditedValue. With
// everything set, all edits are forgotten first. Changed is called on every call that finds a
// folder.
void IdeControllerPage::Fill(bool everything) {
  CVirtualFolder* c = GetFolder();
  if (!c) return;
  if (everything) Untouch();
  c_.irq = c->GetProperty("IRQ", "");
  c_.busMasterBase = c->GetProperty("BMB", "");
  c_.romBase = c->GetProperty("RBA", "");
  c_.driverVersion = c->GetProperty("DV", "");
  c_.hardware = c->GetProperty("HardWare", "");
  // "Status" is not one of the IDE controller's values, so it is not asked for.
  smart_.Load(c->GetIntProperty("GetSmart", 0) != 0);
  pciBus_.Load(c->GetIntProperty("GetPCIBus", 0));
  writeCache_.Load(c->GetIntProperty("GetCachePolicy", 0) != 0);
  hotSpare_.Load(c->GetIntProperty("GetDisableHotSpare", 0) != 0);
  rate_.Load(c->GetIntProperty("GetMaintenanceRate", 0));
  Changed();
}

void IdeControllerPage::Untouch() {
  smart_.Reset();
  pciBus_.Reset();
  writeCache_.Reset();
  hotSpare_.Reset();
  rate_.Reset();
}

// Each control needs its setter method to be allowed. Commit and Reset need at least one allowed
// setter and no reboot waiting on replies.
IdeControllerPage::Enables IdeControllerPage::enables() const {
  Enables e;
  const CVirtualFolder* c = GetFolder();
  e.disableHotSpare = MethodAllowed(c, "SetDisableHotSpare");
  e.writeCache = MethodAllowed(c, "SetCachePolicy");
  e.smart = MethodAllowed(c, "SetSmart");
  e.pciBus = MethodAllowed(c, "SetPCIBus");
  e.maintenanceRate = MethodAllowed(c, "SetMaintenanceRate");
  // While the reboot waits for the agent's answers, nothing more is sent or reset.
  e.commit = (e.disableHotSpare || e.writeCache || e.smart || e.pciBus || e.maintenanceRate) && !rebootAsked_;
  return e;
}

void IdeControllerPage::SetSmart(bool on) {
  smart_.Set(on);
  Changed();
}
void IdeControllerPage::SetWriteCache(bool on) {
  writeCache_.Set(on);
  Changed();
}
void IdeControllerPage::SetDisableHotSpare(bool on) {
  hotSpare_.Set(on);
  Changed();
}
void IdeControllerPage::SetMaintenanceRate(int v) {
  rate_.Set(v);
  Changed();
}
void IdeControllerPage::SetPciBus(int v) {
  pciBus_.Set(v);
  Changed();
}
// Refilling during a pending reboot would replace the values whose confirmations are still
// awaited.
void IdeControllerPage::Reset() {
  if (rebootAsked_) return;
  Fill(true);
}

// Changed, allowed settings are sent in a fixed order, and sending stops at the first Invoke that
// fails. Each successful send marks its field sent, adds one awaited reply and records whether it
// needs a reboot. SMART, cache policy and hot spare need one; PCI bus and maintenance rate do not.
// Example: changing write cache and rate sends two calls, raises awaited_ by 2 and asks about
// rebooting. The hold keeps the folder referenced across the message box.
void IdeControllerPage::Commit() {
  PeaRef<CVirtualFolder> hold(GetFolder());
  CVirtualFolder* c = hold.get();
  if (!c || !NodeInTree() || rebootAsked_) return;
  bool failed = false;
  bool needsReboot = false;
  const auto send = [&](const char* method, auto& field, bool reboot) {
    if (failed || !field.Changed() || !MethodAllowed(c, method)) return;
    // The value is sent as an int in text, so a true check box goes as "1".
    if (c->Invoke(method, std::to_string(static_cast<int>(field.value()))) != 0) {
      failed = true;
      return;
    }
    field.Sent();
    ++awaited_;
    needsReboot |= reboot;
  };
  // Only allFunctional_ starts afresh. Replies still awaited from an earlier commit keep counting
  // in awaited_.
  allFunctional_ = true;
  send("SetSmart", smart_, true);
  send("SetPCIBus", pciBus_, false);
  send("SetCachePolicy", writeCache_, true);
  send("SetDisableHotSpare", hotSpare_, true);
  send("SetMaintenanceRate", rate_, false);
  // Edits are forgotten after sending, including those left unsent after a failure.
  Untouch();
  Changed();
  if (failed) {
    ConnectionError(document());
    return;
  }
  if (!needsReboot) return;
  // Replies can arrive while the question is open, so the checks below look at their results.
  if (MessageText(document(), kRebootQuestion, MsgIcon::Exclamation, MsgButtons::YesNo) != kIdYes) return;
  if (hold.get() != listening_.get()) return;  // the page moved on while it asked
  // A reply that came back non-functional during the question ends the reboot at once.
  if (!allFunctional_) return GiveUp();
  rebootAsked_ = true;
  // If every reply already arrived during the question, the reboot goes ahead now. Otherwise the
  // page waits up to kConfirmWait, and GiveUp runs if the time runs out.
  if (awaited_ == 0) return Confirmed();
  Changed();
  confirmTimer_ = document().loop().singleShot(kConfirmWait, [this] { GiveUp(); });
}

// Only final replies count, and only while some are awaited, so extra replies cannot push the
// count below zero. Before a reboot is asked, replies only lower the count and record failures.
// Once it is asked, the first non-functional reply gives up, and the last awaited reply, if all
// were functional, confirms.
void IdeControllerPage::OnInvokeReply(int status, const std::string& text) {
  if (status != kStatusFinal || awaited_ == 0) return;
  --awaited_;
  if (ParseResultCode(text) != kResultFunctional) allFunctional_ = false;
  if (!rebootAsked_) return;
  if (!allFunctional_) {
    GiveUp();
  } else if (awaited_ == 0) {
    Confirmed();
  }
}

// The request and timer are cleared before rebooting. If RebootMachine fails, a message is shown,
// and the main window closes in either case.
void IdeControllerPage::Confirmed() {
  rebootAsked_ = false;
  confirmTimer_.stop();
  Changed();
  UiServices& ui = document().ui();
  if (!ui.RebootMachine()) MessageText(document(), kRebootFail, MsgIcon::Stop);
  ui.CloseMainWindow();
}

// The request and timer are cleared, so Commit and Reset are enabled again before the message box
// appears.
void IdeControllerPage::GiveUp() {
  rebootAsked_ = false;
  confirmTimer_.stop();
  Changed();
  MessageText(document(), kNotConfirmed, MsgIcon::Exclamation);
}

}  // namespace kelm::console::pages
