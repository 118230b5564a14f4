/*
 * Binds an enclosure node's sensor children to fixed display slots and paints each visible slot's
 * text under its picture window. Bind clears every slot and assigns fans and supplies, temperature
 * sensors and channel boxes in child order, then UpdateSensor fills each slot's texts from its
 * sensor. OnUpdate rebinds or refreshes a single sensor depending on which node changed. The
 * buzzer button sends one invoke at a time, and buzzerPending_ keeps it disabled until the final
 * reply or a changed BuzzStatus arrives.
 */
#include "console/core/pages/iop/enclosure_page.h"

#include "console/core/document.h"
#include "console/core/strings.h"
#include "message/message.h"
#include "platform/base/format.h"

namespace kelm::console::pages {

namespace {

constexpr int kSlotSize = 32;
constexpr int kSlotStep = 180;
constexpr int kBoxWidth = 260;
constexpr int kBoxHeight = 220;

std::string Str(int id) { return std::string(LoadString(id)); }

// The text box is kTextBoxWidth wide, centred under the window and starting at its bottom edge;
// for FanRect(0), spanning 200 to 232, the box runs from x 131 to 301 and from y 42 to 72.
void PaintSlotText(DrawList& out, const DrawRect& window, const std::string& text, ColorRef back, ColorRef fore) {
  const int centre = (window.left + window.right) / 2;
  const DrawRect box{centre - EnclosurePage::kTextBoxWidth / 2, window.bottom, centre + EnclosurePage::kTextBoxWidth / 2,
                     window.bottom + EnclosurePage::kTextBoxHeight};
  out.FillRect(box, back);
  out.CentredText(box, text, fore);
}

}  // namespace

DrawRect EnclosurePage::FanRect(int i) {
  const int x = 200 + i * kSlotStep;
  return {x, 10, x + kSlotSize, 10 + kSlotSize};
}
DrawRect EnclosurePage::TempRect(int i) {
  const int x = 200 + i * kSlotStep;
  return {x, 90, x + kSlotSize, 90 + kSlotSize};
}
DrawRect EnclosurePage::BoxRect(int i) {
  // Boxes go four to a row, each 265 wide and 230 tall including gaps; box 5 starts at x 275, y
  // 410.
  const int x = 10 + (i % 4) * (kBoxWidth + 5);
  const int y = 180 + (i / 4) * (kBoxHeight + 10);
  return {x, y, x + kBoxWidth, y + kBoxHeight};
}
DrawRect EnclosurePage::BoxFanRect(int i) {
  const DrawRect b = BoxRect(i);
  const int x = b.left + (kBoxWidth - kSlotSize) / 2;
  return {x, b.top + 46, x + kSlotSize, b.top + 46 + kSlotSize};
}
DrawRect EnclosurePage::BoxTempRect(int i) {
  const DrawRect b = BoxRect(i);
  const int x = b.left + (kBoxWidth - kSlotSize) / 2;
  return {x, b.top + 112, x + kSlotSize, b.top + 112 + kSlotSize};
}

EnclosurePage::~EnclosurePage() { Listen(nullptr); }

void EnclosurePage::Listen(CVirtualFolder* node) {
  // Switching nodes unregisters from the old one first, so the page listens to at most one
  // enclosure and a repeated call changes nothing.
  if (listened_.get() == node) return;
  if (listened_) listened_->RemoveListener(this);
  listened_ = PeaRef<CVirtualFolder>(node);
  if (node) node->AddListener(this);
}

void EnclosurePage::OnShowNode() {
  CVirtualFolder* node = GetFolder();
  Listen(node && node->nodeType() == kNodeEnclosure ? node : nullptr);
  // The pane shows the node again after every reload: a buzzer invoke still running keeps the
  // button disabled until its reply.
  if (!shown_.Again(node)) buzzerPending_ = false;
  Bind();
}

void EnclosurePage::Bind() {
  // Clearing all three arrays drops stale labels, captions and sensor references left by a
  // previous binding.
  fans_ = {};
  temps_ = {};
  boxes_ = {};
  CVirtualFolder* node = GetFolder();
  if (!node) return;
  hardwareType_ = node->GetIntProperty("HardwareType", 0);
  buzzStatus_ = node->GetIntProperty("BuzzStatus", -1);
  // The count of channel boxes is the enclosure's own.
  const int limit = std::min(kBoxSlots, std::max(0, node->GetIntProperty("NumEnclosures", 0)));
  int fans = 0, temps = 0, boxes = 0, supplies = 0;
  for (CPea* child : node->SubFolders(true)) {
    auto* sensor = dynamic_cast<CVirtualFolder*>(child);
    if (!sensor) continue;
    switch (sensor->nodeType()) {
      case kNodeFan:
        // Slots wrap around: a seventh fan or supply reuses slot 0 and replaces its sensor.
        fans_[fans++ % kFanSlots].sensor = PeaRef<CVirtualFolder>(sensor);
        break;
      case kNodePower: {
        // A supply takes a fan's slot: its picture turns while it works.
        Slot& s = fans_[fans++ % kFanSlots];
        s.sensor = PeaRef<CVirtualFolder>(sensor);
        // Supplies are numbered 1, 2, ... in child order, independently of the fans sharing the
        // slots.
        s.label = plat::format("Power %d", ++supplies);
        break;
      }
      case kNodeTemperature:
        temps_[temps++ % kTempSlots].sensor = PeaRef<CVirtualFolder>(sensor);
        break;
      case kNodeSensorGroup:
        if (boxes < limit) {
          Box& b = boxes_[boxes++];
          b.temp.sensor = PeaRef<CVirtualFolder>(sensor);
          b.fan.sensor = PeaRef<CVirtualFolder>(sensor);
        }
        break;
      default:
        break;
    }
  }
  for (Slot& s : fans_) {
    if (s.sensor) UpdateSensor(s.sensor.get());
  }
  for (Slot& s : temps_) {
    if (s.sensor) UpdateSensor(s.sensor.get());
  }
  for (Box& b : boxes_) {
    // A box's fan slot holds the same sensor, so filling through the temperature slot sets both.
    if (b.temp.sensor) UpdateSensor(b.temp.sensor.get());
  }
}

void EnclosurePage::UpdateSensor(CVirtualFolder* sensor) {
  switch (sensor->nodeType()) {
    case kNodeFan:
      for (Slot& s : fans_) {
        if (s.sensor.get() != sensor) continue;
        // Fans are shown and animated only on hardware type 1; on other types their slots stay
        // hidden.
        s.visible = hardwareType_ == 1;
        s.animate = s.visible;
        s.text = s.visible ? "Working" : "";
      }
      return;
    case kNodePower:
      for (Slot& s : fans_) {
        if (s.sensor.get() != sensor) continue;
        const int volts = sensor->GetIntProperty("Voltage", 0);
        // The nonzero default means a supply without a Status reading shows as failed.
        const bool failed = sensor->GetIntProperty("Status", static_cast<int>(0x80000002u)) != 0;
        s.visible = true;
        s.caption = volts != 0 ? plat::format("%s %d V", s.label.c_str(), volts) : s.label;
        s.text = failed ? Str(kStrLevelError) : "Working";
        s.animate = !failed && hardwareType_ == 1;
      }
      return;
    case kNodeTemperature:
      for (Slot& s : temps_) {
        if (s.sensor.get() != sensor) continue;
        // Temperature sensors are shown only on hardware type 0.
        s.visible = hardwareType_ == 0;
        const int raw = sensor->GetIntProperty("Temperature", 0);
        s.text = SensorTempText(raw);
        // The picture is chosen from half the raw reading, while the text is built from the raw
        // value itself.
        s.picture = TempPicture(raw * 0.5);
      }
      return;
    case kNodeSensorGroup:
      for (Box& b : boxes_) {
        if (b.temp.sensor.get() != sensor) continue;
        b.visible = true;
        b.channel = sensor->GetIntProperty("Channel", -1);
        b.title = plat::format("Channel %d", b.channel + 1);
        b.kind = EnclosureKindText(sensor->GetIntProperty("EnclosureType", -1));
        const int raw = sensor->GetIntProperty("Temperature", 0);
        b.temp.visible = true;
        b.temp.text = BoxTempText(raw);
        b.temp.picture = TempPicture(raw * 0.5);
        const int rpm = sensor->GetIntProperty("FanRPM", -1);
        // An absent fan hides the fan slot and leaves both the RPM and the status text empty.
        const FanState state = EnclosureFanState(rpm);
        b.fanShown = state != FanState::Absent;
        b.fan.visible = b.fanShown;
        b.fan.animate = state == FanState::Working;
        b.fan.text = state == FanState::Absent ? "" : state == FanState::Working ? "Working" : Str(kStrLevelError);
        b.rpm = b.fanShown ? std::to_string(rpm) : "";
        b.volt5 = SupplyText(sensor->GetIntProperty("Power5VStatus", -1));
        b.volt12 = SupplyText(sensor->GetIntProperty("Power12VStatus", -1));
      }
      return;
    default:
      return;
  }
}

void EnclosurePage::OnUpdate(int hint, CPea* node) {
  CVirtualFolder* enclosure = GetFolder();
  if (!enclosure || !node) return;
  // A change to the enclosure's own children can add or remove sensors, so only a full rebind is
  // enough.
  if (hint == kHintChildrenChanged && node == enclosure) {
    Bind();
    Changed();
    return;
  }
  if ((hint == kHintChildrenChanged || hint == kHintValuesChanged) && node->GetParent() == enclosure) {
    // A sensor read again (the agent said it changed): its slots show what it holds now.
    if (auto* sensor = dynamic_cast<CVirtualFolder*>(node)) {
      UpdateSensor(sensor);
      Changed();
    }
    return;
  }
  if (hint != kHintChildArrived) return;
  CPea* parent = node->GetParent();
  if (parent == enclosure) {
    if (node->name() == "BuzzStatus") {
      const int now = LeadingInt(node->value(), -1);
      // A changed buzzer state counts as the answer to a pending toggle and reenables the button.
      if (now != buzzStatus_) buzzerPending_ = false;
      buzzStatus_ = now;
    } else if (node->name() == "HardwareType" || node->name() == "NumEnclosures") {
      Bind();
    }
    Changed();
    return;
  }
  auto* sensor = dynamic_cast<CVirtualFolder*>(parent);
  if (sensor && sensor->GetParent() == enclosure) {
    UpdateSensor(sensor);
    Changed();
  }
}

bool EnclosurePage::buzzerEnabled() const {
  CVirtualFolder* node = GetFolder();
  return node && node->nodeType() == kNodeEnclosure && node->HasMethod("SilentBuzzer") &&
         node->HasMethod("TurnOnBuzzer") && !buzzerPending_;
}

void EnclosurePage::ToggleBuzzer() {
  CVirtualFolder* node = GetFolder();
  if (!buzzerEnabled()) return;
  buzzStatus_ = node->GetIntProperty("BuzzStatus", -1);
  // Only states 1 and 0 map to a method; any other reading makes the button do nothing.
  const char* method = buzzStatus_ == 1 ? "SilentBuzzer" : buzzStatus_ == 0 ? "TurnOnBuzzer" : nullptr;
  if (!method) return;
  // Only an invoke that was actually sent marks the button pending; a refused one leaves it
  // enabled.
  if (node->Invoke(method, "") == 0) buzzerPending_ = true;
  Changed();
}

void EnclosurePage::OnInvokeReply(int status, const std::string&) {
  // Partial replies are ignored, as is a final reply when no toggle is waiting.
  if (status != kStatusFinal || !buzzerPending_) return;
  buzzerPending_ = false;
  Changed();
}

void EnclosurePage::Paint(DrawList& out, int width, int height) {
  const auto& display = document().display();
  out.Clear();
  out.FillRect({0, 0, width, height}, display.backgroundColor);
  for (int i = 0; i < kFanSlots; ++i) {
    if (fans_[i].visible) PaintSlotText(out, FanRect(i), fans_[i].text, display.backgroundColor, display.foregroundColor);
  }
  for (int i = 0; i < kTempSlots; ++i) {
    if (temps_[i].visible) {
      PaintSlotText(out, TempRect(i), temps_[i].text, display.backgroundColor, display.foregroundColor);
    }
  }
  for (int i = 0; i < kBoxSlots; ++i) {
    const Box& b = boxes_[i];
    if (!b.visible) continue;
    PaintSlotText(out, BoxTempRect(i), b.temp.text, display.backgroundColor, display.foregroundColor);
    if (b.fan.visible) PaintSlotText(out, BoxFanRect(i), b.fan.text, display.backgroundColor, display.foregroundColor);
  }
}

}  // namespace kelm::console::pages
