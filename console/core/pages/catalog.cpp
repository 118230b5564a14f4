/*
 * Keeps one table that maps each page id to the node types showing that page and to a factory
 * making the page's presenter. The other functions here scan that table from the start. The table
 * is a function-local static, so it is built once, on the first call to any lookup, and the same
 * vector is returned from then on. Because no entry carries PageId::None, the lookups give null or
 * None for it.
 */
#include "console/core/pages/catalog.h"

#include <algorithm>

#include "console/core/pages/agent/agent_page.h"
#include "console/core/pages/console/account_pages.h"
#include "console/core/pages/ide/ide_pages.h"
#include "console/core/pages/iop/array_page.h"
#include "console/core/pages/iop/controller_page.h"
#include "console/core/pages/iop/disk_page.h"
#include "console/core/pages/iop/enclosure_page.h"
#include "console/core/pages/serial/serial_pages.h"
#include "console/core/virtual_folder.h"

namespace kelm::console {

namespace {

// One instantiation per page class; its address is stored in the table as a PresenterFactory, so
// making a page needs no switch over page ids.
template <class Page>
std::unique_ptr<PagePresenter> Make(CDremmoralDoc& doc) {
  return std::make_unique<Page>(doc);
}

}  // namespace

const std::vector<CatalogEntry>& AllPages() {
  using namespace pages;
  // Entry order matters only to PageIdForNodeType: a node type listed in two entries would go to
  // the earlier one. A page shown for several node types, such as Channel or MaroveltDisk, lists
  // them all in one entry.
  static const std::vector<CatalogEntry> table = {
      {PageId::MyConsole, {kNodeConsoleRoot}, &Make<ConsolePage>},
      {PageId::Server, {kNodeServer}, &Make<ServerPage>},
      {PageId::RaidMachine, {kNodeAgent}, &Make<AgentSettingsPage>},
      {PageId::Array, {kNodeIopArray}, &Make<ArrayPage>},
      {PageId::Controller, {kNodeIopController}, &Make<ControllerPage>},
      {PageId::Channel, {kNodeChannel, kNodeUserAccounts, kNodeIdeChannel}, &Make<ChannelPage>},
      {PageId::Disk, {kNodeIopDisk}, &Make<DiskPage>},
      {PageId::Enclosure, {kNodeEnclosure}, &Make<EnclosurePage>},
      {PageId::User, {kNodeUser}, &Make<UserPage>},
      {PageId::RaidSystem, {kNodeRaidSystem}, &Make<RaidSystemPage>},
      {PageId::MaroveltArray, {kNodeIdeArray}, &Make<IdeArrayPage>},
      {PageId::MaroveltController, {kNodeIdeController}, &Make<IdeControllerPage>},
      {PageId::MaroveltDisk, {kNodeIdeDisk, kNodeSerialDisk}, &Make<IdeDiskPage>},
      {PageId::SorventicArray, {kNodeSerialArray}, &Make<SerialArrayPage>},
      {PageId::SorventicController, {kNodeSerialController}, &Make<SerialControllerPage>},
      {PageId::SorventicBox, {kNodeSerialEnclosure}, &Make<SerialBoxPage>},
  };
  return table;
}

const CatalogEntry* FindCatalogEntry(PageId id) {
  const auto& pages = AllPages();
  auto it = std::find_if(pages.begin(), pages.end(), [id](const CatalogEntry& e) { return e.id == id; });
  // The returned pointer points into the static table, so it stays valid for the rest of the
  // process.
  return it == pages.end() ? nullptr : &*it;
}

PageId PageIdForNodeType(int nodeType) {
  for (const CatalogEntry& e : AllPages()) {
    // For example kNodeSerialDisk passes every earlier entry and matches the second type in
    // MaroveltDisk's list, so it gets that page.
    if (std::find(e.nodeTypes.begin(), e.nodeTypes.end(), nodeType) != e.nodeTypes.end()) return e.id;
  }
  return PageId::None;
}

std::unique_ptr<PagePresenter> MakePresenter(PageId id, CDremmoralDoc& doc) {
  const CatalogEntry* entry = FindCatalogEntry(id);
  // Each call builds a new presenter owned by the caller.
  return entry ? entry->make(doc) : nullptr;
}

}  // namespace kelm::console
