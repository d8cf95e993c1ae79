// A walk through every named control of the window and its dialogs: each exists with its kind,
// the event the user raises on it reaches a handler, and the commands are enabled as the
// selection allows.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMetaMethod>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <set>

#include "window/window_fixture.h"

namespace CorbalantApp::testing {
namespace {

// How many receivers the object's signal has (QObject keeps that question to itself and its
// subclasses; a member pointer named through a subclass may ask it of any object).
int Receivers(const QObject* object, const QMetaMethod& signal) {
  // Peek derives from QObject only so that the protected QObject::receivers can be named. The
  // pointer &Peek::receivers still has the type int (QObject::*)(const char*) const, so it can be
  // applied to any QObject, not only to a Peek.
  struct Peek : QObject {
    // Ask calls receivers on the given object through that member pointer, with the signal spelled
    // the way SIGNAL() spells it.
    static int Ask(const QObject* o, const QByteArray& s) { return (o->*(&Peek::receivers))(s.constData()); }
  };
  // The string is the signal code followed by the normalized signature. For
  // QAbstractButton::clicked it is "2clicked(bool)", since QSIGNAL_CODE is 2; receivers expects
  // that leading code, as SIGNAL() supplies it.
  return Peek::Ask(object, QByteArray::number(QSIGNAL_CODE) + signal.methodSignature());
}

// Whether the signal has a receiver beyond those Qt connects itself: a menu listens to the
// triggering of each of its items.
bool Connected(const QObject* object, const QMetaMethod& signal) {
  // own counts the receivers that Qt itself connects. It stays zero for any object that is not an
  // action, so for those objects any receiver at all makes the control wired.
  int own = 0;
  // For an action, a throwaway menu with one probe item shows how many receivers a menu alone puts
  // on the same signal. The menu owns the probe, so both are gone at the end of this block.
  if (object->inherits("QAction")) {
    QMenu menu;
    QAction* probe = menu.addAction("probe");
    own = Receivers(probe, signal);
  }
  // The count must be strictly greater than the probe's. If the probe shows n receivers, the item
  // needs at least n + 1, so an item that only its menu listens to counts as not wired.
  return Receivers(object, signal) > own;
}

// These are the kinds the table below assigns. Several share one Qt class in IsKind, so the kind
// check cannot tell a switch from a check box, a text from an image, or a panel from the root.
enum class Kind { Dialog, Button, Switch, Combo, List, PasswordBox, TextBox, Text, Number, Progress, CheckBox, Image, Menu, ToggleMenu, Panel, Root };

// The Qt class that stands in for each kind of control.
bool IsKind(QObject* object, Kind kind) {
  // Each case names the Qt base class that passes. inherits also accepts subclasses, so a
  // QTreeWidget passes as a List and a QPushButton passes as a Button.
  switch (kind) {
    case Kind::Dialog: return object->inherits("QDialog");
    case Kind::Button: return object->inherits("QAbstractButton");
    case Kind::Switch:
    case Kind::CheckBox: return object->inherits("QCheckBox");
    case Kind::Combo: return object->inherits("QComboBox");
    case Kind::List: return object->inherits("QAbstractItemView");
    // A password box must be a line edit in Password echo mode. The same line edit in Normal mode
    // fails here, though it still passes as a TextBox.
    case Kind::PasswordBox: return object->inherits("QLineEdit") && static_cast<QLineEdit*>(object)->echoMode() == QLineEdit::Password;
    case Kind::TextBox: return object->inherits("QLineEdit") || object->inherits("QPlainTextEdit");
    case Kind::Text:
    case Kind::Image: return object->inherits("QLabel");
    case Kind::Number: return object->inherits("QAbstractSpinBox");
    case Kind::Progress: return object->inherits("QProgressBar");
    case Kind::Menu: return object->inherits("QAction");
    // A toggle menu item must be checkable, while a plain Menu row accepts any action, checkable
    // or not.
    case Kind::ToggleMenu: return object->inherits("QAction") && static_cast<QAction*>(object)->isCheckable();
    case Kind::Panel:
    // Panel and Root accept any widget at all.
    case Kind::Root: return object->isWidgetType();
  }
  // Each case above returns, so this line is reached only if kind holds a value outside the listed
  // enumerators.
  return false;
}

// The signals through which the user's event of each kind reaches its handler; for a dialog,
// its primary button.
std::vector<QMetaMethod> EventsOf(Kind kind) {
  // The walk counts a control as wired when any one of its signals has an outside receiver. Lists
  // are checked by ListWired and dialogs by their buttons, so only the button, switch, check box,
  // combo, password and menu cases here decide a result.
  switch (kind) {
    case Kind::Dialog: return {QMetaMethod::fromSignal(&QDialogButtonBox::accepted)};
    case Kind::Button: return {QMetaMethod::fromSignal(&QAbstractButton::clicked)};
    case Kind::Switch:
    // Either toggled or stateChanged is enough, so a handler may listen to whichever it likes.
    case Kind::CheckBox: return {QMetaMethod::fromSignal(&QAbstractButton::toggled), QMetaMethod::fromSignal(&QCheckBox::stateChanged)};
    case Kind::Combo: return {QMetaMethod::fromSignal(&QComboBox::currentIndexChanged), QMetaMethod::fromSignal(&QComboBox::activated)};
    case Kind::PasswordBox: return {QMetaMethod::fromSignal(&QLineEdit::returnPressed), QMetaMethod::fromSignal(&QLineEdit::textChanged), QMetaMethod::fromSignal(&QLineEdit::textEdited)};
    case Kind::Menu:
    case Kind::ToggleMenu: return {QMetaMethod::fromSignal(&QAction::triggered)};
    // Other kinds give no signal, so the loop leaves wired false. A row of one of these kinds
    // marked as wired would therefore fail.
    default: return {};
  }
}

// One row of the table: a name to look up with findChildren, the kind its objects must have, and
// whether the user's event on it must reach a handler.
struct Control {
  const char* name;
  Kind kind;
  // When wired is false, the walk checks only the count and the kind; it does not check that
  // nothing listens.
  bool wired;  // the user's event on it has a handler
  // The number of objects that must carry this name. VaultActionButton expects 5; every other row
  // uses the default of 1.
  int count = 1;
  // The walk skips rows marked this way altogether: they are neither counted nor checked.
  bool madeOnFirstUse = false;  // exists once first shown (the browser tests open it)
};

// Every named control, with the events the user raises on it.
const std::vector<Control>& Controls() {
  // The table is built once, on the first call. Both the walk and EnabledCommands share it;
  // EnabledCommands reads only its Menu and ToggleMenu rows.
  static const std::vector<Control> controls = {
      {"RootElement", Kind::Root, false},
      {"CreateDialog", Kind::Dialog, true},
      {"SettingsDialog", Kind::Dialog, false},
      {"VaultInfoDialog", Kind::Dialog, false},
      {"ChangePasswordDialog", Kind::Dialog, true},
      {"PanicPasswordDialog", Kind::Dialog, true},
      {"NameDialog", Kind::Dialog, true},
      {"PreviewDialog", Kind::Dialog, false, 1, true},
      {"AuditDialog", Kind::Dialog, false},
      {"InfoDialog", Kind::Dialog, false},
      {"InfoText", Kind::TextBox, false},
      {"AuditList", Kind::List, false},
      {"AuditDialogChainText", Kind::Text, false},
      {"AuditRefreshButton", Kind::Button, true},
      {"PreviewImage", Kind::Image, false, 1, true},
      {"NameInput", Kind::TextBox, false},
      {"NameError", Kind::Text, false},
      {"PanicPasswordBox", Kind::PasswordBox, false},
      {"PanicConfirmBox", Kind::PasswordBox, false},
      {"PanicErrorText", Kind::Text, false},
      {"OldPasswordBox", Kind::PasswordBox, false},
      {"NewPasswordBox", Kind::PasswordBox, false},
      {"ConfirmNewPasswordBox", Kind::PasswordBox, false},
      {"ChangePasswordErrorText", Kind::Text, false},
      {"VaultInfoText", Kind::Text, false},
      {"VaultActionButton", Kind::Button, true, 5},
      {"BindDeviceButton", Kind::Button, true},
      {"IdleMinutesCombo", Kind::Combo, true},
      {"LockOnSleepToggle", Kind::Switch, true},
      {"LockOnSessionLockToggle", Kind::Switch, true},
      {"CaptureGuardToggle", Kind::Switch, true},
      {"ExportProtectionDefaultToggle", Kind::Switch, true},
      {"PanicNoConfirmToggle", Kind::Switch, true},
      {"DefaultDriveCombo", Kind::Combo, true},
      {"AuditChainText", Kind::Text, false},
      {"VaultNameBox", Kind::TextBox, false},
      {"CapacityBox", Kind::Number, false},
      {"CreatePasswordBox", Kind::PasswordBox, true},
      {"StrengthBar", Kind::Progress, false},
      {"StrengthText", Kind::Text, false},
      {"ConfirmPasswordBox", Kind::PasswordBox, false},
      {"KdfCombo", Kind::Combo, false},
      {"DisguiseCheck", Kind::CheckBox, true},
      {"DisguiseProfileCombo", Kind::Combo, false},
      {"CreateErrorText", Kind::Text, false},
      {"VaultPathBox", Kind::TextBox, false},
      {"PickLocationButton", Kind::Button, true},
      {"VaultTitleText", Kind::Text, false},
      {"StatusText", Kind::Text, false},
      {"NoSelectionPanel", Kind::Panel, false},
      {"LockedPanel", Kind::Panel, false},
      {"UnlockedPanel", Kind::Panel, false},
      {"MountStateText", Kind::Text, false},
      {"UsageBar", Kind::Progress, false},
      {"UsageText", Kind::Text, false},
      {"ExportProtectionToggle", Kind::Switch, true},
      {"DenialsText", Kind::Text, false},
      {"WinFspMissingText", Kind::Text, false},
      {"FileList", Kind::List, true},
      {"BrowserMessage", Kind::Text, false},
      {"ImportButton", Kind::Button, true},
      {"ExportButton", Kind::Button, true},
      {"NewFolderButton", Kind::Button, true},
      {"RenameButton", Kind::Button, true},
      {"DeleteButton", Kind::Button, true},
      {"PropertiesButton", Kind::Button, true},
      {"RefreshBrowserButton", Kind::Button, true},
      {"GoUpButton", Kind::Button, true},
      {"FolderPathText", Kind::Text, false},
      {"DriveCombo", Kind::Combo, false},
      {"MountButton", Kind::Button, true},
      {"OpenDriveButton", Kind::Button, true},
      {"LockButton", Kind::Button, true},
      {"VaultInfoButton", Kind::Button, true},
      {"VaultPathText", Kind::Text, false},
      {"PasswordInput", Kind::PasswordBox, true},
      {"RecoveryPanel", Kind::Panel, false},
      {"LockoutText", Kind::Text, false},
      {"UnlockModeButton", Kind::Button, true},
      {"DeviceUnlockButton", Kind::Button, true},
      {"UnlockButton", Kind::Button, true},
      {"RecoveryInput", Kind::TextBox, false},
      {"WinFspStatusText", Kind::Text, false},
      {"NewVaultButton", Kind::Button, true},
      {"WinFspHintPanel", Kind::Panel, false},
      {"WinFspDownloadButton", Kind::Button, true},
      {"RecheckWinFspButton", Kind::Button, true},
      {"VaultList", Kind::List, true},
      {"CreateVaultButton", Kind::Button, true},
      {"AddVaultButton", Kind::Button, true},
      {"HelpMenuItem", Kind::Menu, true},
      {"LimitsHelpMenuItem", Kind::Menu, true},
      {"WinFspHelpMenuItem", Kind::Menu, true},
      {"FeedbackMenuItem", Kind::Menu, true},
      {"AboutMenuItem", Kind::Menu, true},
      {"UnlockMenuItem", Kind::Menu, true},
      {"LockMenuItem", Kind::Menu, true},
      {"LockAllMenuItem", Kind::Menu, true},
      {"MountMenuItem", Kind::Menu, true},
      {"OpenDriveMenuItem", Kind::Menu, true},
      {"ExportProtectionMenuItem", Kind::ToggleMenu, true},
      {"ChangePasswordMenuItem", Kind::Menu, true},
      {"RecoveryCodeMenuItem", Kind::Menu, true},
      {"PanicPasswordMenuItem", Kind::Menu, true},
      {"BindDeviceMenuItem", Kind::Menu, true},
      {"VaultInfoMenuItem", Kind::Menu, true},
      {"DestroyKeysMenuItem", Kind::Menu, true},
      {"ShredMenuItem", Kind::Menu, true},
      {"RefreshMenuItem", Kind::Menu, true},
      {"AuditLogMenuItem", Kind::Menu, true},
      {"CreateVaultMenuItem", Kind::Menu, true},
      {"AddVaultMenuItem", Kind::Menu, true},
      {"RemoveVaultMenuItem", Kind::Menu, true},
      {"ImportMenuItem", Kind::Menu, true},
      {"ExportMenuItem", Kind::Menu, true},
      {"NewFolderMenuItem", Kind::Menu, true},
      {"RenameMenuItem", Kind::Menu, true},
      {"DeleteMenuItem", Kind::Menu, true},
      {"PropertiesMenuItem", Kind::Menu, true},
      {"SettingsMenuItem", Kind::Menu, true},
      {"QuitMenuItem", Kind::Menu, true},
  };
  return controls;
}

// The list's signals that the vault list and the browser answer.
bool ListWired(QObject* list) {
  // The names cover the list widget (currentRowChanged), the tree widget (the item signals) and
  // any item view (doubleClicked, activated); itemSelectionChanged exists on both widgets. They
  // are written in normalized form, with no spaces, as indexOfSignal needs.
  for (const char* signal : {"currentRowChanged(int)", "itemSelectionChanged()", "itemDoubleClicked(QTreeWidgetItem*,int)",
                             "itemActivated(QTreeWidgetItem*,int)", "doubleClicked(QModelIndex)", "activated(QModelIndex)"}) {
    // indexOfSignal gives -1 for a signal the class lacks, so a list widget skips the tree-item
    // names and the loop goes on.
    const int index = list->metaObject()->indexOfSignal(signal);
    // The first signal with an outside receiver is enough to count the list as wired.
    if (index >= 0 && Connected(list, list->metaObject()->method(index))) return true;
  }
  return false;
}

// Each test gets its own window, made in SetUp, so nothing carries over between tests.
class ControlWalkTest : public WindowTest {
 protected:
  // This SetUp overrides the fixture's and calls SkipAssociationOffer before NewWindow makes
  // window_.
  void SetUp() override {
    SkipAssociationOffer();
    window_ = NewWindow();
  }

