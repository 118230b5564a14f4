#pragma once
// A style that counts the item labels a view measures through it (for tests of how much a view
// measures when its items change).
#include <QProxyStyle>

namespace kelm::console::ui {

class CountingStyle : public QProxyStyle {
 public:
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    if (type == CT_ItemViewItem) ++measured;
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }
  mutable long measured = 0;
};

}  // namespace kelm::console::ui
