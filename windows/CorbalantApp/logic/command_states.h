// Which menu commands the current selection allows.
#pragma once

#include <string>
#include <vector>

namespace CorbalantApp {

struct CommandStateInputs {
  bool listNotEmpty = false;      // the vault list has at least one entry
  bool selected = false;          // an entry is selected
  bool open = false;              // the selected entry has a session
  bool mounted = false;           // ... and that session is mounted
  bool exportProtection = false;  // the selected entry's export protection
  bool fuseInstalled = false;     // the host answers now that mounting is possible
  bool tpmAvailable = false;      // the host answers now that a TPM is there
  int selectedFileRows = 0;       // rows selected in the in-vault browser
};

struct CommandState {
  std::string name;  // the menu item's object name
  bool enabled = false;
};

struct CommandStates {
  std::vector<CommandState> commands;  // in the order they are applied
  std::string mountText;               // caption of the mount command
  bool exportProtectionChecked = false;
};

CommandStates ComputeCommandStates(const CommandStateInputs& in);

}  // namespace CorbalantApp
