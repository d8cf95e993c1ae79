/*
 * Builds the form for a new vault: name, location, capacity in GiB, password with a live strength
 * meter, confirmation, key-derivation choice and an optional disguise profile, with an error line
 * and a busy row under it. Reset restores the defaults, Input gathers what was entered, and
 * SetBusy brackets the slow creation. While busy, every input and button is disabled and reject
 * does nothing, so Escape cannot close the dialog mid-creation. Ticking disguise shows the profile
 * row and disables the key-derivation combo.
 */
#include "ui/create_vault_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "kx.h"
#include "logic/texts.h"
#include "logic/vault_entry.h"
#include "ui/password_bytes.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

namespace {

template <class W, class... Args>
W* Make(const char* objectName, Args&&... args) {
  W* widget = new W(std::forward<Args>(args)...);
  widget->setObjectName(QString::fromUtf8(objectName));
  return widget;
}

}  // namespace

CreateVaultDialog::CreateVaultDialog(QWidget* parent) : DialogFrame("CreateDialog", texts::kCreateDialogTitle, parent) {
  setMinimumWidth(520);
  VaultNameBox = Make<QLineEdit>("VaultNameBox");
  // Counted in UTF-16 units: never more characters than the list takes.
  VaultNameBox->setMaxLength(static_cast<int>(kLongestVaultName));
  VaultPathBox = Make<QLineEdit>("VaultPathBox");
  PickLocationButton = Make<QPushButton>("PickLocationButton", QString::fromUtf8(texts::kPickLocationButton));
  auto* pathRow = new QHBoxLayout;
  pathRow->addWidget(VaultPathBox, 1);
  pathRow->addWidget(PickLocationButton);

  CapacityBox = Make<QDoubleSpinBox>("CapacityBox");
  CapacityBox->setDecimals(2);
  // Zero is allowed here, so a zero capacity reaches Input unchanged.
  CapacityBox->setRange(0, kMaxCapacityGiB);
  CapacityBox->setSingleStep(1);
  CapacityBox->setSuffix(" GiB");
  auto* capacityHint = new QLabel(QString::fromUtf8(texts::kCapacityHint));
  capacityHint->setProperty("role", "muted");
  auto* capacityRow = new QHBoxLayout;
  capacityRow->setSpacing(12);
  capacityRow->addWidget(CapacityBox);
  capacityRow->addWidget(capacityHint, 1);

  CreatePasswordBox = PasswordBox("CreatePasswordBox");
  StrengthBar = Make<QProgressBar>("StrengthBar");
  // The range 0 to 4 matches the clamp in UpdatePasswordStrength.
  StrengthBar->setRange(0, 4);
  StrengthBar->setTextVisible(false);
  StrengthText = Make<QLabel>("StrengthText");
  StrengthText->setProperty("role", "muted");
  StrengthText->setMinimumWidth(90);
  auto* strengthRow = new QHBoxLayout;
  strengthRow->setSpacing(12);
  strengthRow->addWidget(StrengthBar, 1);
  strengthRow->addWidget(StrengthText);
  ConfirmPasswordBox = PasswordBox("ConfirmPasswordBox");

  KdfCombo = Make<QComboBox>("KdfCombo");
  KdfCombo->addItems({QString::fromUtf8(texts::kKdfStandard), QString::fromUtf8(texts::kKdfLight)});
  DisguiseCheck = Make<QCheckBox>("DisguiseCheck", QString::fromUtf8(texts::kDisguiseCheck));
  DisguiseProfileCombo = Make<QComboBox>("DisguiseProfileCombo");
  for (const char* profile : texts::kDisguiseProfiles) DisguiseProfileCombo->addItem(QString::fromUtf8(profile));

  form_ = new QFormLayout;
  QFormLayout* form = form_;
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(10);
  form->addRow(QString::fromUtf8(texts::kVaultNameLabel), VaultNameBox);
  form->addRow(QString::fromUtf8(texts::kVaultPathLabel), pathRow);
  form->addRow(QString::fromUtf8(texts::kCapacityLabel), capacityRow);
  form->addRow(QString::fromUtf8(texts::kCreatePasswordLabel), CreatePasswordBox);
  // Rows with an empty label put the strength meter and the disguise controls under the field
  // column.
  form->addRow(QString(), strengthRow);
  form->addRow(QString::fromUtf8(texts::kConfirmPasswordLabel), ConfirmPasswordBox);
  form->addRow(QString::fromUtf8(texts::kKdfLabel), KdfCombo);
  form->addRow(QString(), DisguiseCheck);
  form->addRow(QString(), DisguiseProfileCombo);
  inputs_ = new QWidget;
  inputs_->setLayout(form);
  form->setContentsMargins(0, 0, 0, 0);
  Body()->addWidget(inputs_);

  CreateErrorText = ErrorLine("CreateErrorText");
  Body()->addWidget(CreateErrorText);

  auto* busyBar = new QProgressBar;
  busyBar->setRange(0, 0);  // no measure of the work: a moving bar
  auto* busyText = new QLabel(QString::fromUtf8(texts::kCreatingVault));
  busyText->setProperty("role", "muted");
  busyRow_ = Make<QWidget>("CreateBusyPanel");
  auto* busyLayout = new QHBoxLayout(busyRow_);
  busyLayout->setContentsMargins(0, 0, 0, 0);
  busyLayout->addWidget(busyText);
  busyLayout->addWidget(busyBar, 1);
  // Hidden until SetBusy(true).
  busyRow_->setVisible(false);
  Body()->addWidget(busyRow_);

  PrimaryButton = AddButton(texts::kCreateButtonCaption, true);
  cancelButton_ = AddButton(texts::kCancel);
  // Clicking create goes to primaryClicked only; nothing here accepts the dialog, so the entries
  // stay when creation cannot go ahead.
  connect(PrimaryButton, &QPushButton::clicked, this, &CreateVaultDialog::primaryClicked);
  // Cancel goes through the overridden reject, which ignores it while busy.
  connect(cancelButton_, &QPushButton::clicked, this, &CreateVaultDialog::reject);
  // The meter follows each edit of the first password box; the confirmation box does not move it.
  connect(CreatePasswordBox, &QLineEdit::textChanged, this, [this] { UpdatePasswordStrength(); });
  connect(DisguiseCheck, &QCheckBox::toggled, this, [this] { UpdateDisguiseControls(); });
}

