/*
 * Keeps one process-wide map from page id to form maker. Registering an id again replaces its
 * maker, and a registered but empty maker is found as null.
 */
#include "console/panes/page_registry.h"

#include <map>

namespace kelm::console::ui {

namespace {

std::map<PageId, PageFormFactory>& Registry() {
  static std::map<PageId, PageFormFactory> r;
  return r;
}

}  // namespace

void RegisterPageForm(PageId id, PageFormFactory form) { Registry()[id] = std::move(form); }

const PageFormFactory* FindPageForm(PageId id) {
  auto it = Registry().find(id);
  return it == Registry().end() || !it->second ? nullptr : &it->second;
}

}  // namespace kelm::console::ui
