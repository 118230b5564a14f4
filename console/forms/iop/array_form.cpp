/*
 * Builds the intelligent-I/O array form: a name, RAID level, block size, size and status form, a
 * Buffer Setting group, a Cache Policy Settings group with cache statistics, and Reset/Commit
 * buttons. It then binds them to ArrayPage. page_.controlSet() picks which of the two groups
 * shows, values come from page_.controls(), enabling comes from page_.enables(), and each edit or
 * click goes to one of the page's setters or actions.
 */
#include "console/forms/iop/iop_forms.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "console/controls/control_rules.h"
#include "console/controls/spin_edit_cell.h"

namespace kelm::console::pages {

CArrayView::CArrayView(ArrayPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  setAccessibleName(QStringLiteral("Array"));
  auto* top = new QVBoxLayout(this);
  auto* form = new QFormLayout();
  name_ = new QLineEdit(this);
  name_->setMaxLength(20);
  level_ = new QComboBox(this);
  // The items are the kIopLevels strings in their order; level_ is bound below through the level's
  // text, not through an index.
  for (auto l : kIopLevels) level_->addItem(Q(std::string(l)));
  block_ = Cell("Block Size", this);
  size_ = new QLabel(this);
  status_ = new QLabel(this);
  form->addRow(QStringLiteral("Array Name"), name_);
  form->addRow(QStringLiteral("RAID Level"), level_);
  form->addRow(QStringLiteral("Block Size (KB)"), block_);
  form->addRow(QStringLiteral("Array Size"), size_);
  form->addRow(QStringLiteral("Array Status"), status_);
  name_->setAccessibleName(QStringLiteral("Array Name"));
  level_->setAccessibleName(QStringLiteral("RAID Level"));
  top->addLayout(form);

  auto* buffer = new QGroupBox(QStringLiteral("Buffer Setting"), this);
  auto* bl = new QVBoxLayout(buffer);
  autoDetect_ = Check("Automatic Sequential/Random Access Detection ", buffer);
  bl->addWidget(autoDetect_);
  auto* wbLabel = new QLabel(QStringLiteral("Write Cache Policy Setting"), buffer);
  bl->addWidget(wbLabel);
  writeBack_ = Check("Enable Write Back", buffer);
  bl->addWidget(writeBack_);
  buffer_ = buffer;
  top->addWidget(buffer);

  auto* cache = new QGroupBox(QStringLiteral("Cache Policy Settings"), this);
  auto* cl = new QGridLayout(cache);
  readCache_ = new QComboBox(cache);
  // The item order is the value: index 0 is OFF and index 1 is ON (or Write back), and the Choice
  // bindings below pass that index to SetReadCache and SetWriteCache.
  readCache_->addItems({QStringLiteral("OFF"), QStringLiteral("ON")});
  writeCache_ = new QComboBox(cache);
  writeCache_->addItems({QStringLiteral("OFF"), QStringLiteral("Write back")});
  readCache_->setAccessibleName(QStringLiteral("Read Cache"));
  writeCache_->setAccessibleName(QStringLiteral("Write Cache"));
  cl->addWidget(new QLabel(QStringLiteral("Read Cache"), cache), 0, 0);
  cl->addWidget(readCache_, 0, 1);
  cl->addWidget(new QLabel(QStringLiteral("Write Cache"), cache), 1, 0);
  cl->addWidget(writeCache_, 1, 1);
  auto* statsBox = new QGroupBox(QStringLiteral("Cache Statistics"), cache);
  auto* sl = new QFormLayout(statsBox);
  // Caption i names stats[i] of the presenter's controls; the list holds nine captions, so
  // kStatCount must not exceed nine.
  const char* statLabels[] = {"Read Cache Hit",   "Write Cache Hit",    "Partial Read Cache Hit",
                              "Partial Write Cache Hit", "Dirty Usage", "Cache Access Read",
                              "Cache Access Write", "RAID Access Read", "RAID Access Write"};
  for (int i = 0; i < ArrayPage::kStatCount; ++i) {
    stats_[i] = new QLabel(statsBox);
    sl->addRow(QString::fromUtf8(statLabels[i]), stats_[i]);
  }
  resetStats_ = Button("Reset Cache stats", statsBox);
  sl->addRow(resetStats_);
  cl->addWidget(statsBox, 2, 0, 1, 2);
  cache_ = cache;
  top->addWidget(cache);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  reset_ = Button(kResetCaption, this);
  commit_ = Button(kCommitCaption, this);
  buttons->addWidget(reset_);
  buttons->addWidget(commit_);
  top->addLayout(buttons);
  top->addStretch();

  const auto c = [this]() -> const ArrayPage::Controls& { return page_.controls(); };
  bind_.Edit(name_, [c] { return c().name; }, [this](const std::string& t) { page_.SetName(t); });
  bind_.ChoiceText(level_, [c] { return c().level; }, [this](const std::string& t) { page_.SetLevel(t); });
  // The block size cell's range is read from the presenter on each call: minimum 4, maximum
  // c().blockMax and step 2, in kSpinPower mode, so the upper bound follows what the presenter
  // allows for the current array.
  bind_.Number(
      block_, [c] { return c().blockSize; },
      [c] { return Binder::CellRange{4, c().blockMax, 2, controls::kSpinPower}; },
      [this](int v) { page_.SetBlockSize(v); });
  bind_.Text(size_, [c] { return c().sizeText; });
  bind_.Text(status_, [c] { return c().statusText; });
  bind_.Checked(autoDetect_, [c] { return c().autoDetect; }, [this](bool on) { page_.SetAutoDetect(on); });
  bind_.Checked(writeBack_, [c] { return c().writeBack; }, [this](bool on) { page_.SetWriteBack(on); });
  bind_.Choice(readCache_, [c] { return c().readCache; }, [this](int i) { page_.SetReadCache(i); });
  bind_.Choice(writeCache_, [c] { return c().writeCache; }, [this](int i) { page_.SetWriteCache(i); });
  for (int i = 0; i < ArrayPage::kStatCount; ++i) bind_.Text(stats_[i], [c, i] { return c().stats[i]; });
  // Buffer Setting shows only for the Qx control set and Cache Policy Settings only for Standard;
  // any other set hides both groups.
  bind_.Visible({buffer_}, [this] { return page_.controlSet() == ArrayPage::ControlSet::Qx; });
  bind_.Visible({cache_}, [this] { return page_.controlSet() == ArrayPage::ControlSet::Standard; });
  bind_.Enabled({name_}, [this] { return page_.enables().name; });
  bind_.Enabled({level_}, [this] { return page_.enables().level; });
  // The block size cell shares the RAID level's enable flag, so it is editable exactly when the
  // level is.
  bind_.Enabled(block_, [this] { return page_.enables().level; });
  bind_.Enabled({readCache_}, [this] { return page_.enables().readCache; });
  bind_.Enabled({writeCache_}, [this] { return page_.enables().writeCache; });
  bind_.Enabled({autoDetect_}, [this] { return page_.enables().autoDetect; });
  bind_.Enabled({writeBack_}, [this] { return page_.enables().writeBack; });
  bind_.Enabled({resetStats_}, [this] { return page_.enables().resetStats; });
  bind_.Enabled({commit_, reset_}, [this] { return page_.enables().commit; });
  bind_.Click(resetStats_, [this] { page_.ResetCacheStats(); });
  bind_.Click(commit_, [this] { page_.Commit(); });
  bind_.Click(reset_, [this] { page_.Reset(); });
  bind_.Watch(page_);
}

}  // namespace kelm::console::pages