void CreateVaultDialog::Reset() {
  VaultNameBox->clear();
  VaultPathBox->clear();
  // Reset leaves 1 GiB as the starting capacity.
  CapacityBox->setValue(1.0);
  CreatePasswordBox->clear();
  ConfirmPasswordBox->clear();
  StrengthBar->setValue(0);
  StrengthText->clear();
  KdfCombo->setCurrentIndex(0);
  DisguiseCheck->setChecked(false);
  DisguiseProfileCombo->setCurrentIndex(0);
  // Called outright because setChecked(false) emits toggled only when the box was checked;
  // otherwise the profile row and the combo could stay as they were built.
  UpdateDisguiseControls();
  ShowError("");
  VaultNameBox->setFocus();
}

void CreateVaultDialog::UpdatePasswordStrength() {
  // The password is copied into a byte vector so the copy can be zeroed right after scoring.
  std::vector<uint8_t> bytes = QStringToUtf8Bytes(CreatePasswordBox->text());
  int score = 0;
  if (!bytes.empty()) {
    score = kx_password_score(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    kx_secure_zero(bytes.data(), bytes.size());
  }
  // An empty password always shows 0; otherwise the score is clamped into the bar's range, so 7
  // shows as 4 and -1 as 0.
  StrengthBar->setValue(bytes.empty() ? 0 : std::clamp(score, 0, 4));
  // The text is given the unclamped score together with the empty flag.
  StrengthText->setText(ToQString(CorbalantApp::StrengthText(score, bytes.empty())));
}

void CreateVaultDialog::UpdateDisguiseControls() {
  const bool checked = DisguiseCheck->isChecked();
  // The profile row is shown or hidden along with its label, and FitHeight runs after the row
  // count changes.
  form_->setRowVisible(DisguiseProfileCombo, checked);
  // The key-derivation combo is disabled while disguise is ticked; its index is still reported by
  // Input.
  KdfCombo->setEnabled(!checked);
  FitHeight();
}

CreateDialogInput CreateVaultDialog::Input() const {
  CreateDialogInput in;
  in.name = ToUtf8(VaultNameBox->text());
  in.path = ToUtf8(VaultPathBox->text());
  // A box the user emptied reads as no capacity at all.
  in.capacityGiB = CapacityBox->cleanText().isEmpty() ? std::nan("") : CapacityBox->value();
  // Only emptiness and equality of the passwords leave the dialog here; the password text itself
  // is not part of the input.
  in.passwordEmpty = CreatePasswordBox->text().isEmpty();
  in.passwordsMatch = CreatePasswordBox->text() == ConfirmPasswordBox->text();
  in.kdfIndex = KdfCombo->currentIndex();
  in.disguiseChecked = DisguiseCheck->isChecked();
  in.profileIndex = DisguiseProfileCombo->currentIndex();
  // Free space is measured only when a path was given, at the vault file path derived from it;
  // otherwise freeBytes keeps its default.
  if (!in.path.empty()) in.freeBytes = FreeBytesAt(VaultFilePath(in.path));
  return in;
}

void CreateVaultDialog::ShowError(const std::string& message) { CorbalantApp::ShowError(CreateErrorText, message); }

void CreateVaultDialog::SetBusy(bool busy) {
  // busy_ is what reject checks; disabling inputs_ disables every field of the form at once.
  busy_ = busy;
  inputs_->setEnabled(!busy);
  PrimaryButton->setEnabled(!busy);
  cancelButton_->setEnabled(!busy);
  busyRow_->setVisible(busy);
}

void CreateVaultDialog::reject() {
  // Escape and the cancel button both arrive here, so neither closes the dialog while creation
  // runs.
  if (!busy_) QDialog::reject();
}

}  // namespace CorbalantApp
