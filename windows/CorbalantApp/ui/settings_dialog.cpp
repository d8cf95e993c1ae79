// The settings dialog: it shows the model's settings when it opens and writes every change
// through at once, so closing it has nothing left to do.
#include "ui/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "kxwin.h"
#include "logic/settings_choices.h"
#include "logic/texts.h"
#include "ui/audit_dialog.h"
#include "ui/main_window.h"
#include "ui/qt_strings.h"
#include "ui/switch_box.h"

namespace CorbalantApp {

// Builds the controls without loading any values. The idle combo's items carry the minutes as item
// data and show a label. The drive combo starts empty here. Each toggle becomes a SwitchBox named
// after toggle.name, which is the key findChild uses later. The capture-guard note sits directly
// under its switch.
AppSettingsDialog::AppSettingsDialog(QWidget* parent)
    : DialogFrame("SettingsDialog", texts::kSettingsTitle, parent) {
  setMinimumWidth(440);
  idleMinutes = new QComboBox;
  idleMinutes->setObjectName("IdleMinutesCombo");
  // The item data is the number of minutes. OnIdleMinutesChanged writes it to the settings, and
  // ShowSettingsDialogAsync matches it to pick the index.
  for (const int32_t minutes : kIdleMinuteChoices) idleMinutes->addItem(ToQString(IdleChoiceLabel(minutes)), minutes);
  defaultDrive = new QComboBox;
  defaultDrive->setObjectName("DefaultDriveCombo");
  auto* choices = new QFormLayout;
  choices->addRow(ToQString(texts::kIdleMinutesLabel), idleMinutes);
  choices->addRow(ToQString(texts::kDefaultDriveLabel), defaultDrive);
  Body()->addLayout(choices);

  for (const SettingToggle& toggle : SettingToggles()) {
    auto* box = new SwitchBox(ToQString(toggle.caption));
    box->setObjectName(toggle.name);
    Body()->addWidget(box);
    if (toggle.setting == &AppSettings::captureGuard) {
      captureGuardNote = new QLabel;
      captureGuardNote->setObjectName("CaptureGuardNoteText");
      captureGuardNote->setWordWrap(true);
      captureGuardNote->setProperty("role", "warning");
      Body()->addWidget(captureGuardNote);
    }
  }

  auditChain = new QLabel;
  auditChain->setObjectName("AuditChainText");
  auditChain->setProperty("role", "muted");
  auditChain->setWordWrap(true);
  Body()->addSpacing(4);
  Body()->addWidget(auditChain);
  connect(AddButton(texts::kClose, true), &QPushButton::clicked, this, &QDialog::accept);
}

// The window keeps pointers to the dialog's controls. Every change signal goes to a handler that
// first checks SettingChangedByUser.
void MainWindow::BuildSettingsDialog() {
  auto* dialog = new AppSettingsDialog(this);
  SettingsDialog = dialog;
  IdleMinutesCombo = dialog->idleMinutes;
  DefaultDriveCombo = dialog->defaultDrive;
  CaptureGuardNoteText = dialog->captureGuardNote;
  AuditChainText = dialog->auditChain;
  connect(IdleMinutesCombo, &QComboBox::currentIndexChanged, this, [this] { OnIdleMinutesChanged(); });
  connect(DefaultDriveCombo, &QComboBox::currentIndexChanged, this, [this] { OnDefaultDriveChanged(); });
  // Every switch goes to the same handler, which rereads all the switches.
  for (const SettingToggle& toggle : SettingToggles()) {
    connect(dialog->findChild<QCheckBox*>(toggle.name), &QCheckBox::toggled, this, [this] { OnSettingToggled(); });
  }
}

// The controls are loaded while loadingSettings is set. Their change signals fire directly, on
// this same thread, so the handlers see the flag and ignore them. The drive index is set only when
// DefaultDriveIndex finds a match; otherwise the combo keeps its current selection. The flag is
// cleared before RunModal, so the user's changes count.
void MainWindow::ShowSettingsDialogAsync() {
  loadingSettings = true;
  std::vector<int32_t> itemMinutes;
  for (int i = 0; i < IdleMinutesCombo->count(); ++i) itemMinutes.push_back(IdleMinutesCombo->itemData(i).toInt());
  IdleMinutesCombo->setCurrentIndex(IdleMinutesIndex(itemMinutes, model.settings.idleMinutes));
  for (const SettingToggle& toggle : SettingToggles()) {
    SettingsDialog->findChild<QCheckBox*>(toggle.name)->setChecked(model.settings.*toggle.setting);
  }
  std::vector<std::string> drives;
  for (int i = 0; i < DefaultDriveCombo->count(); ++i) drives.push_back(ToUtf8(DefaultDriveCombo->itemText(i)));
  if (const auto index = DefaultDriveIndex(drives, model.settings.defaultDrive)) {
    DefaultDriveCombo->setCurrentIndex(*index);
  }
  ShowAuditLine(AuditChainText, AuditSettingsLine(model.auditChainOk, model.auditStatus));
  ShowCaptureGuardNote();
  loadingSettings = false;
  RunModal(SettingsDialog);
}

// Only a change the user makes in the open dialog counts: filling the controls (on opening, or the
// drive list at start) must not write the settings.
bool MainWindow::SettingChangedByUser() const { return !loadingSettings && SettingsDialog->isVisible(); }

void MainWindow::OnIdleMinutesChanged() {
  // A negative index means the combo has no current item, so nothing is written.
  if (!SettingChangedByUser() || IdleMinutesCombo->currentIndex() < 0) return;
  model.settings.idleMinutes = IdleMinutesCombo->currentData().toInt();
  model.SaveSettings();
}

// The settings take every switch's state, not just the one that changed. The capture guard is
// applied before the settings are saved.
void MainWindow::OnSettingToggled() {
  if (!SettingChangedByUser()) return;
  for (const SettingToggle& toggle : SettingToggles()) {
    model.settings.*toggle.setting = SettingsDialog->findChild<QCheckBox*>(toggle.name)->isChecked();
  }
  ApplyCaptureGuard();
  model.SaveSettings();
}

void MainWindow::OnDefaultDriveChanged() {
  if (!SettingChangedByUser() || DefaultDriveCombo->currentIndex() < 0) return;
  model.settings.defaultDrive = ToUtf8(DefaultDriveCombo->currentText());
  model.SaveSettings();
}

// captureGuardActive is true only when the setting is on and kxwin_capture_guard returns 1. For
// example, setting on with a result of 0 gives false, and setting off always gives false.
void MainWindow::ApplyCaptureGuard() {
  const bool on = model.settings.captureGuard;
  captureGuardActive = kxwin_capture_guard(static_cast<uintptr_t>(winId()), on ? 1 : 0) == 1 && on;
  ShowCaptureGuardNote();
}

// The note is hidden whenever CaptureGuardNote returns an empty text.
void MainWindow::ShowCaptureGuardNote() {
  const std::string note = CaptureGuardNote(model.settings.captureGuard, captureGuardActive);
  CaptureGuardNoteText->setText(ToQString(note));
  CaptureGuardNoteText->setVisible(!note.empty());
}

}  // namespace CorbalantApp
