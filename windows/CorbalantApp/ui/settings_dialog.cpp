// The settings dialog: it shows the model's settings when it opens and writes every change
// through at once, so closing it has nothing left to do.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "kxwin.h"
#include "logic/settings_choices.h"
#include "logic/texts.h"
#include "ui/dialog_frame.h"
#include "ui/main_window.h"
#include "ui/qt_strings.h"

namespace CorbalantApp {

void MainWindow::BuildSettingsDialog() {
  QLabel* title = nullptr;
  SettingsDialog = NewDialogFrame(this, "SettingsDialog", title);
  SettingsDialog->setWindowTitle(ToQString(texts::kSettingsTitle));
  title->setText(ToQString(texts::kSettingsTitle));
  auto* layout = static_cast<QVBoxLayout*>(SettingsDialog->layout());

  IdleMinutesCombo = new QComboBox;
  IdleMinutesCombo->setObjectName("IdleMinutesCombo");
  for (const int32_t minutes : kIdleMinuteChoices) IdleMinutesCombo->addItem(ToQString(IdleChoiceLabel(minutes)), minutes);
  DefaultDriveCombo = new QComboBox;
  DefaultDriveCombo->setObjectName("DefaultDriveCombo");
  auto* choices = new QFormLayout;
  choices->addRow(ToQString(texts::kIdleMinutesLabel), IdleMinutesCombo);
  choices->addRow(ToQString(texts::kDefaultDriveLabel), DefaultDriveCombo);
  layout->addLayout(choices);

  for (const SettingToggle& toggle : SettingToggles()) {
    auto* box = new QCheckBox(ToQString(toggle.caption));
    box->setObjectName(toggle.name);
    box->setProperty("role", "switch");
    layout->addWidget(box);
    connect(box, &QCheckBox::toggled, this, [this] { OnSettingToggled(); });
    if (toggle.setting == &AppSettings::captureGuard) {
      CaptureGuardNoteText = new QLabel;
      CaptureGuardNoteText->setObjectName("CaptureGuardNoteText");
      CaptureGuardNoteText->setWordWrap(true);
      CaptureGuardNoteText->setProperty("role", "warning");
      layout->addWidget(CaptureGuardNoteText);
    }
  }

  AuditChainText = new QLabel;
  AuditChainText->setObjectName("AuditChainText");
  AuditChainText->setProperty("role", "muted");
  layout->addSpacing(4);
  layout->addWidget(AuditChainText);
  connect(AddDialogButtons(SettingsDialog, texts::kClose, nullptr), &QDialogButtonBox::accepted, SettingsDialog,
          &QDialog::accept);

  connect(IdleMinutesCombo, &QComboBox::currentIndexChanged, this, [this] { OnIdleMinutesChanged(); });
  connect(DefaultDriveCombo, &QComboBox::currentIndexChanged, this, [this] { OnDefaultDriveChanged(); });
}

void MainWindow::ShowSettingsDialogAsync() {
  loadingSettings = true;
  std::vector<int32_t> itemMinutes;
  for (int i = 0; i < IdleMinutesCombo->count(); ++i) itemMinutes.push_back(IdleMinutesCombo->itemData(i).toInt());
  IdleMinutesCombo->setCurrentIndex(IdleMinutesIndex(itemMinutes, model.settings.idleMinutes));
  for (const SettingToggle& toggle : SettingToggles()) {
    findChild<QCheckBox*>(toggle.name)->setChecked(model.settings.*toggle.setting);
  }
  std::vector<std::string> drives;
  for (int i = 0; i < DefaultDriveCombo->count(); ++i) drives.push_back(ToUtf8(DefaultDriveCombo->itemText(i)));
  if (const auto index = DefaultDriveIndex(drives, model.settings.defaultDrive)) DefaultDriveCombo->setCurrentIndex(*index);
  AuditChainText->setText(ToQString(model.auditChainOk ? texts::kAuditChainOk : texts::kAuditChainBroken));
  ShowCaptureGuardNote();
  loadingSettings = false;
  RunModal(SettingsDialog);
}

// Only a change the user makes in the open dialog counts: filling the controls (on opening, or the
// drive list at start) must not write the settings.
bool MainWindow::SettingChangedByUser() const { return !loadingSettings && SettingsDialog->isVisible(); }

void MainWindow::OnIdleMinutesChanged() {
  if (!SettingChangedByUser() || IdleMinutesCombo->currentIndex() < 0) return;
  model.settings.idleMinutes = IdleMinutesCombo->currentData().toInt();
  SaveSettingsOrReport();
}

void MainWindow::OnSettingToggled() {
  if (!SettingChangedByUser()) return;
  for (const SettingToggle& toggle : SettingToggles()) {
    model.settings.*toggle.setting = findChild<QCheckBox*>(toggle.name)->isChecked();
  }
  ApplyCaptureGuard();
  SaveSettingsOrReport();
}

void MainWindow::OnDefaultDriveChanged() {
  if (!SettingChangedByUser() || DefaultDriveCombo->currentIndex() < 0) return;
  model.settings.defaultDrive = ToUtf8(DefaultDriveCombo->currentText());
  SaveSettingsOrReport();
}

void MainWindow::SaveSettingsOrReport() {
  if (!model.SaveSettings()) SetStatus(texts::kSettingsSaveFailed);
}

void MainWindow::ApplyCaptureGuard() {
  const bool on = model.settings.captureGuard;
  captureGuardActive = kxwin_capture_guard(static_cast<uintptr_t>(winId()), on ? 1 : 0) == 1 && on;
  ShowCaptureGuardNote();
}

void MainWindow::ShowCaptureGuardNote() {
  const std::string note = CaptureGuardNote(model.settings.captureGuard, captureGuardActive);
  CaptureGuardNoteText->setText(ToQString(note));
  CaptureGuardNoteText->setVisible(!note.empty());
}

}  // namespace CorbalantApp
