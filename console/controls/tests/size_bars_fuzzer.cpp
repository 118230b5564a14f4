// Fuzzes what the frame makes of its saved bar layout: each sizeable bar's three saved sizes and
// the frame's saved bar state, as the profile holds them, loaded into a frame with an outline bar
// on the left and a bar at the bottom, as the main frame loads them, laid out and saved again.
//
// Input: the first 48 bytes are the twelve saved sizes (two bars, six 32-bit numbers each, low
// byte first; a size missing from a short input is not written); the rest is the profile's bar
// state blob.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QLabel>

#include "console/controls/bar_state.h"
#include "console/controls/size_dock.h"
#include "platform/registry/profile.h"
#include "platform/testing/temp_root.h"
#include "tests/fuzz/fuzz_seeds.h"

using namespace kelm::controls;

namespace {

constexpr const char* kEntries[6] = {"FloatSize_cx", "FloatSize_cy", "HorzDockSize_cx",
                                     "HorzDockSize_cy", "VertDockSize_cx", "VertDockSize_cy"};

void check(bool ok) {
  if (!ok) std::abort();
}

QApplication& App() {
  static plat::testing::TempRoot root;
  static int argc = 1;
  static char name[] = "size_bars_fuzzer";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's warnings about odd sizes are what the inputs are made to cause.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return new QApplication(argc, argv);
  }();
  return *app;
}

std::int32_t Word(const std::uint8_t* p) {
  return static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

}  // namespace

// The font library keeps a cache of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  App();
  plat::reg::Profile profile("Velkari Technology Inc.", "Kelm");
  for (int bar = 0; bar < 2; ++bar) {
    const std::string section = "General-size_" + std::to_string(bar + 1);
    (void)profile.deleteSection(section);
    for (int e = 0; e < 6; ++e) {
      const std::size_t at = static_cast<std::size_t>(bar * 24 + e * 4);
      if (at + 4 <= size) (void)profile.writeInt(section, kEntries[e], Word(data + at));
    }
  }
  QByteArray state;
  if (size > 48) {
    if (auto opened = OpenBarState(std::vector<std::uint8_t>(data + 48, data + size))) {
      state = QByteArray(reinterpret_cast<const char*>(opened->data()), static_cast<int>(opened->size()));
    }
  }
  {
    CSizeDockFrame frame;
    frame.resize(800, 600);
    frame.setCentralWidget(new QLabel(QStringLiteral("list")));
    auto* outline = new CSizeControlBar(QStringLiteral("Outline"), &frame);
    outline->setObjectName(QStringLiteral("outline"));
    outline->Create(&frame);
    outline->setWidget(new QLabel(QStringLiteral("tree")));
    frame.addSizeBar(Qt::LeftDockWidgetArea, outline);
    auto* bottom = new CSizeControlBar(QStringLiteral("Notices"), &frame);
    bottom->setObjectName(QStringLiteral("notices"));
    bottom->Create(&frame);
    bottom->setWidget(new QLabel(QStringLiteral("grid")));
    frame.addSizeBar(Qt::BottomDockWidgetArea, bottom);
    frame.EnableDocking(Qt::AllDockWidgetAreas);
    frame.LoadSizeBarState(profile, "General");
    if (!state.isEmpty()) frame.restoreState(state);
    frame.show();
    QApplication::processEvents();
    frame.resize(640, 480);
    QApplication::processEvents();
    for (CSizeControlBar* b : {outline, bottom}) {
      const CSizeControlBarModel& m = b->model();
      for (const QSize& s : {m.floatSize, m.horzDockSize, m.vertDockSize}) check(s.width() >= 0 && s.height() >= 0);
    }
    frame.SaveSizeBarState(profile, "General");
    (void)frame.saveState();
  }
  return 0;
}

// Seeds: sizes as a session saves them, the bar state of a frame laid out with them, and sizes
// that no screen holds.
void KelmFuzzSeeds(std::vector<std::string>& seeds) {
  App();
  auto words = [](std::initializer_list<std::int32_t> v) {
    std::string out;
    for (std::int32_t w : v) {
      for (int k = 0; k < 4; ++k) out += static_cast<char>((static_cast<std::uint32_t>(w) >> (8 * k)) & 0xFF);
    }
    return out;
  };
  const std::string sizes = words({400, 450, 400, 120, 220, 260, 600, 300, 600, 140, 200, 300});
  std::string state;
  {
    CSizeDockFrame frame;
    frame.resize(800, 600);
    frame.setCentralWidget(new QLabel(QStringLiteral("list")));
    auto* outline = new CSizeControlBar(QStringLiteral("Outline"), &frame);
    outline->setObjectName(QStringLiteral("outline"));
    outline->Create(&frame);
    frame.addSizeBar(Qt::LeftDockWidgetArea, outline);
    auto* bottom = new CSizeControlBar(QStringLiteral("Notices"), &frame);
    bottom->setObjectName(QStringLiteral("notices"));
    bottom->Create(&frame);
    frame.addSizeBar(Qt::BottomDockWidgetArea, bottom);
    const QByteArray s = frame.saveState();
    const auto sealed = SealBarState(std::vector<std::uint8_t>(s.begin(), s.end()));
    state.assign(sealed.begin(), sealed.end());
  }
  seeds.push_back(sizes + state);
  seeds.push_back(sizes);
  seeds.push_back(words({0x7fffffff, 0x7fffffff, -1, -1, 0, 1, static_cast<std::int32_t>(0x80000000), 5, 0, 0, 1, 0}) +
                  state.substr(0, state.size() / 2));
  seeds.push_back(words({100, 100, 100}));
}
