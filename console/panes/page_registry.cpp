#include "console/panes/page_registry.h"

#include <map>

namespace kelm::console::ui {

namespace {

std::map<PageId, PageEntry>& Registry() {
  static std::map<PageId, PageEntry> r;
  return r;
}

}  // namespace

void RegisterPage(PageId id, PagePresenterFactory presenter, PageFormFactory form) {
  Registry()[id] = PageEntry{std::move(presenter), std::move(form)};
}

const PageEntry* FindPage(PageId id) {
  auto it = Registry().find(id);
  return it == Registry().end() ? nullptr : &it->second;
}

void ForEachPage(const std::function<void(PageId, const PageEntry&)>& visit) {
  for (const auto& [id, entry] : Registry()) visit(id, entry);
}

}  // namespace kelm::console::ui
