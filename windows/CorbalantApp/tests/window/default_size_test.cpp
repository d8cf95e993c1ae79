// At the window's default size (1180 x 820) the details pane of an open vault never scrolls and
// cuts nothing, whatever lines come and go: the FUSE notices, a failure under the file list. The
// file list takes the height that is left.
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>

#include "logic/texts.h"
#include "ui/elided_label.h"
#include "window/vault_window_fixture.h"

namespace CorbalantApp::testing {
namespace {

class DefaultSizeTest : public VaultWindowTest {
 protected:
  // No scroll bar, the last row of the pane (the file commands) whole inside it, and below it no
  // more than the margins: the file list took the height that was left.
  void ExpectFits(const std::string& state) {
    Wait(50);  // nested layouts settle over more than one pass
    auto* area = Find<QScrollArea>("DetailsScrollArea");
    EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << state;
    QWidget* lastRow = Find<QWidget>("PropertiesButton");
    const QRect shown(lastRow->mapTo(area->viewport(), QPoint(0, 0)), lastRow->size());
    EXPECT_TRUE(area->viewport()->rect().contains(shown)) << state;
    EXPECT_LT(area->viewport()->height() - shown.bottom(), 60) << state;
    Screenshot(window_.get(), "default-size-" + state);
  }

  // A new folder with a name that is taken: the browser's failure line shows.
  void FailNewFolder() {
    WhenDialogOpens([](QDialog* dialog) {
      dialog->findChild<QLineEdit*>("NameInput")->setText("docs");
      ClickButton(dialog, texts::kOk);
    });
    Click("NewFolderButton");
  }
};

TEST_F(DefaultSizeTest, TheDetailsPaneNeverScrolls) {
  ASSERT_EQ(window_->size(), QSize(1180, 820));
  // FUSE is missing: a notice at the top of the pane and one in the mount card.
  kx_fs* fs = OpenAndSelect(AddVault("fit.vault", 16u << 20));
  kx_fs_mkdir(fs, "/docs", nullptr);
  Click("RefreshBrowserButton");
  ASSERT_TRUE(Shown("WinFspHintPanel"));
  ASSERT_TRUE(Shown("WinFspMissingText"));
  ExpectFits("fuse-notice");

  FailNewFolder();
  ASSERT_TRUE(Shown("BrowserMessage"));
  ASSERT_EQ(TextOf("BrowserMessage").rfind(texts::kCreateFailed, 0), 0u);
  ExpectFits("fuse-notice-and-message");

  // FUSE installed and found again: both notices go.
  host_.mountAvailable = true;
  Click("RecheckWinFspButton");
  ASSERT_FALSE(Shown("WinFspHintPanel"));
  ASSERT_FALSE(Shown("WinFspMissingText"));
  ExpectFits("message");

  Click("RefreshBrowserButton");
  ASSERT_FALSE(Shown("BrowserMessage"));
  ExpectFits("plain");
}

// A name of 255 characters, the most a name may have, shows on one line in the details pane, cut
// with "…" and whole in its tooltip: the file list keeps the height it has under a short name and
// the pane does not scroll. The vault list cuts it too, with no horizontal scroll bar.
TEST_F(DefaultSizeTest, ALongNameKeepsTheFileListsRoom) {
  std::string longName;
  for (int i = 0; i < 51; ++i) longName += "很长的名字";
  ASSERT_EQ(QString::fromStdString(longName).size(), 255);
  const std::string shortId = AddVault("short.vault");
  const std::string longId = AddVault("long.vault");
  window_->Model().FindVault(longId)->name = longName;
  window_->RefreshVaultList();
  auto* fileList = Find<QWidget>("FileList");
  auto* title = Find<ElidedLabel>("VaultTitleText");

  OpenAndSelect(shortId);
  Wait(50);
  const int shortNameHeight = fileList->height();
  const int titleHeight = title->height();
  EXPECT_EQ(title->ShownText().toStdString(), "short");
  EXPECT_EQ(title->toolTip(), "");

  OpenAndSelect(longId);
  ExpectFits("long-name");
  EXPECT_EQ(fileList->height(), shortNameHeight);
  EXPECT_EQ(title->height(), titleHeight);
  EXPECT_EQ(title->text().toStdString(), longName);
  EXPECT_TRUE(title->ShownText().endsWith(QChar(0x2026))) << title->ShownText().toStdString();
  EXPECT_LT(title->ShownText().size(), 100);
  EXPECT_EQ(title->toolTip().toStdString(), longName);

  auto* vaults = Find<QListWidget>("VaultList");
  EXPECT_FALSE(vaults->horizontalScrollBar()->isVisible());
  QListWidgetItem* item = vaults->item(1);
  EXPECT_LE(vaults->visualItemRect(item).right(), vaults->viewport()->rect().right());
  EXPECT_EQ(item->toolTip().toStdString(), longName);

  // Both cut again to a new width.
  const QString shownBefore = title->ShownText();
  auto* splitter = Find<QSplitter>("RootElement");
  splitter->setSizes({420, 760});
  Wait(50);
  EXPECT_LT(title->ShownText().size(), shownBefore.size());
  EXPECT_TRUE(title->ShownText().endsWith(QChar(0x2026)));
  EXPECT_GT(vaults->viewport()->width(), 300);
  EXPECT_GT(vaults->visualItemRect(item).width(), 300);
  EXPECT_LE(vaults->visualItemRect(item).right(), vaults->viewport()->rect().right());
  EXPECT_FALSE(vaults->horizontalScrollBar()->isVisible());
  Screenshot(window_.get(), "default-size-long-name-wider-list");
}

}  // namespace
}  // namespace CorbalantApp::testing