  std::vector<QObject*> Named(const char* name) {
    std::vector<QObject*> found;
    // findChildren searches every descendant, not only direct children, and returns every match. A
    // name used five times therefore yields five objects to compare with count.
    for (QObject* o : window_->findChildren<QObject*>(QString::fromUtf8(name))) found.push_back(o);
    return found;
  }

  // The menu commands enabled now, out of those whose state follows the selection.
  std::set<std::string> EnabledCommands() {
    std::set<std::string> enabled;
    for (const Control& c : Controls()) {
      // Only Menu and ToggleMenu rows are read. An action that cannot be found is left out just
      // like a disabled one, and the set makes order and repeats irrelevant.
      if (c.kind != Kind::Menu && c.kind != Kind::ToggleMenu) continue;
      if (auto* action = window_->findChild<QAction*>(c.name); action != nullptr && action->isEnabled()) enabled.insert(c.name);
    }
    return enabled;
  }
};

TEST_F(ControlWalkTest, EveryControlExistsWithItsKindAndItsEventWired) {
  for (const Control& control : Controls()) {
    if (control.madeOnFirstUse) continue;
    const std::vector<QObject*> found = Named(control.name);
    // A wrong count gives one failure for the name, and its objects are then not checked for kind
    // or wiring.
    if (static_cast<int>(found.size()) != control.count) {
      ADD_FAILURE() << control.name << ": " << found.size() << " found, " << control.count << " expected";
      continue;
    }
    for (QObject* object : found) {
      // On failure, the message names the Qt class actually found.
      EXPECT_TRUE(IsKind(object, control.kind)) << control.name << " is a " << object->metaObject()->className();
      // Rows that are not wired stop after the kind check.
      if (!control.wired) continue;
      bool wired = false;
      if (control.kind == Kind::List) {
        wired = ListWired(object);
      } else if (control.kind == Kind::Dialog) {
        // Its primary button: the default one, or the accepting side of a button box.
        for (auto* button : object->findChildren<QPushButton*>()) {
          // Only a default push button counts. Once wired is true, the || skips the remaining
          // Connected calls.
          wired = wired || (button->isDefault() && Connected(button, QMetaMethod::fromSignal(&QAbstractButton::clicked)));
        }
        for (auto* buttons : object->findChildren<QDialogButtonBox*>()) {
          // A button box counts through its accepted signal, the side that accepts the dialog.
          wired = wired || Connected(buttons, QMetaMethod::fromSignal(&QDialogButtonBox::accepted));
        }
      } else {
        // Any one of the kind's signals is enough.
        for (const QMetaMethod& signal : EventsOf(control.kind)) wired = wired || Connected(object, signal);
      }
      EXPECT_TRUE(wired) << control.name << " reaches no handler";
    }
  }
}

TEST_F(ControlWalkTest, CommandsAndPanelsFollowTheSelection) {
  // The later selections expect the locked vault at row 0 and the open vault at row 1.
  AppModel& model = window_->Model();
  AddContainer(model, "locked.vault");
  const std::string open = AddContainer(model, "open.vault");
  Unlock(model, open);  // not mounted yet: mounting became possible only after the unlock
  // Mounting is made possible only after the unlock. Both refreshes come after that, so the list
  // and the details pane read the final state.
  host_.mountAvailable = true;
  window_->RefreshVaultList();
  window_->RefreshDetails();

  // These commands are enabled with no selection, and every expected set below starts from them.
  const std::set<std::string> always = {"CreateVaultMenuItem", "AddVaultMenuItem", "RefreshMenuItem", "AuditLogMenuItem",
                                        "SettingsMenuItem", "HelpMenuItem", "LimitsHelpMenuItem", "WinFspHelpMenuItem",
                                        "FeedbackMenuItem", "AboutMenuItem", "QuitMenuItem", "LockAllMenuItem"};
  // with returns the always-set plus the given names. A name already in the always-set adds
  // nothing, since the set keeps one copy.
  const auto with = [&always](std::initializer_list<const char*> more) {
    std::set<std::string> all = always;
    all.insert(more.begin(), more.end());
    return all;
  };
  // An unlocked vault that is not yet mounted gets Lock and Mount, but neither Unlock nor
  // OpenDrive.
  const std::set<std::string> openCommands =
      with({"RemoveVaultMenuItem", "LockMenuItem", "MountMenuItem", "ExportProtectionMenuItem", "ChangePasswordMenuItem",
            "RecoveryCodeMenuItem", "PanicPasswordMenuItem", "VaultInfoMenuItem", "DestroyKeysMenuItem", "ShredMenuItem",
            "ImportMenuItem", "NewFolderMenuItem"});

  // With no row selected, exactly the always-set is enabled.
  EXPECT_EQ(EnabledCommands(), always);
  EXPECT_TRUE(Shown("NoSelectionPanel"));
  EXPECT_TRUE(Shown("NewVaultButton"));

  SelectRow(0);
  // Row 0 is locked, so Unlock, Remove and Shred join. The unlock controls show, while the
  // unlocked panel, the recovery panel and the device unlock button stay hidden.
  EXPECT_EQ(EnabledCommands(), with({"RemoveVaultMenuItem", "UnlockMenuItem", "ShredMenuItem"}));
  for (const char* name : {"LockedPanel", "PasswordInput", "UnlockButton", "UnlockModeButton"}) EXPECT_TRUE(Shown(name)) << name;
  for (const char* name : {"NoSelectionPanel", "UnlockedPanel", "RecoveryPanel", "DeviceUnlockButton"}) EXPECT_FALSE(Shown(name)) << name;

  SelectRow(1);
  EXPECT_EQ(EnabledCommands(), openCommands);
  for (const char* name : {"UnlockedPanel", "LockButton", "VaultInfoButton", "MountButton", "FileList", "ImportButton"}) {
    EXPECT_TRUE(Shown(name)) << name;
  }
  EXPECT_FALSE(Shown("LockedPanel"));
  // Not yet mounted: the mount button is enabled and the open-drive button is not.
  EXPECT_TRUE(Find<QWidget>("MountButton")->isEnabled());
  EXPECT_FALSE(Find<QWidget>("OpenDriveButton")->isEnabled());

  // MountVault is expected to return 0. The details pane is then refreshed by hand so the window
  // reads the new state.
  ASSERT_EQ(model.MountVault(open, "V:"), 0);
  window_->RefreshDetails();
  // Once mounted, the commands are openCommands plus OpenDriveMenuItem. The open-drive button
  // becomes enabled and the drive combo is disabled.
  EXPECT_EQ(EnabledCommands(), with({"RemoveVaultMenuItem", "LockMenuItem", "MountMenuItem", "OpenDriveMenuItem",
                                     "ExportProtectionMenuItem", "ChangePasswordMenuItem", "RecoveryCodeMenuItem",
                                     "PanicPasswordMenuItem", "VaultInfoMenuItem", "DestroyKeysMenuItem", "ShredMenuItem",
                                     "ImportMenuItem", "NewFolderMenuItem"}));
  EXPECT_TRUE(Find<QWidget>("OpenDriveButton")->isEnabled());
  EXPECT_FALSE(Find<QWidget>("DriveCombo")->isEnabled());

  // Rows chosen in the browser: one allows all four file commands, two only export and delete.
  auto* files = Find<QTreeWidget>("FileList");
  // Rows are added to the tree directly, not through the vault, so the commands follow the
  // selection alone.
  for (const char* name : {"a.txt", "b.txt"}) files->addTopLevelItem(new QTreeWidgetItem({QString::fromUtf8(name)}));
  files->topLevelItem(0)->setSelected(true);
  // With only the first row selected, rename and properties are enabled.
  EXPECT_TRUE(EnabledCommands().count("RenameMenuItem") && EnabledCommands().count("PropertiesMenuItem"));
  // Selecting the second row leaves the first one selected, so two rows are chosen.
  files->topLevelItem(1)->setSelected(true);
  std::set<std::string> two = EnabledCommands();
  EXPECT_TRUE(two.count("ExportMenuItem") && two.count("DeleteMenuItem"));
  // With two rows chosen, rename and properties must both be off.
  EXPECT_FALSE(two.count("RenameMenuItem") || two.count("PropertiesMenuItem"));
}

}  // namespace
}  // namespace CorbalantApp::testing
