#pragma once
// The console's whole window on the scripted agent, with the manual clock: the frame, the outline,
// the list and the property pane as an administrator reaches them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTreeWidgetItem>
#include <memory>
#include <string>
#include <vector>

#include "console/core/tests/fake_agent.h"
#include "console/app/console_app.h"
#include "console/frame/main_frame.h"
#include "platform/registry/profile.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/temp_root.h"

namespace kelm::console::ui {

using testing::FakeAgent;
using testing::FakeNode;

// The console on the scripted agent, with the manual clock.
class Window : public ::testing::Test {
 protected:
  Window() {
    agent.root.Add("Description", "pr-", "agent");
    FakeNode* k = agent.root.Folder("K", kNodeIdeController);
    for (const char* n : {"A", "B"}) {
      FakeNode* a = k->Folder(n, kNodeIdeArray);
      a->Add("name", "prw", n);
      a->Add("Status", "pr-", "0");
    }
    plat::reg::Profile p("Velkari Technology Inc.", "Kelm");
    (void)p.writeString("MessageServer\\MyConsole\\LOCALAGENT", "bValidProfile", "1");
    DocumentOptions opts;
    opts.channelFactory = agent.Factory();
    opts.programPath = "/opt/kelm/bin/kelm";
    app = std::make_unique<ConsoleApp>(opts, clock);
    app->ui().messageOverride = [this](const MessageBoxRequest& r) {
      boxes.push_back(r.text);
      return r.buttons == MsgButtons::YesNo ? kIdYes : kIdOk;
    };
  }
  ~Window() override { app.reset(); }

  // Started and the active window, as on a desktop: the keys and the focus reach it.
  ::testing::AssertionResult Init() {
    if (app->InitInstance() != ConsoleApp::Start::Started) return ::testing::AssertionFailure() << "not started";
    app->frame()->activateWindow();
    if (!QTest::qWaitForWindowActive(app->frame())) return ::testing::AssertionFailure() << "not active";
    return ::testing::AssertionSuccess();
  }

  void Pump() {
    for (int i = 0; i < 30; ++i) {
      agent.Deliver();
      app->loop().runOnce(0);
      QApplication::processEvents();
    }
  }
  QTreeWidgetItem* Item(const std::string& path) {
    CVirtualFolder* n = app->doc()->root()->FindByPath(path);
    return n ? app->panes()->outline()->ItemOf(n) : nullptr;
  }
  // Opens the way to a path in the outline.
  QTreeWidgetItem* Open(const std::string& path) {
    for (int i = 0; i < 10; ++i) {
      std::string at;
      std::size_t from = 1;
      while (true) {
        const std::size_t slash = path.find('\\', from);
        at = path.substr(0, slash);
        if (QTreeWidgetItem* item = Item(at)) item->setExpanded(true);
        Pump();
        if (slash == std::string::npos) break;
        from = slash + 1;
      }
      if (QTreeWidgetItem* item = Item(path)) return item;
    }
    return nullptr;
  }

  // Selects the node in the outline; the form of the kind given that the property pane shows for it.
  template <class View>
  View* ShownForm(const std::string& path) {
    QTreeWidgetItem* item = Open(path);
    if (!item) {
      ADD_FAILURE() << path << " is not in the outline";
      return nullptr;
    }
    app->panes()->outline()->setCurrentItem(item);
    Pump();
    CPropertyForm* form = app->panes()->property()->shownForm();
    View* view = form ? form->findChild<View*>() : nullptr;
    if (!view) ADD_FAILURE() << path << " shows " << (form ? form->metaObject()->className() : "no form");
    return view;
  }

  plat::testing::TempRoot root;
  plat::ManualClock clock;
  FakeAgent agent;
  std::unique_ptr<ConsoleApp> app;
  std::vector<std::string> boxes;
};

}  // namespace kelm::console::ui
