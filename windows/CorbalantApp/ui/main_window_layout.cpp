// The window's controls. Every control the program or its tests look up carries its design name
// as its object name; controls only some later feature reads are created here, unwired.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "logic/texts.h"
#include "ui/elided_label.h"
#include "ui/eliding_list_delegate.h"
#include "ui/main_window.h"
#include "ui/switch_box.h"

namespace CorbalantApp {

namespace {

// Builds a W from the forwarded arguments and gives it its object name. The raw pointer has no
// owner until the caller adds the widget to a layout or parent. Passing "" leaves a widget that no
// name lookup can tell apart, which is how purely decorative labels are made.
template <class W, class... Args>
W* Named(const char* name, Args&&... args) {
  W* widget = new W(std::forward<Args>(args)...);
  widget->setObjectName(name);
  return widget;
}

// Word wrap is on by default, so callers that need a single line turn it off again, as Card and
// the drive label do. The "role" property is set only when a role is given, so plain labels carry
// no such property at all.
QLabel* Label(const char* name, const char* text, const char* role = nullptr) {
  QLabel* label = Named<QLabel>(name, QString::fromUtf8(text));
  label->setWordWrap(true);
  if (role != nullptr) label->setProperty("role", role);
  return label;
}

// Same as Label, but without word wrap; a null role leaves the button with no "role" property.
QPushButton* Button(const char* name, const char* text, const char* role = nullptr) {
  QPushButton* button = Named<QPushButton>(name, QString::fromUtf8(text));
  if (role != nullptr) button->setProperty("role", role);
  return button;
}

// The layout's margins are zeroed so the panel adds no inset of its own; the cards inside supply
// the padding. setLayout gives the panel ownership of the layout.
QWidget* Panel(const char* name, QLayout* layout) {
  QWidget* panel = Named<QWidget>(name);
  layout->setContentsMargins(0, 0, 0, 0);
  panel->setLayout(layout);
  return panel;
}

// A card: a framed group of controls with an optional heading.
QWidget* Card(const char* heading, QLayout* content) {
  // Cards carry no object name, so nothing looks them up; callers that need one, such as
  // BuildFuseHint, set it afterwards. WA_StyledBackground makes a plain QWidget paint the
  // background its style gives it.
  auto* card = new QWidget;
  card->setProperty("role", "card");
  card->setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(18, 14, 18, 16);
  layout->setSpacing(10);
  if (heading != nullptr) {
    QLabel* label = Label("", heading, "cardHeading");
    // Label turned wrapping on; a heading is switched back to one line.
    label->setWordWrap(false);
    layout->addWidget(label);
  }
  // Adding the content layout moves its widgets into the card, below the heading when there is
  // one.
  layout->addLayout(content);
  return card;
}

// Widgets go in the given order, 8 pixels apart. With stretchAtEnd the trailing stretch takes the
// spare width and packs the widgets to the left; without it, the spare width goes to the widgets
// themselves.
QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, bool stretchAtEnd = true) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  for (QWidget* w : widgets) row->addWidget(w);
  if (stretchAtEnd) row->addStretch(1);
  return row;
}

}  // namespace

// The order matters: the menus come first because BuildMenus already looks up one of its own
// actions. WireCommands runs only after every pane, menu, status label and dialog here exists.
void MainWindow::InitializeComponent() {
  setWindowTitle(QString::fromUtf8(texts::kAppTitle));
  BuildMenus();

  // Index 0 holds the vault list and index 1 holds the scrolling details.
  auto* splitter = Named<QSplitter>("RootElement", Qt::Horizontal);
  splitter->addWidget(BuildVaultListPane());
  // On a small screen the details scroll rather than squeeze the file list.
  auto* details = Named<QScrollArea>("DetailsScrollArea");
  details->setWidget(BuildDetailsPane());
  // A resizable scroll area fits the details pane to its viewport, so scroll bars appear only when
  // the pane's minimum size no longer fits.
  details->setWidgetResizable(true);
  details->setFrameShape(QFrame::NoFrame);
  splitter->addWidget(details);
  // Only index 1 stretches, so resizing the window widens the details while the list keeps its
  // width. The sizes set the starting split at 280 and 900 pixels, and non-collapsible children
  // keep either pane from being dragged down to nothing.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({280, 900});
  splitter->setChildrenCollapsible(false);
  setCentralWidget(splitter);

  // A stretch of 1 lets the status label take the whole bar width, and mouse selection lets its
  // text be copied.
  StatusText = Named<QLabel>("StatusText");
  StatusText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  statusBar()->addWidget(StatusText, 1);
  statusBar()->setSizeGripEnabled(false);

  BuildDialogs();
  BuildVaultActionDialogs();
  WireCommands();
}

