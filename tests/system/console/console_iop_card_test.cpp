// The standard Palindrex card's pages against the real agent and component over the simulated
// card: the controller page's cache sizes and module dates read as an administrator reads them,
// and an array made from the array page keeps the block size that was typed.
#include "console/core/pages/iop/array_page.h"
#include "console/core/pages/iop/controller_page.h"
#include "console/core/panes/property_pane.h"
#include "tests/system/console/console_session.h"

namespace kelm::systest {
namespace {

namespace fs = std::filesystem;
using namespace kelm::console;

class StandardCardPages : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path lib = AgentRoot::lib("libvantrel.so");
    if (!fs::exists(lib)) GTEST_SKIP() << "libvantrel.so is not built";
    session = std::make_unique<ConsoleSession>(std::vector<fs::path>{lib});
    ASSERT_TRUE(session->Start());
    CVirtualFolder* first = session->familyChild(kNodeIopController);
    ASSERT_NE(first, nullptr);
    // The second card (hardware word 0x0115) is the standard model.
    for (CPea* c : AsFolder(first->GetParent())->SubFolders(false)) {
      auto* f = AsFolder(c);
      if (f && f->nodeType() == kNodeIopController && f != first) card = f;
    }
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(session->until([&] {
      if (!card->isOpen()) card->Refresh();
      return card->isOpen();
    }));
    pane = std::make_unique<PropertyPanePresenter>(*session->doc);
  }
  template <class P>
  P* Click(CPea* node) {
    session->doc->OnSelectionChanged(node);
    return dynamic_cast<P*>(pane->shownPage());
  }

  std::unique_ptr<ConsoleSession> session;
  CVirtualFolder* card = nullptr;
  std::unique_ptr<PropertyPanePresenter> pane;
};

// 128 MB of cache in 16 KB blocks, 64 MB of it for reads and writes; the firmware of 15 June 2002
// and the BIOS of 1 March 2002, shown day first.
TEST_F(StandardCardPages, ControllerPageShowsCacheSizesAndModuleDates) {
  auto* page = Click<pages::ControllerPage>(card);
  ASSERT_NE(page, nullptr);
  ASSERT_EQ(page->controlSet(), pages::ControllerPage::ControlSet::Standard);
  EXPECT_EQ(page->controls().cacheSize, "128.00");
  EXPECT_EQ(page->controls().cacheBlockSize, "16.00");
  EXPECT_EQ(page->controls().rwCacheSize, "64.00");
  const auto& rows = page->controls().modules;
  ASSERT_GE(rows.size(), 2u);
  const struct {
    const char* name;
    const char* version;
    const char* date;
    const char* size;
  } expected[] = {{"Palindrex I2O Firmware", "0102", "15/06/2002", "524288"},
                  {"Palindrex BIOS", "0011", "01/03/2002", "65536"}};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].name.substr(0, rows[i].name.find_last_not_of(' ') + 1), expected[i].name);
    EXPECT_EQ(rows[i].version, expected[i].version);
    EXPECT_EQ(rows[i].date, expected[i].date);
    EXPECT_EQ(rows[i].size, expected[i].size);
  }
}

// A striped array of the card's two free disks, typed with a 16 KB block: the card makes it with
// that block, and its page, shown afresh, reads 16.
TEST_F(StandardCardPages, AMadeArrayKeepsTheTypedBlockSize) {
  ConsoleSession& s = *session;
  std::vector<CPea*> free;
  for (CPea* c : card->SubFolders(false)) {
    auto* channel = AsFolder(c);
    if (!channel || channel->nodeType() != kNodeChannel) continue;
    CVirtualFolder* disk = s.child(channel, kNodeIopDisk, 5000);
    if (disk && (disk->GetIntProperty("Status", 0, true) & 0xFF00) == 0x100) free.push_back(disk);
  }
  ASSERT_EQ(free.size(), 2u) << "the standard card has two free disks";
  s.doc->SetCommandNode(card);
  s.doc->OnCommand(kCmdCreateArray);
  s.doc->SetCommandNode(nullptr);
  CVirtualFolder* made = nullptr;
  for (CPea* c : card->SubFolders(false)) {
    auto* f = AsFolder(c);
    if (f && f->nodeType() == kNodeIopArray && (f->flags() & CVirtualFolder::kFlagNew)) made = f;
  }
  ASSERT_NE(made, nullptr);
  s.doc->AddDisksToNewArray(free);
  auto* page = Click<pages::ArrayPage>(made);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->isNewArray());
  page->SetName("Striped");
  page->SetLevel("RAID0(STRIPING)");
  page->SetBlockSize(16);
  s.ui.boxes.clear();
  page->Commit();
  ASSERT_FALSE(s.ui.boxes.empty());
  EXPECT_EQ(s.ui.boxes.back(), "Please reboot for the new setting.");
  CVirtualFolder* array = nullptr;
  ASSERT_TRUE(s.until([&] {
    card->Reload();
    s.until([] { return false; }, 300);
    for (CPea* c : card->SubFolders(true)) {
      auto* f = AsFolder(c);
      if (f && f->nodeType() == kNodeIopArray && !(f->flags() & CVirtualFolder::kFlagNew) &&
          f->GetProperty("name", "", true) == "Striped") {
        array = f;
      }
      if (f && !f->isOpen()) f->Refresh();
    }
    return array != nullptr;
  })) << SteppedSimulators::Output("status");
  page = Click<pages::ArrayPage>(array);
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->isNewArray());
  EXPECT_EQ(page->controls().blockSize, 16);
  EXPECT_EQ(page->controls().level, "RAID0(STRIPING)");
}

}  // namespace
}  // namespace kelm::systest
