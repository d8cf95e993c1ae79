// Controls read their state without telling colours apart: a switch by its knob, a disabled box
// by its greyed text; the mount state is green only when mounted; the new-vault dialog leaves no
// gap where it hid a row.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include "logic/texts.h"
#include "window/vault_window_fixture.h"

namespace CorbalantApp::testing {
namespace {

class ControlLooksTest : public VaultWindowTest {
 protected:
  // Where the switch's knob is: true when at the right end of its track.
  static bool KnobAtRight(QCheckBox* box) {
    QStyleOptionButton option;
    option.initFrom(box);
    const QRect track = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    const QImage image = box->grab().toImage();
    const int y = track.center().y();
    const int inset = track.height() / 2;
    const QColor left = image.pixelColor(track.left() + inset, y);
    const QColor right = image.pixelColor(track.right() - inset, y);
    EXPECT_NE(left, right) << "no knob on " << box->objectName().toStdString();
    return right.lightness() > left.lightness();  // the knob is the light one
  }
};

TEST_F(ControlLooksTest, SwitchesShowTheirStateByTheKnob) {
  OpenAndSelect(AddVault("switch.vault"));
  auto* toggle = Find<QCheckBox>("ExportProtectionToggle");
  ASSERT_FALSE(toggle->isChecked());
  EXPECT_FALSE(KnobAtRight(toggle));
  Screenshot(toggle, "switch-off");
  toggle->setChecked(true);
  EXPECT_TRUE(KnobAtRight(toggle));
  Screenshot(toggle, "switch-on");

  WhenDialogOpens([&](QDialog* d) {
    for (const char* name : {"LockOnSleepToggle", "PanicNoConfirmToggle"}) {
      auto* box = d->findChild<QCheckBox*>(name);
      EXPECT_EQ(KnobAtRight(box), box->isChecked()) << name;
    }
    Screenshot(d, "dialog-settings-switches");
    ClickButton(d, texts::kClose);
  });
  window_->findChild<QAction*>("SettingsMenuItem")->trigger();
}

TEST_F(ControlLooksTest, NotMountedIsNotGreen) {
  host_.mountAvailable = true;
  OpenAndSelect(AddVault("mount.vault"));
  auto* state = Find<QLabel>("MountStateText");
  const QColor mountedColour = state->palette().color(QPalette::WindowText);
  Click("MountButton");
  ASSERT_EQ(TextOf("MountStateText"), texts::kNotMounted);
  EXPECT_NE(state->palette().color(QPalette::WindowText), mountedColour);
  Screenshot(window_.get(), "main-not-mounted");
  Click("MountButton");
  EXPECT_EQ(state->palette().color(QPalette::WindowText), mountedColour);
}

TEST_F(ControlLooksTest, NewVaultDialogHidesTheProfileRowWithoutAGapAndGreysTheKdfBox) {
  int plainHeight = 0;
  WhenDialogOpens([&](QDialog* d) {
    auto* disguise = d->findChild<QCheckBox*>("DisguiseCheck");
    auto* kdf = d->findChild<QComboBox*>("KdfCombo");
    Wait(50);
    plainHeight = d->height();
    const QImage enabledKdf = kdf->grab().toImage();

    disguise->setChecked(true);
    Wait(50);
    EXPECT_GT(d->height(), plainHeight);
    EXPECT_NE(kdf->grab().toImage(), enabledKdf) << "the disabled box looks enabled";
    Screenshot(d, "create-dialog-disguised");

    disguise->setChecked(false);
    Wait(50);
    EXPECT_EQ(d->height(), plainHeight);
    Screenshot(d, "create-dialog-plain");

    disguise->setChecked(true);
    ClickButton(d, texts::kCancel);
  });
  Click("CreateVaultButton");

  // Closed while the row showed, the dialog opens again at its plain height.
  WhenDialogOpens([&](QDialog* d) {
    Wait(50);
    EXPECT_EQ(d->height(), plainHeight);
    ClickButton(d, texts::kCancel);
  });
  Click("CreateVaultButton");
}

}  // namespace
}  // namespace CorbalantApp::testing