void MainWindow::BuildMenus() {
  // An item with a null name becomes a separator, and its text is then ignored.
  struct Item {
    const char* name;  // nullptr: a separator
    const char* text;
  };
  const auto addMenu = [this](const char* title, std::initializer_list<Item> items) {
    QMenu* menu = menuBar()->addMenu(QString::fromUtf8(title));
    for (const Item& item : items) {
      if (item.name == nullptr) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(QString::fromUtf8(item.text));
      // The object name is what Command resolves, as at the end of this method; the Vault, Keys
      // and Files actions are only named here, with no handler attached.
      action->setObjectName(item.name);
    }
  };
  addMenu(texts::kVaultMenu, {{"CreateVaultMenuItem", texts::kCreateVaultCommand},
                              {"AddVaultMenuItem", texts::kAddVaultCommand},
                              {"RemoveVaultMenuItem", texts::kRemoveVaultCommand},
                              {nullptr, nullptr},
                              {"UnlockMenuItem", texts::kUnlockCommand},
                              {"LockMenuItem", texts::kLockCommand},
                              {"LockAllMenuItem", texts::kLockAllCommand},
                              {nullptr, nullptr},
                              {"MountMenuItem", texts::kMountAsFolder},
                              {"OpenDriveMenuItem", texts::kOpenMountFolderCommand},
                              {"ExportProtectionMenuItem", texts::kExportProtectionCommand},
                              {nullptr, nullptr},
                              {"RefreshMenuItem", texts::kRefreshCommand},
                              {"QuitMenuItem", texts::kQuitCommand}});
  addMenu(texts::kKeysMenu, {{"ChangePasswordMenuItem", texts::kChangePasswordCommand},
                             {"RecoveryCodeMenuItem", texts::kRecoveryCodeCommand},
                             {"PanicPasswordMenuItem", texts::kPanicPasswordCommand},
                             {"BindDeviceMenuItem", texts::kBindDeviceCommand},
                             {"VaultInfoMenuItem", texts::kVaultInfoCommand},
                             {nullptr, nullptr},
                             {"DestroyKeysMenuItem", texts::kDestroyKeysCommand},
                             {"ShredMenuItem", texts::kShredCommand}});
  addMenu(texts::kFilesMenu, {{"ImportMenuItem", texts::kImportCommand},
                              {"ImportFolderMenuItem", CorbalantApp::texts::kImportFolderCommand},
                              {"ExportMenuItem", texts::kExportCommand},
                              {"NewFolderMenuItem", texts::kNewFolderCommand},
                              {"RenameMenuItem", texts::kRenameCommand},
                              {"DeleteMenuItem", texts::kDeleteCommand},
                              {"PropertiesMenuItem", texts::kPropertiesCommand}});
  addMenu(texts::kToolsMenu, {{"AuditLogMenuItem", texts::kAuditLogCommand},
                              {"SettingsMenuItem", texts::kSettingsCommand}});
  addMenu(texts::kHelpMenu, {{"HelpMenuItem", texts::kHelpCommand},
                             {"LimitsHelpMenuItem", texts::kLimitsHelpCommand},
                             {"WinFspHelpMenuItem", texts::kFuseHelpCommand},
                             {"FeedbackMenuItem", texts::kFeedbackCommand},
                             {nullptr, nullptr},
                             {"AboutMenuItem", texts::kAboutCommand}});
  // This can run only after the Vault menu above has created this action; making it checkable lets
  // it show an on/off state.
  Command("ExportProtectionMenuItem")->setCheckable(true);
}

QWidget* MainWindow::BuildVaultListPane() {
  auto* pane = new QWidget;
  pane->setObjectName("VaultListPane");
  pane->setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(14, 16, 14, 14);
  layout->setSpacing(10);
  layout->addWidget(Label("", texts::kVaultListHeading, "paneHeading"));

  // Single selection means at most one vault is current at a time. Each change of the current row,
  // including the row becoming -1, reaches OnVaultSelectionChanged.
  VaultList = Named<QListWidget>("VaultList");
  VaultList->setSelectionMode(QAbstractItemView::SingleSelection);
  ElidingItemDelegate::Install(VaultList);
  connect(VaultList, &QListWidget::currentRowChanged, this, [this] { OnVaultSelectionChanged(); });
  // Stretch 1 gives the list all the free height, which keeps the button row at the bottom of the
  // pane.
  layout->addWidget(VaultList, 1);

  // With no trailing stretch the two buttons share the pane's width. They are named here but not
  // connected.
  layout->addLayout(Row({Button("CreateVaultButton", texts::kCreateButton, "primary"),
                         Button("AddVaultButton", texts::kAddButton)},
                        false));
  return pane;
}

