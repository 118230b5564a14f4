// The form registry: every page of the core's catalog has a form over its presenter, read aloud by
// the page's name, and a presenter of another page gets no form.
#include <gtest/gtest.h>

#include <QWidget>
#include <map>

#include "console/core/pages/catalog.h"
#include "console/core/pages/common/page_presenter.h"
#include "console/core/tests/page_test_support.h"
#include "console/forms/form_registry.h"

namespace kelm::console::testing {
namespace {

using ui::MakePageForm;

// Starts the page fixture's agent once the base setup is done.
class FormRegistryTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    Start();
  }
};

TEST_F(FormRegistryTest, EveryPageOfTheCatalogHasAFormReadByItsName) {
  // Three pages read by an empty name. The array, controller, disk and enclosure names are shared
  // across families, so several ids map to one name.
  const std::map<PageId, QString> names = {
      {PageId::MyConsole, QString()},
      {PageId::Server, QString()},
      {PageId::User, QString()},
      {PageId::RaidMachine, QStringLiteral("Agent settings")},
      {PageId::Array, QStringLiteral("Array")},
      {PageId::Controller, QStringLiteral("Controller")},
      {PageId::Channel, QStringLiteral("Channel")},
      {PageId::Disk, QStringLiteral("Disk")},
      {PageId::Enclosure, QStringLiteral("Enclosure")},
      {PageId::RaidSystem, QStringLiteral("RAID system")},
      {PageId::MaroveltArray, QStringLiteral("Array")},
      {PageId::MaroveltController, QStringLiteral("Controller")},
      {PageId::MaroveltDisk, QStringLiteral("Disk")},
      {PageId::SorventicArray, QStringLiteral("Array")},
      {PageId::SorventicController, QStringLiteral("Controller")},
      {PageId::SorventicBox, QStringLiteral("Enclosure")},
  };
  ASSERT_FALSE(AllPages().empty());
  for (const CatalogEntry& page : AllPages()) {
    const PageId id = page.id;
    // The page id is traced as a number, so a failure names the page it came from.
    SCOPED_TRACE(static_cast<int>(id));
    auto presenter = MakePresenter(id, *doc);
    ASSERT_NE(presenter, nullptr);
    QWidget parent;
    // The form is parented to a local widget, which deletes it as each iteration ends.
    QWidget* form = MakePageForm(id, *presenter, &parent);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->parent(), &parent);
    // Every catalog page must appear in the map, so a page added to the catalog fails here until
    // it is given a name.
    ASSERT_TRUE(names.count(id));
    EXPECT_EQ(form->accessibleName(), names.at(id));
  }
}

// A presenter made for one page, handed to another page's id, gets null, and so does the None id.
TEST_F(FormRegistryTest, APresenterOfAnotherPageGetsNoForm) {
  const auto disk = MakePresenter(PageId::Disk, *doc);
  const auto user = MakePresenter(PageId::User, *doc);
  ASSERT_TRUE(disk && user);
  QWidget parent;
  EXPECT_EQ(MakePageForm(PageId::User, *disk, &parent), nullptr);
  EXPECT_EQ(MakePageForm(PageId::Disk, *user, &parent), nullptr);
  EXPECT_EQ(MakePageForm(PageId::None, *disk, &parent), nullptr);
}

}  // namespace
}  // namespace kelm::console::testing
