// At the window's default size (1180 x 820) the details pane of an open vault never scrolls and
// cuts nothing, whatever lines come and go: the FUSE notices, a failure under the file list. The
// file list takes the height that is left.
#include <QDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include "logic/texts.h"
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

}  // namespace
}  // namespace CorbalantApp::testing
