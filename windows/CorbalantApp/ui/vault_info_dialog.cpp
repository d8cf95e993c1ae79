/*
 * Builds the vault summary dialog: a selectable summary label above a grid of six action buttons,
 * two per row. Each button emits actionClicked with its tag, and Close rejects the dialog.
 * ShowSummary fills the label and enables the bind button only when a TPM is available. It relies
 * on the constructor having stored BindDeviceButton.
 */
#include "ui/vault_info_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "logic/texts.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

VaultSummaryDialog::VaultSummaryDialog(QWidget* parent)
    : DialogFrame("VaultInfoDialog", texts::kVaultInfoTitle, parent) {
  setMinimumWidth(560);
  VaultInfoText = new QLabel;
  VaultInfoText->setObjectName("VaultInfoText");
  VaultInfoText->setWordWrap(true);
  VaultInfoText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  VaultInfoText->setProperty("role", "summary");
  Body()->addWidget(VaultInfoText);

  struct Action {
    const char* tag;
    const char* caption;
    bool dangerous;
  };
  const Action actions[] = {{texts::kActionPassword, texts::kChangePasswordCommand, false},
                            {texts::kActionRecovery, texts::kRecoveryCodeCommand, false},
                            {texts::kActionPanic, texts::kPanicPasswordCommand, false},
                            {texts::kActionBind, texts::kBindDeviceCommand, false},
                            {texts::kActionDestroy, texts::kDestroyKeysCommand, true},
                            {texts::kActionShred, texts::kShredCommand, true}};
  auto* grid = new QGridLayout;
  grid->setSpacing(8);
  int i = 0;
  for (const Action& action : actions) {
    auto* button = new QPushButton(QString::fromUtf8(action.caption));
    // Comparing through std::string compares the characters; comparing two const char* values
    // directly would only compare addresses.
    const bool bind = std::string(action.tag) == texts::kActionBind;
    button->setObjectName(bind ? "BindDeviceButton" : "VaultActionButton");
    button->setProperty("tag", QString::fromUtf8(action.tag));
    // Without this, Enter in the dialog could press whichever action button has focus.
    button->setAutoDefault(false);
    if (action.dangerous) button->setProperty("role", "danger");
    if (bind) BindDeviceButton = button;
    // The lambda keeps its own std::string copy, so the const reference passed with the signal
    // points at that string.
    const std::string tag = action.tag;
    connect(button, &QPushButton::clicked, this, [this, tag] { emit actionClicked(tag); });
    // Row i / 2 and column i % 2, so the fifth action (i = 4) lands at row 2, column 0, and six
    // actions fill three rows.
    grid->addWidget(button, i / 2, i % 2);
    ++i;
  }
  Body()->addLayout(grid);
  connect(AddButton(texts::kClose, true), &QPushButton::clicked, this, &QDialog::reject);
}

void VaultSummaryDialog::ShowSummary(const std::string& summary, bool tpmAvailable) {
  VaultInfoText->setText(ToQString(summary));
  // BindDeviceButton is always set by the constructor, because the action list contains the bind
  // tag.
  BindDeviceButton->setEnabled(tpmAvailable);
}

}  // namespace CorbalantApp
