// The new-vault dialog: name, container file, capacity, password with its live strength, the cost
// of the key derivation and the disguise. It shows and reads its controls; the window decides.
#pragma once

#include "logic/create_vault_checks.h"
#include "ui/dialog_frame.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QProgressBar;

namespace CorbalantApp {

class CreateVaultDialog final : public DialogFrame {
  Q_OBJECT

 public:
  explicit CreateVaultDialog(QWidget* parent);

  // Every control back to its opening value.
  void Reset();
  // The strength of the typed password, from the core's score.
  void UpdatePasswordStrength();
  // The profile list shows, and the cost choice is disabled, while the disguise box is checked.
  void UpdateDisguiseControls();
  // The controls' values for the checks. The passwords are only compared here, not copied out.
  CreateDialogInput Input() const;
  void ShowError(const std::string& message);
  // While the container is being made: the inputs and buttons are disabled and closing is refused.
  void SetBusy(bool busy);

  QLineEdit* VaultNameBox = nullptr;
  QLineEdit* VaultPathBox = nullptr;
  QPushButton* PickLocationButton = nullptr;
  QDoubleSpinBox* CapacityBox = nullptr;
  QLineEdit* CreatePasswordBox = nullptr;
  QProgressBar* StrengthBar = nullptr;
  QLabel* StrengthText = nullptr;
  QLineEdit* ConfirmPasswordBox = nullptr;
  QComboBox* KdfCombo = nullptr;
  QCheckBox* DisguiseCheck = nullptr;
  QComboBox* DisguiseProfileCombo = nullptr;
  QLabel* CreateErrorText = nullptr;
  QPushButton* PrimaryButton = nullptr;

 signals:
  void primaryClicked();

 protected:
  void reject() override;

 private:
  QFormLayout* form_ = nullptr;
  QWidget* inputs_ = nullptr;
  QWidget* busyRow_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  bool busy_ = false;
};

}  // namespace CorbalantApp