QWidget* MainWindow::BuildDetailsPane() {
  auto* pane = new QWidget;
  pane->setObjectName("DetailsPane");
  pane->setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(28, 22, 28, 18);
  layout->setSpacing(14);

  // A name of 255 characters stays one line: the file list below keeps its room.
  VaultTitleText = Named<ElidedLabel>("VaultTitleText");
  // The title starts out as the application's name.
  VaultTitleText->setProperty("role", "title");
  VaultTitleText->setText(QString::fromUtf8(texts::kAppTitle));
  layout->addWidget(VaultTitleText);
  layout->addWidget(BuildFuseHint());
  WinFspStatusText = Label("WinFspStatusText", "", "muted");
  layout->addWidget(WinFspStatusText);

  auto* welcome = new QVBoxLayout;
  welcome->setSpacing(12);
  welcome->addWidget(Label("", texts::kNoSelectionHeading, "cardHeading"));
  welcome->addWidget(Label("", texts::kNoSelectionText, "muted"));
  welcome->addLayout(Row({Button("NewVaultButton", texts::kNewVaultButton, "primary")}));
  // This panel holds one card with no heading, containing the welcome heading, text and button.
  NoSelectionPanel = Panel("NoSelectionPanel", new QVBoxLayout);
  NoSelectionPanel->layout()->addWidget(Card(nullptr, welcome));

  LockedPanel = BuildLockedPanel();
  UnlockedPanel = BuildUnlockedPanel();
  // The cards keep their own height; the space below them stays empty.
  for (QWidget* panel : {NoSelectionPanel, LockedPanel}) static_cast<QVBoxLayout*>(panel->layout())->addStretch(1);
  // All three state panels are added to the same layout, and none of them is hidden here.
  layout->addWidget(NoSelectionPanel);
  layout->addWidget(LockedPanel);
  // Only the unlocked panel gets stretch 1, so it takes the pane's spare height, which its file
  // browser then claims.
  layout->addWidget(UnlockedPanel, 1);
  layout->addStretch(0);
  return pane;
}

QWidget* MainWindow::BuildFuseHint() {
  auto* download = Button("WinFspDownloadButton", texts::kFuseProjectButton);
  // The download button opens the project page through OpenWebPage, which reports a failure to
  // open it in the status bar.
  connect(download, &QPushButton::clicked, this, [this] { OpenWebPage(texts::kFuseProjectUrl); });
  auto* recheck = Button("RecheckWinFspButton", texts::kFuseRecheckButton);
  connect(recheck, &QPushButton::clicked, this, [this] { OnRecheckWinFspClick(); });
  auto* content = new QHBoxLayout;
  content->setSpacing(12);
  // The hint text has stretch 1, so both buttons stay at the right edge.
  content->addWidget(Label("", texts::kFuseHint), 1);
  content->addWidget(download);
  content->addWidget(recheck);
  WinFspHintPanel = Card(nullptr, content);
  WinFspHintPanel->setObjectName("WinFspHintPanel");
  // This replaces the "card" role that Card set, so the hint can be told apart from ordinary
  // cards.
  WinFspHintPanel->setProperty("role", "notice");
  return WinFspHintPanel;
}

