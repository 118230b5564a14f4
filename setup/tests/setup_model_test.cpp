// The wizard's choices without a window: the custom page's marks, the summary, the part argument
// and the driver probe.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_root.h"
#include "setup/core/setup_model.h"

namespace kelm::setup {
namespace {

// Value-initialises every mark to false, then sets the listed indexes. Index i is the part at
// position i of the order $Remote $Local $Server $Agent $I2O $MV $SC, as the PartArgument test
// below shows.
Marks marks(std::initializer_list<int> on) {
  Marks m{};
  for (int i : on) m[static_cast<std::size_t>(i)] = true;
  return m;
}

struct ChecksCase {
  ProgramMode mode;
  Hardware hardware;
  Marks expected;
};

// Outside Other, the marks follow from mode and hardware alone. Remote Client and RAID Server
// ignore hardware. Local Client adds Local and Agent to the family part. RAID Agent adds Agent
// only. kAll stands for all three family parts (I2O, MV, SC). In every such case the list and
// "Select All" stay disabled, while hardware stays enabled.
TEST(UpdateComponentChecks, SetsTheMarksOfEveryModeAndHardware) {
  const ChecksCase cases[] = {
      {ProgramMode::kLocalClient, Hardware::kSorventic, marks({kLocal, kAgent, kSC})},
      {ProgramMode::kLocalClient, Hardware::kPalindrex, marks({kLocal, kAgent, kI2O})},
      {ProgramMode::kLocalClient, Hardware::kMarovelt, marks({kLocal, kAgent, kMV})},
      {ProgramMode::kLocalClient, Hardware::kAll, marks({kLocal, kAgent, kI2O, kMV, kSC})},
      {ProgramMode::kRemoteClient, Hardware::kSorventic, marks({kRemote})},
      {ProgramMode::kRemoteClient, Hardware::kAll, marks({kRemote})},
      {ProgramMode::kRaidServer, Hardware::kPalindrex, marks({kServer})},
      {ProgramMode::kRaidServer, Hardware::kAll, marks({kServer})},
      {ProgramMode::kRaidAgent, Hardware::kSorventic, marks({kAgent, kSC})},
      {ProgramMode::kRaidAgent, Hardware::kPalindrex, marks({kAgent, kI2O})},
      {ProgramMode::kRaidAgent, Hardware::kMarovelt, marks({kAgent, kMV})},
      {ProgramMode::kRaidAgent, Hardware::kAll, marks({kAgent, kI2O, kMV, kSC})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(programModeText(c.mode)) + " / " + hardwareText(c.hardware));
    Step2Presenter page;
    // Every test calls OnInitDialog first. The page then starts in RAID Server mode with Sorventic
    // hardware.
    page.OnInitDialog();
    // Whatever was marked before is replaced at once.
    page.SetMark(kRemote, true);
    page.SetMark(kSC, true);
    page.SetHardware(c.hardware);
    page.SetMode(c.mode);
    EXPECT_EQ(page.marks(), c.expected);
    EXPECT_FALSE(page.listEnabled());
    EXPECT_FALSE(page.selectAllEnabled());
    EXPECT_TRUE(page.hardwareEnabled());
    EXPECT_FALSE(page.selectAllChecked());
  }
}

// Moving to Other keeps the marks RAID Agent with Sorventic left behind, Agent and SC. Under
// Other, a hardware change no longer touches them.
TEST(UpdateComponentChecks, OtherKeepsTheMarksAndOpensTheListForAManualChoice) {
  Step2Presenter page;
  page.OnInitDialog();
  EXPECT_EQ(page.marks(), marks({kServer}));  // RAID Server, Sorventic at the start
  EXPECT_EQ(page.mode(), ProgramMode::kRaidServer);
  EXPECT_STREQ(page.description(),
               "The RAID Server establishes a connection across a network for monitoring your hard drives.");
  page.SetMode(ProgramMode::kRaidAgent);
  page.SetMode(ProgramMode::kOther);
  EXPECT_EQ(page.marks(), marks({kAgent, kSC}));
  EXPECT_TRUE(page.listEnabled());
  EXPECT_TRUE(page.selectAllEnabled());
  page.SetHardware(Hardware::kPalindrex);
  EXPECT_EQ(page.marks(), marks({kAgent, kSC}));
  EXPECT_STREQ(page.description(),
               "When Other is selected, you must manually select which array software components to use.");
}

// SelectAll also sets the hardware to kAll. The box reads as checked exactly while all seven marks
// are set, and clearing any one mark clears it.
TEST(UpdateComponentChecks, SelectAllMarksEverythingAndFollowsTheMarks) {
  Step2Presenter page;
  page.OnInitDialog();
  page.SetMode(ProgramMode::kOther);
  page.SelectAll();
  EXPECT_EQ(page.marks(), marks({0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(page.hardware(), Hardware::kAll);
  EXPECT_TRUE(page.selectAllChecked());
  page.SetMark(kMV, false);
  EXPECT_FALSE(page.selectAllChecked());
  page.SetMark(kMV, true);
  EXPECT_TRUE(page.selectAllChecked());
  // Unticking the box clears every mark.
  page.SetSelectAll(false);
  EXPECT_EQ(page.marks(), Marks{});
  EXPECT_FALSE(page.selectAllChecked());
  page.SetSelectAll(true);
  EXPECT_EQ(page.marks(), marks({0, 1, 2, 3, 4, 5, 6}));
  // A mode change sets the marks again and clears "Select All".
  page.SetMode(ProgramMode::kRemoteClient);
  EXPECT_FALSE(page.selectAllChecked());
  EXPECT_EQ(page.marks(), marks({kRemote}));
}

// OnWizardNext returns an empty string to let the page advance, or the message that keeps it in
// place. Other starts from the initial {kServer} marks, so clearing Server leaves nothing marked.
TEST(Step2, NextWithNothingMarkedStaysWithItsMessage) {
  Step2Presenter page;
  page.OnInitDialog();
  page.SetMode(ProgramMode::kOther);
  EXPECT_EQ(page.OnWizardNext(), "");
  page.SetMark(kServer, false);
  EXPECT_EQ(page.OnWizardNext(), "You have not selected any component. Please select again.");
}

struct SummaryCase {
  InstallType type;
  const char* heading;
  const char* hardware;
  const char* mode;
  const char* components;
  Marks install;
};

// Express types take their texts and parts from the type, not from the page, which is passed only
// because SummaryFor takes one. Their component lines end with " \n" and the last has no newline.
// Family types show mode "Remote All", and kAll shows "Other". Each heading begins with a space.
TEST(Summary, ExpressTypesGiveTheirTextsAndParts) {
  const SummaryCase cases[] = {
      {InstallType::kMarovelt, " Express Installation for Marovelt", "Marovelt", "Remote All",
       "Remote Monitoring Utility \nMessage Server \nMessage Agent \nTirrow", marks({0, 2, 3, 5})},
      {InstallType::kPalindrex, " Express Installation for Palindrex", "Palindrex", "Remote All",
       "Remote Monitoring Utility \nMessage Server \nMessage Agent \nVantrel", marks({0, 2, 3, 4})},
      {InstallType::kSorventic, " Express Installation for Sorventic", "Sorventic", "Remote All",
       "Remote Monitoring Utility \nMessage Server \nMessage Agent \nBrask", marks({0, 2, 3, 6})},
      {InstallType::kAll, " Express Installation for All Components", "All", "Other",
       "Remote Monitoring Utility \nLocal Monitoring Utility \nMessage Server \nMessage Agent \nVantrel \nTirrow "
       "\nBrask",
       marks({0, 1, 2, 3, 4, 5, 6})},
  };
  Step2Presenter unused;
  unused.OnInitDialog();
  for (const auto& c : cases) {
    SCOPED_TRACE(installTypeText(c.type));
    const Summary s = SummaryFor(c.type, unused);
    EXPECT_EQ(SummaryHeading(c.type), c.heading);
    EXPECT_EQ(s.hardware, c.hardware);
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.components, c.components);
    EXPECT_EQ(s.install, c.install);
  }
}

// Custom reads hardware and mode from page two and writes each marked part's name followed by
// "\n", last line included. PartList gives the bare joined words, without "-PART=" or quotes.
TEST(Summary, CustomShowsThePageTwoChoiceWithOneLinePerMark) {
  Step2Presenter page;
  page.OnInitDialog();
  page.SetHardware(Hardware::kPalindrex);
  page.SetMode(ProgramMode::kLocalClient);
  Summary s = SummaryFor(InstallType::kCustom, page);
  EXPECT_EQ(SummaryHeading(InstallType::kCustom), "Custom Installation");
  EXPECT_EQ(s.hardware, "Palindrex");
  EXPECT_EQ(s.mode, "Local Client");
  EXPECT_EQ(s.components, "Local Monitoring Utility\nMessage Agent\nVantrel\n");
  EXPECT_EQ(PartList(s.install), "$Local$Agent$I2O");

  page.SetMode(ProgramMode::kOther);
  page.SelectAll();
  s = SummaryFor(InstallType::kCustom, page);
  EXPECT_EQ(s.hardware, "All");
  EXPECT_EQ(s.mode, "Other");
  EXPECT_EQ(s.components,
            "Remote Monitoring Utility\nLocal Monitoring Utility\nMessage Server\nMessage Agent\nVantrel\nTirrow\nBrask\n");
}

// Words follow table order whatever order the marks were given in, wrapped in literal quotes after
// -PART=. StopsAgent holds for Agent or any family part alone, and not for Server, Remote and
// Local together.
TEST(PartArgument, NamesTheMarkedPartsInTableOrderInQuotes) {
  EXPECT_EQ(PartArgument(marks({0, 1, 2, 3, 4, 5, 6})), "-PART=\"$Remote$Local$Server$Agent$I2O$MV$SC\"");
  EXPECT_EQ(PartArgument(marks({kServer})), "-PART=\"$Server\"");
  EXPECT_EQ(PartArgument(marks({kSC, kRemote})), "-PART=\"$Remote$SC\"");
  // Which services the finish stops.
  EXPECT_FALSE(StopsAgent(marks({kServer, kRemote, kLocal})));
  EXPECT_TRUE(StopsServer(marks({kServer})));
  for (int family : {kAgent, kI2O, kMV, kSC}) EXPECT_TRUE(StopsAgent(marks({family})));
}

// Each case creates its own TempRoot, which is destroyed at the end of its iteration, before the
// next case runs. Driver names match in any case. With both files present, the Marovelt driver
// (probe 2) wins over the Palindrex one (3). No known driver gives 0, and Step1 then offers
// Sorventic. Each type text ends with a space.
TEST(ProbeInstalledDriver, PicksTheFamilyOfTheInstalledDriverWithoutRegardToCase) {
  struct Case {
    std::vector<const char*> files;
    int probe;
    const char* type;
  } cases[] = {
      {{"marovelt.sys"}, 2, "Marovelt "},
      {{"MAROVELT.SYS", "quorvan.sys"}, 2, "Marovelt "},
      {{"quorvan.sys"}, 3, "Palindrex "},
      {{"QuorVan.Sys", "other.sys"}, 3, "Palindrex "},
      {{"other.sys"}, 0, "Sorventic "},
      {{}, 0, "Sorventic "},
  };
  for (const auto& c : cases) {
    plat::testing::TempRoot root;
    const auto dir = driversDir();
    std::filesystem::create_directories(dir);
    for (const char* f : c.files) std::ofstream(dir / f) << "driver";
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ProbeInstalledDriver(dir), c.probe);
    Step1Presenter page;
    page.OnInitDialog(ProbeInstalledDriver(dir));
    EXPECT_STREQ(installTypeText(page.type()), c.type);
  }
}

// NextPage gives page 2 only for Custom and page 3 for every other type. An index past the list
// leaves the Sorventic that OnInitDialog(0) chose.
TEST(Step1, OnlyCustomGoesThroughPageTwo) {
  Step1Presenter page;
  page.OnInitDialog(0);
  for (int i = 0; i < kInstallTypeCount; ++i) {
    page.OnInstallTypeChange(i);
    EXPECT_EQ(page.NextPage(), static_cast<InstallType>(i) == InstallType::kCustom ? 2 : 3) << i;
  }
  page.OnInstallTypeChange(99);  // not an item: the type stays
  EXPECT_EQ(page.type(), InstallType::kSorventic);
}

}  // namespace
}  // namespace kelm::setup
