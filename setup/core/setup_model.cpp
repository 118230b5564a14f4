/*
 * Holds the wizard's choices as plain data: a component table whose order matches the Component
 * enum, text tables indexed by enum value, and presenters for the first two pages. Step1Presenter
 * picks an installation type, starting from the driver probe. Step2Presenter keeps seven marks,
 * which UpdateComponentChecks recomputes from program mode and hardware whenever either changes.
 * SummaryFor then turns the chosen type, or the custom page's state, into the third page's texts
 * and the marks that PartArgument, StopsAgent and StopsServer read.
 */
#include "setup/core/setup_model.h"

#include "platform/base/paths.h"
#include "setup/core/medium_files.h"

namespace kelm::setup {
namespace {

// Rows are indexed by Component, so they must stay in the order kRemote through kSC; PartList
// joins the middle column.
constexpr ComponentInfo kComponents[kComponentCount] = {
    {"Remote Monitoring Utility", "$Remote", "Remote Monitoring Utility"},
    {"Local Monitoring Utility", "$Local", "Local Monitoring Utility"},
    {"Message Server", "$Server", "Message Server"},
    {"Message Agent", "$Agent", "Message Agent"},
    {"Palindrex Component", "$I2O", "Vantrel"},
    {"Marovelt Component", "$MV", "Tirrow"},
    {"Sorventic Component", "$SC", "Brask"},
};

// Indices must lie in 0..kComponentCount-1, and repeating one is harmless.
Marks marksOf(std::initializer_list<int> on) {
  Marks m{};
  for (int i : on) m[static_cast<std::size_t>(i)] = true;
  return m;
}

// The family component that goes with a hardware choice.
int familyOf(Hardware h) {
  // kAll has no single family, so it gives -1, and callers then mark all three family components.
  switch (h) {
    case Hardware::kSorventic:
      return kSC;
    case Hardware::kPalindrex:
      return kI2O;
    case Hardware::kMarovelt:
      return kMV;
    case Hardware::kAll:
      break;
  }
  return -1;
}

}  // namespace

const ComponentInfo& componentInfo(int index) { return kComponents[index]; }

const char* installTypeText(InstallType t) {
  // Each text table is indexed by the enum's value, so its entries must follow the enum's order.
  static const char* const kTexts[] = {"All Components", "Customize", "Marovelt ", "Palindrex ", "Sorventic "};
  return kTexts[static_cast<int>(t)];
}

const char* hardwareText(Hardware h) {
  static const char* const kTexts[] = {"Sorventic ", "Palindrex ", "Marovelt", "All"};
  return kTexts[static_cast<int>(h)];
}

const char* programModeText(ProgramMode m) {
  static const char* const kTexts[] = {"RAID Server", "RAID Agent", "Remote Client", "Local Client", "Other"};
  return kTexts[static_cast<int>(m)];
}

const char* programModeDescription(ProgramMode m) {
  static const char* const kTexts[] = {
      "The RAID Server establishes a connection across a network for monitoring your hard drives.",
      "The RAID Agent works to communicate between the RAID Server and Velkari card.",
      "The Remote Client lets you monitor components of all other Velkari arrays located on the specified network.",
      ("The Local Client allows monitoring of the array components used with this particular Velkari RAID controller "
       "and PC only."),
      "When Other is selected, you must manually select which array software components to use.",
  };
  return kTexts[static_cast<int>(m)];
}

std::filesystem::path driversDir() { return plat::paths::windowsDir() / "system32" / "drivers"; }

int ProbeInstalledDriver(const std::filesystem::path& dir) {
  // marovelt.sys is looked for first, so a directory holding both files gives 2.
  if (FindFileNoCase(dir, "marovelt.sys")) return 2;
  if (FindFileNoCase(dir, "quorvan.sys")) return 3;
  return 0;
}

// ---- page 1 ----

void Step1Presenter::OnInitDialog(int probe) {
  // This system is never the old consumer Windows, so only the probe decides.
  if (probe == 3)
    type_ = InstallType::kPalindrex;
  else if (probe == 2)
    type_ = InstallType::kMarovelt;
  else
    type_ = InstallType::kSorventic;
}

void Step1Presenter::OnInstallTypeChange(int index) {
  // An index outside the five types leaves the current type unchanged.
  if (index >= 0 && index < kInstallTypeCount) type_ = static_cast<InstallType>(index);
}

// ---- page 2 ----

void Step2Presenter::OnInitDialog() {
  marks_ = {};
  mode_ = ProgramMode::kRaidServer;
  hardware_ = Hardware::kSorventic;
  UpdateComponentChecks();
}

void Step2Presenter::SetMode(ProgramMode m) {
  mode_ = m;
  UpdateComponentChecks();
}

void Step2Presenter::SetHardware(Hardware h) {
  hardware_ = h;
  UpdateComponentChecks();
}

void Step2Presenter::SetMark(int index, bool on) {
  if (index < 0 || index >= kComponentCount) return;
  marks_[static_cast<std::size_t>(index)] = on;
  // The Select All box follows the marks: it is ticked only while all seven are on.
  bool all = true;
  for (bool m : marks_) all = all && m;
  selectAll_ = all;
}

// UpdateComponentChecks is not called here, so switching hardware to All does not recompute the
// marks.
void Step2Presenter::SelectAll() {
  marks_.fill(true);
  selectAll_ = true;
  // Setting the list's selection is no change by the administrator: the marks stay.
  hardware_ = Hardware::kAll;
}

void Step2Presenter::SetSelectAll(bool on) {
  if (on) {
    SelectAll();
    return;
  }
  // Clearing leaves mode and hardware as they were.
  marks_.fill(false);
  selectAll_ = false;
}

void Step2Presenter::UpdateComponentChecks() {
  // Every call first disables the list and Select All and clears the box; only Other turns them
  // back on.
  listEnabled_ = false;
  selectAllEnabled_ = false;
  hardwareEnabled_ = true;
  selectAll_ = false;
  const int family = familyOf(hardware_);
  switch (mode_) {
    case ProgramMode::kLocalClient:
      // Example: Local Client with Marovelt marks Local, Agent and Marovelt; with All it marks
      // Local, Agent and all three families.
      marks_ = family >= 0 ? marksOf({kLocal, kAgent, family}) : marksOf({kLocal, kAgent, kI2O, kMV, kSC});
      break;
    case ProgramMode::kRemoteClient:
      marks_ = marksOf({kRemote});
      break;
    case ProgramMode::kRaidServer:
      marks_ = marksOf({kServer});
      break;
    case ProgramMode::kRaidAgent:
      marks_ = family >= 0 ? marksOf({kAgent, family}) : marksOf({kAgent, kI2O, kMV, kSC});
      break;
    case ProgramMode::kOther:
      // Other leaves the marks as the previous mode set them, for the administrator to change.
      listEnabled_ = true;
      selectAllEnabled_ = true;
      break;
  }
}

std::string Step2Presenter::OnWizardNext() const {
  // One mark is enough; with all seven off, the page stays.
  for (bool m : marks_)
    if (m) return {};
  return "You have not selected any component. Please select again.";
}

// ---- page 3 ----

Summary SummaryFor(InstallType type, const Step2Presenter& custom) {
  Summary s;
  // Every express type installs the remote utility, the server and the agent plus one family
  // component, under the mode "Remote All".
  const auto express = [&](const char* hw, const char* family, int index) {
    s.hardware = hw;
    s.mode = "Remote All";
    s.components = std::string("Remote Monitoring Utility \nMessage Server \nMessage Agent \n") + family;
    s.install = marksOf({kRemote, kServer, kAgent, index});
  };
  switch (type) {
    case InstallType::kMarovelt:
      express("Marovelt", "Tirrow", kMV);
      break;
    case InstallType::kPalindrex:
      express("Palindrex", "Vantrel", kI2O);
      break;
    case InstallType::kSorventic:
      express("Sorventic", "Brask", kSC);
      break;
    case InstallType::kAll:
      s.hardware = "All";
      s.mode = "Other";
      s.components =
          "Remote Monitoring Utility \nLocal Monitoring Utility \nMessage Server \nMessage Agent \nVantrel \nTirrow "
          "\nBrask";
      s.install.fill(true);
      break;
    case InstallType::kCustom: {
      // These words lack the trailing space that hardwareText has. The custom summary lists each
      // marked component's summary word with a newline after each, the last one included.
      static const char* const kHardware[] = {"Sorventic", "Palindrex", "Marovelt", "All"};
      s.hardware = kHardware[static_cast<int>(custom.hardware())];
      s.mode = programModeText(custom.mode());
      s.install = custom.marks();
      for (int i = 0; i < kComponentCount; ++i)
        if (s.install[static_cast<std::size_t>(i)]) s.components += std::string(kComponents[i].summaryWord) + "\n";
      break;
    }
  }
  return s;
}

std::string SummaryHeading(InstallType type) {
  switch (type) {
    case InstallType::kMarovelt:
      return " Express Installation for Marovelt";
    case InstallType::kPalindrex:
      return " Express Installation for Palindrex";
    case InstallType::kSorventic:
      return " Express Installation for Sorventic";
    case InstallType::kAll:
      return " Express Installation for All Components";
    case InstallType::kCustom:
      break;
  }
  return "Custom Installation";
}

std::string PartList(const Marks& install) {
  std::string list;
  for (int i = 0; i < kComponentCount; ++i)
    if (install[static_cast<std::size_t>(i)]) list += kComponents[i].partWord;
  return list;
}

std::string PartArgument(const Marks& install) { return "-PART=\"" + PartList(install) + "\""; }

// The agent is stopped when the agent itself or any of the three family components is marked.
bool StopsAgent(const Marks& m) { return m[kAgent] || m[kI2O] || m[kMV] || m[kSC]; }
bool StopsServer(const Marks& m) { return m[kServer]; }

}  // namespace kelm::setup
