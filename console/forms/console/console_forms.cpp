/*
 * Builds the server and user forms and ties each control to its presenter through a Binder: edits
 * go to the page's setters, buttons go to Commit and Fill, and the page's getters decide what each
 * control shows and whether it is enabled. Each constructor lays out its widgets first and
 * registers every binding before the closing bind_.Watch(page_). The IP address edit is not a
 * plain line edit, so it is tied by hand. One Custom binding pushes the page's address into its
 * four fields, and a changed-signal handler writes the fields back as dotted text.
 */
#include "console/forms/console/console_forms.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kelm::console::pages {

namespace {

// The "&Commit" and "&Reset" row of an editing page, at its left.
QHBoxLayout* CommitResetRow(QPushButton*& commit, QPushButton*& reset) {
  // Both out-parameters are filled before the row is returned, so callers can bind the buttons as
  // soon as this returns; callers bind Reset to the page's Fill.
  commit = Button(kCommitCaption, nullptr);
  reset = Button(kResetCaption, nullptr);
  auto* row = new QHBoxLayout;
  row->addWidget(commit);
  row->addWidget(reset);
  // The trailing stretch keeps the pair at the left edge however wide the page grows.
  row->addStretch();
  return row;
}
}  // namespace

// ---- server ----

CServerView::CServerView(ServerPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  auto* grid = new QGridLayout;
  name_ = Named(new QLineEdit, QStringLiteral("Server Name"));
  // Four fields of 0 to 255 each.
  address_ = new controls::CIPAddressEdit;
  address_->CreateFields();
  address_->setAccessibleName(QStringLiteral("IP Address"));
  label_ = Named(new QLineEdit, QStringLiteral("Label"));
  label_->setMaxLength(static_cast<int>(ServerPage::kLabelMax));
  version_ = new QLabel;
  grid->addWidget(new QLabel(QStringLiteral("Server Name:")), 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("IP Address:")), 1, 0);
  grid->addWidget(address_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Label:")), 2, 0);
  grid->addWidget(label_, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Version:")), 3, 0);
  grid->addWidget(version_, 3, 1);
  auto* buttons = CommitResetRow(commit_, reset_);
  auto* box = new QVBoxLayout(this);
  auto* form = new QWidget;
  form->setLayout(grid);
  // Caps the fields at 420 pixels so the edits do not stretch across a wide pane; the user form
  // uses the same width.
  form->setMaximumWidth(420);
  box->addWidget(form);
  box->addLayout(buttons);
  box->addStretch();
  bind_.Edit(name_, [this] { return page_.name(); }, [this](const std::string& t) { page_.SetName(t); });
  bind_.Custom([this] {
    // An address that fails to parse leaves the four fields as they are rather than blanking them.
    const auto bytes = ParseAddress(page_.address());
    if (!bytes) return;
    int a = 0, b = 0, c = 0, d = 0;
    address_->GetAddress(&a, &b, &c, &d);
    const std::array<int, 4> shown{a, b, c, d};
    const std::array<int, 4> wanted{(*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]};
    // Writing only on a difference leaves the fields untouched each time the binder refreshes with
    // an unchanged address.
    if (shown != wanted) address_->SetAddress(wanted[0], wanted[1], wanted[2], wanted[3]);
  });
  connect(address_, &controls::CIPAddressEdit::changed, this, [this] {
    // Changes that arrive while the binder is showing are dropped, so an address the Custom
    // binding just wrote is not sent back to the page as an edit.
    if (bind_.Showing()) return;
    int a = 0, b = 0, c = 0, d = 0;
    address_->GetAddress(&a, &b, &c, &d);
    page_.SetAddress(QStringLiteral("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d).toStdString());
  });
  bind_.Edit(label_, [this] { return page_.label(); }, [this](const std::string& t) { page_.SetLabel(t); });
  bind_.Text(version_, [this] { return page_.version(); });
  bind_.Enabled({name_}, [this] { return page_.nameEnabled(); });
  // The address edit is enabled field by field through its own calls, so it gets a Custom binding
  // instead of Enabled.
  bind_.Custom([this] {
    if (page_.addressEnabled()) {
      address_->EnableFields();
    } else {
      address_->DisableFields();
    }
  });
  bind_.Enabled({commit_}, [this] { return page_.commitEnabled(); });
  // Commit and Reset are enabled separately here, while the user form ties both to one getter.
  bind_.Enabled({reset_}, [this] { return page_.resetEnabled(); });
  bind_.Click(commit_, [this] { page_.Commit(); });
  bind_.Click(reset_, [this] { page_.Fill(); });
  bind_.Watch(page_);
}

// ---- user ----

CUserView::CUserView(UserPage& page, QWidget* parent) : QWidget(parent), page_(page) {
  name_ = Named(new QLineEdit, QStringLiteral("User Name"));
  name_->setMaxLength(static_cast<int>(kUserNameMax));
  password_ = Named(new QLineEdit, QStringLiteral("Password"));
  confirm_ = Named(new QLineEdit, QStringLiteral("Confirm Password"));
  // Both password fields hide their text and share kPasswordMax, so the confirmation can hold any
  // password the first field can.
  for (QLineEdit* e : {password_, confirm_}) {
    e->setEchoMode(QLineEdit::Password);
    e->setMaxLength(static_cast<int>(kPasswordMax));
  }
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("User Name:")), 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Password:")), 1, 0);
  grid->addWidget(password_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Confirm Password:")), 2, 0);
  grid->addWidget(confirm_, 2, 1);
  auto* edits = new QWidget;
  edits->setLayout(grid);
  edits->setMaximumWidth(420);
  // One check box per right, captioned from UserPage::kBoxTexts and stored at the same index, so
  // an index names the same right in boxes_, ticked() and SetBox().
  for (int b = 0; b < UserPage::kBoxCount; ++b) {
    boxes_[static_cast<std::size_t>(b)] = new QCheckBox(QString::fromLatin1(UserPage::kBoxTexts[static_cast<std::size_t>(b)]));
  }
  auto* arrays = new QGroupBox(QStringLiteral("Array Administration Rights"));
  auto* ag = new QGridLayout(arrays);
  // The array rights go two to a row; the adapter and user-account rights each get their own group
  // beside them.
  ag->addWidget(boxes_[UserPage::kCreateArray], 0, 0);
  ag->addWidget(boxes_[UserPage::kDeleteArray], 0, 1);
  ag->addWidget(boxes_[UserPage::kArrayStatistics], 1, 0);
  ag->addWidget(boxes_[UserPage::kMaintainArray], 1, 1);
  auto* adapter = new QGroupBox(QStringLiteral("Adapter Maintenance Rights"));
  (new QVBoxLayout(adapter))->addWidget(boxes_[UserPage::kAdapter]);
  auto* users = new QGroupBox(QStringLiteral("User Account Rights"));
  (new QVBoxLayout(users))->addWidget(boxes_[UserPage::kUserAccounts]);
  auto* rights = new QHBoxLayout;
  rights->addWidget(arrays);
  rights->addWidget(adapter);
  rights->addWidget(users);
  rights->addStretch();
  auto* buttons = CommitResetRow(commit_, reset_);
  auto* box = new QVBoxLayout(this);
  box->addWidget(edits);
  box->addLayout(rights);
  box->addLayout(buttons);
  box->addStretch();
  bind_.Edit(name_, [this] { return page_.name(); }, [this](const std::string& t) { page_.SetName(t); });
  bind_.Edit(password_, [this] { return page_.password(); }, [this](const std::string& t) { page_.SetPassword(t); });
  bind_.Edit(confirm_, [this] { return page_.confirm(); }, [this](const std::string& t) { page_.SetConfirm(t); });
  bind_.Enabled({name_}, [this] { return page_.nameEnabled(); });
  bind_.Enabled({password_, confirm_}, [this] { return page_.passwordEnabled(); });
  for (int b = 0; b < UserPage::kBoxCount; ++b) {
    QCheckBox* tick = boxes_[static_cast<std::size_t>(b)];
    // b is captured by value, so each box keeps reading and writing its own index after the loop
    // ends.
    bind_.Checked(tick, [this, b] { return page_.ticked(b); }, [this, b](bool on) { page_.SetBox(b, on); });
    bind_.Enabled({tick}, [this, b] { return page_.boxEnabled(b); });
  }
  // Commit and Reset share one enable getter here, unlike on the server form.
  bind_.Enabled({commit_, reset_}, [this] { return page_.buttonsEnabled(); });
  bind_.Click(commit_, [this] { page_.Commit(); });
  bind_.Click(reset_, [this] { page_.Fill(); });
  bind_.Watch(page_);
}

}  // namespace kelm::console::pages