QWidget* MainWindow::BuildLockedPanel() {
  auto* content = new QVBoxLayout;
  // Mouse selection lets the vault path be copied.
  VaultPathText = Label("VaultPathText", "", "muted");
  VaultPathText->setTextInteractionFlags(Qt::TextSelectableByMouse);
  LockoutText = Label("LockoutText", "", "warning");
  PasswordInput = Named<QLineEdit>("PasswordInput");
  PasswordInput->setEchoMode(QLineEdit::Password);
  PasswordInput->setPlaceholderText(QString::fromUtf8(texts::kPasswordPlaceholder));

  // This box is kept only in a local variable; WireUnlockControls finds it again by its name
  // "RecoveryInput".
  auto* recoveryInput = Named<QLineEdit>("RecoveryInput");
  recoveryInput->setPlaceholderText(QString::fromUtf8(texts::kRecoveryPlaceholder));
  RecoveryPanel = Panel("RecoveryPanel", new QVBoxLayout);
  RecoveryPanel->layout()->addWidget(recoveryInput);
  // The recovery panel starts hidden. Unlock treats a hidden panel as password mode, and
  // ToggleUnlockMode flips between the two modes.
  RecoveryPanel->setVisible(false);

  DeviceUnlockButton = Button("DeviceUnlockButton", texts::kDeviceUnlockButton);
  content->addWidget(VaultPathText);
  content->addWidget(PasswordInput);
  content->addWidget(RecoveryPanel);
  content->addWidget(LockoutText);
  // UnlockButton and UnlockModeButton are not kept as members; WireUnlockControls finds them by
  // name. DeviceUnlockButton is kept as a member.
  content->addLayout(Row({Button("UnlockButton", texts::kUnlockCommand, "primary"),
                          Button("UnlockModeButton", texts::kUseRecoveryCode), DeviceUnlockButton}));

  QWidget* panel = Panel("LockedPanel", new QVBoxLayout);
  panel->layout()->addWidget(Card(texts::kUnlockCommand, content));
  return panel;
}

QWidget* MainWindow::BuildUnlockedPanel() {
  MountStateText = Label("MountStateText", "", "state");
  // The combo starts out empty, so its current index is -1; ToggleMount and OnDriveChosen do
  // nothing until an entry is current. The minimum width keeps a short entry readable.
  DriveCombo = Named<QComboBox>("DriveCombo");
  DriveCombo->setMinimumWidth(90);
  MountButton = Button("MountButton", texts::kMountAsFolder, "primary");
  OpenDriveButton = Button("OpenDriveButton", texts::kOpenMountFolderCommand);
  // Unlike the other state labels, this one is created with its text already set.
  WinFspMissingText = Label("WinFspMissingText", texts::kFuseMissingNotice, "warning");

  QLabel* driveLabel = Label("", texts::kMountFolderLabel, "muted");
  // Without wrapping, the label stays on one line beside the combo.
  driveLabel->setWordWrap(false);
  auto* mount = new QVBoxLayout;
  mount->addWidget(MountStateText);
  mount->addLayout(Row({driveLabel, DriveCombo, MountButton, OpenDriveButton}));
  mount->addWidget(WinFspMissingText);
  auto* actions = Row({Button("LockButton", texts::kLockCommand, "primary"),
                       Button("VaultInfoButton", texts::kVaultInfoButton)},
                      false);
  auto* mountRow = new QHBoxLayout;
  mountRow->addLayout(mount, 1);
  mountRow->addLayout(actions);
  // The mount column stretches. The Lock and Info buttons stay at its top when the column grows,
  // for example by the missing-driver notice.
  mountRow->setAlignment(actions, Qt::AlignTop);

  UsageBar = Named<QProgressBar>("UsageBar");
  // The range 0 to 1000 gives steps of a tenth of a percent: a value of 253 fills 25.3% of the
  // bar. The bar draws no text of its own.
  UsageBar->setRange(0, 1000);
  UsageBar->setTextVisible(false);
  UsageText = Label("UsageText", "", "muted");
  // WireUnlockControls connects this switch's toggled signal as a QCheckBox's, and
  // OnExportProtectionToggled reads isChecked.
  ExportProtectionToggle = Named<SwitchBox>("ExportProtectionToggle", QString::fromUtf8(texts::kExportProtectionCommand));
  DenialsText = Label("DenialsText", "", "muted");
  auto* usage = new QVBoxLayout;
  usage->addWidget(UsageBar);
  usage->addWidget(UsageText);
  usage->addSpacing(4);
  usage->addWidget(ExportProtectionToggle);
  usage->addWidget(DenialsText);

  QWidget* panel = Panel("UnlockedPanel", new QVBoxLayout);
  panel->layout()->addWidget(Card(nullptr, mountRow));
  panel->layout()->addWidget(Card(texts::kUsageHeading, usage));
  panel->layout()->addWidget(BuildBrowser());
  // Index 2 is the browser card, after the mount card (0) and the usage card (1), so it gets all
  // the spare height.
  static_cast<QVBoxLayout*>(panel->layout())->setStretch(2, 1);
  return panel;
}

