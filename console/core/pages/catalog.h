#pragma once
// The property pages: which node types show which page, and the presenter each page is made with.
// The property pane, the forms and the tests read this one table; a new page is added here.
#include <memory>
#include <vector>

namespace kelm::console {

class CDremmoralDoc;
class PagePresenter;

enum class PageId {
  None,
  MyConsole,            // 0
  Server,               // 1
  RaidMachine,          // 2
  Array,                // 3
  Controller,           // 4
  Channel,              // 5, 12, 20
  Disk,                 // 6
  Enclosure,            // 7
  User,                 // 13
  RaidSystem,           // 14
  MaroveltArray,        // 18
  MaroveltController,   // 19
  MaroveltDisk,         // 21, 24
  SorventicArray,       // 22
  SorventicController,  // 23
  SorventicBox,         // 25
};

using PresenterFactory = std::unique_ptr<PagePresenter> (*)(CDremmoralDoc&);

struct CatalogEntry {
  PageId id;
  std::vector<int> nodeTypes;  // the node types that show the page
  PresenterFactory make;
};

// Every page, once, in the order of PageId.
const std::vector<CatalogEntry>& AllPages();
// The page's entry; null for None.
const CatalogEntry* FindCatalogEntry(PageId id);
// The page of a node type; None for a type without one.
PageId PageIdForNodeType(int nodeType);
// A new presenter of the page; null for None.
std::unique_ptr<PagePresenter> MakePresenter(PageId id, CDremmoralDoc& doc);

}  // namespace kelm::console