QWidget* MainWindow::BuildBrowser() {
  auto* content = new QVBoxLayout;
  content->addLayout(Row({Button("GoUpButton", texts::kGoUpButton), Label("FolderPathText", "/", "path"),
                          Button("RefreshBrowserButton", texts::kRefreshCommand)},
                         false));
  // Item 0 is the row just added. Stretch on its second widget, the path label that starts at "/",
  // puts the path between the Up and Refresh buttons.
  static_cast<QHBoxLayout*>(content->itemAt(0)->layout())->setStretch(1, 1);
  FileList = Named<QTreeWidget>("FileList");
  FileList->setRootIsDecorated(false);
  // The list takes the height the pane has left: its preferred height would otherwise count in
  // the pane's and give the pane a scroll bar as soon as a notice or message line shows.
  FileList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  // Under the Ignored vertical policy, this minimum is all that keeps the list from shrinking to
  // nothing.
  FileList->setMinimumHeight(80);
  // Extended selection allows several rows at once with Shift or Ctrl.
  FileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  FileList->setHeaderLabels({QString::fromUtf8(texts::kNameColumn), QString::fromUtf8(texts::kSizeColumn),
                             QString::fromUtf8(texts::kModifiedColumn)});
  // Only the name column stretches, so the size and modified columns keep their widths as the
  // window resizes.
  FileList->header()->setStretchLastSection(false);
  FileList->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // Every change of selection, including clearing it, calls OnFileSelectionChanged.
  connect(FileList, &QTreeWidget::itemSelectionChanged, this, [this] { OnFileSelectionChanged(); });
  content->addWidget(FileList, 1);
  // The message label is not kept as a member; it can be found only by the name "BrowserMessage".
  content->addWidget(Label("BrowserMessage", "", "muted"));
  content->addLayout(Row({Button("ImportButton", texts::kImportCommand),
                          Button("ImportFolderButton", CorbalantApp::texts::kImportFolderCommand),
                          Button("ExportButton", texts::kExportCommand),
                          Button("NewFolderButton", texts::kNewFolderCommand),
                          Button("RenameButton", texts::kRenameCommand), Button("DeleteButton", texts::kDeleteCommand),
                          Button("PropertiesButton", texts::kPropertiesCommand)}));
  return Card(texts::kFilesHeading, content);
}

void MainWindow::BuildDialogs() {
  const auto makeDialog = [this](const char* name, QLabel*& title) {
    // Each dialog is parented to the window, which owns it, and is modal. Its title label is
    // handed back through the reference argument, which fills members such as NameTitle and
    // InfoTitle.
    auto* dialog = Named<QDialog>(name, this);
    dialog->setModal(true);
    dialog->setMinimumWidth(440);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(12);
    title = Label("", "", "dialogTitle");
    layout->addWidget(title);
    return dialog;
  };
  const auto addButtons = [](QDialog* dialog, const char* ok, const char* cancel) {
    auto* buttons = new QDialogButtonBox;
    // The accept button is the default, so Enter presses it. A null cancel text leaves it as the
    // only button.
    QPushButton* primary = buttons->addButton(QString::fromUtf8(ok), QDialogButtonBox::AcceptRole);
    primary->setProperty("role", "primary");
    primary->setDefault(true);
    if (cancel != nullptr) buttons->addButton(QString::fromUtf8(cancel), QDialogButtonBox::RejectRole);
    // Only rejection is connected here. The accepted signal is left to each caller, which decides
    // whether the dialog closes.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    dialog->layout()->addWidget(buttons);
    return buttons;
  };

  NameDialog = makeDialog("NameDialog", NameTitle);
  NameInput = Named<QLineEdit>("NameInput");
  NameError = Label("NameError", "", "error");
  NameDialog->layout()->addWidget(NameInput);
  NameDialog->layout()->addWidget(NameError);
  // OK goes only to OnNameDialogPrimaryClick, and nothing here closes the dialog, so it stays open
  // unless that handler closes it.
  connect(addButtons(NameDialog, texts::kOk, texts::kCancel), &QDialogButtonBox::accepted, this,
          [this] { OnNameDialogPrimaryClick(); });

  InfoDialog = makeDialog("InfoDialog", InfoTitle);
  // This widens the info dialog beyond the 440-pixel minimum that makeDialog set.
  InfoDialog->setMinimumWidth(560);
  InfoText = Named<QPlainTextEdit>("InfoText");
  InfoText->setReadOnly(true);
  InfoDialog->layout()->addWidget(InfoText);
  // The info dialog's single Close button accepts, and so closes, the dialog directly.
  connect(addButtons(InfoDialog, texts::kClose, nullptr), &QDialogButtonBox::accepted, InfoDialog, &QDialog::accept);

  // The settings and audit dialogs come last, after both shared dialogs exist.
  BuildSettingsDialog();
  BuildAuditDialog();
}

}  // namespace CorbalantApp
