// The in-vault browser driven through its controls: listing after an import, folders and the way
// back up, rename, delete and a new folder, the previews, a file handed to its default program,
// the properties, and long copies behind a progress dialog.
#include <QAction>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <utility>
#include <sys/stat.h>

#include "logic/texts.h"
#include "window/vault_window_fixture.h"

namespace CorbalantApp::testing {
namespace {

namespace stdfs = std::filesystem;

class BrowserTest : public VaultWindowTest {
 protected:
  void SetUp() override {
    VaultWindowTest::SetUp();
    id_ = AddVault("files.vault", 16u << 20);
    fs_ = OpenAndSelect(id_);
  }

  // Answers the next name prompt with text.
  void AnswerPrompt(const std::string& text) {
    WhenDialogOpens([text](QDialog* dialog) {
      dialog->findChild<QLineEdit*>("NameInput")->setText(QString::fromStdString(text));
      ClickButton(dialog, "确定");
    });
  }

  // A small picture in one of the formats this Qt writes. Through a file: not every writer can
  // write to a buffer.
  std::string PictureBytes(const char* format) {
    QImage image(160, 100, QImage::Format_ARGB32);
    image.fill(QColor("#2f9e6a"));
    QPainter painter(&image);
    painter.fillRect(20, 20, 60, 60, QColor("#2463d6"));
    painter.end();
    const std::string path = Temp(std::string("picture.") + format);
    EXPECT_TRUE(image.save(QString::fromStdString(path), format)) << format;
    return ReadHostFile(path);
  }

  std::string id_;
  kx_fs* fs_ = nullptr;
};

TEST_F(BrowserTest, ImportListsTheFolderAndNavigates) {
  const std::string a = HostFile("a.txt", "alpha");
  const std::string b = HostFile("B.md", std::string(2048, 'b'));
  stdfs::create_directories(Temp("报告/2024"));
  HostFile("报告/年度.txt", "年度");
  HostFile("报告/2024/q1.csv", "1,2");

  // A cancelled picker changes nothing.
  Click("ImportButton");
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(TextOf("StatusText"), texts::kCaptureGuardUnavailable);

  desktop_.filesToImport = {b, a};
  Click("ImportButton");
  EXPECT_EQ(TextOf("StatusText"), "已导入 2 个文件");
  desktop_.folderToImport = Temp("报告");
  Click("ImportFolderButton");
  EXPECT_EQ(TextOf("StatusText"), "已导入 2 个文件");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"报告", "a.txt", "B.md"}));
  EXPECT_EQ(CellText("a.txt", 1), "5 B");
  EXPECT_EQ(CellText("B.md", 1), "2 KiB");
  EXPECT_EQ(CellText("报告", 1), "");
  EXPECT_NE(CellText("a.txt", 2), "");
  EXPECT_FALSE(Find<QPushButton>("GoUpButton")->isEnabled());
  // As most desktops have it: FUSE there, so no notice about it.
  host_.mountAvailable = true;
  Click("RecheckWinFspButton");
  Screenshot(window_.get(), "browser-unlocked");

  DoubleClickRow("报告");
  EXPECT_EQ(TextOf("FolderPathText"), "/报告");
  EXPECT_TRUE(Find<QPushButton>("GoUpButton")->isEnabled());
  EXPECT_EQ(Rows(), (std::vector<std::string>{"2024", "年度.txt"}));
  DoubleClickRow("2024");
  EXPECT_EQ(TextOf("FolderPathText"), "/报告/2024");
  EXPECT_EQ(Rows(), std::vector<std::string>{"q1.csv"});

  Click("GoUpButton");
  EXPECT_EQ(TextOf("FolderPathText"), "/报告");
  Click("GoUpButton");
  EXPECT_EQ(TextOf("FolderPathText"), "/");
  EXPECT_EQ(Rows().size(), 3u);

  // The second of three cannot be read: the first stays imported, the third is not tried.
  desktop_.filesToImport = {HostFile("one", "1"), Temp("missing.txt"), HostFile("three", "3")};
  Click("ImportButton");
  EXPECT_EQ(TextOf("StatusText"), "已导入 1 个文件");
  EXPECT_EQ(TextOf("BrowserMessage"),
            "导入失败：missing.txt：cannot read " + Temp("missing.txt") + ": No such file or directory");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"报告", "a.txt", "B.md", "one"}));
}

kx_fs* g_late_change = nullptr;

// Adds "late.txt" through the core, once, after the window has read its folder.
void AddLateFileOnce() {
  if (kx_fs* fs = std::exchange(g_late_change, nullptr)) WriteVaultFile(fs, "/late.txt", "late");
}

// A change landing after a listing read the change count and before it read the folder shows at the
// next tick: the count the listing keeps is older than the change.
TEST_F(BrowserTest, AChangeWhileTheFolderIsListedShowsAtTheNextTick) {
  WriteVaultFile(fs_, "/a.txt", "alpha");
  g_late_change = fs_;
  SetAfterListingHook(AddLateFileOnce);
  Click("RefreshBrowserButton");
  SetAfterListingHook(nullptr);
  ASSERT_EQ(g_late_change, nullptr) << "the refresh listed the folder";
  EXPECT_EQ(Rows(), std::vector<std::string>{"a.txt"});
  window_->OnTimerTick();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.txt", "late.txt"}));
}

// A file a program copies in through the mount shows at the next 10-second refresh without 刷新;
// the rows the user selected stay selected. A vault left alone is not listed again.
TEST_F(BrowserTest, TheTimersRefreshShowsWhatProgramsChangedInTheVault) {
  WriteVaultFile(fs_, "/a.txt", "alpha");
  Click("RefreshBrowserButton");
  SelectRows({"a.txt"});
  constexpr int kMarkRole = Qt::UserRole + 100;
  ASSERT_NE(Row("a.txt"), nullptr);
  Row("a.txt")->setData(0, kMarkRole, true);
  window_->OnTimerTick();
  EXPECT_TRUE(Row("a.txt") != nullptr && Row("a.txt")->data(0, kMarkRole).toBool())
      << "listed again though nothing changed";

  WriteVaultFile(fs_, "/b.txt", std::string(50000, 'b'));
  window_->OnTimerTick();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(SelectedRows(), std::vector<std::string>{"a.txt"});
  Screenshot(window_.get(), "browser-refreshed-by-timer");

  // Changes that leave the free space as it was, in the very second of the last listing.
  StartOfASecond();
  Click("RefreshBrowserButton");
  ASSERT_EQ(kx_fs_rename(fs_, "/b.txt", "/c.txt", nullptr), 0);
  window_->OnTimerTick();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.txt", "c.txt"}));
  StartOfASecond();
  Click("RefreshBrowserButton");
  WriteVaultFile(fs_, "/empty.txt", "");
  window_->OnTimerTick();
  EXPECT_EQ(Rows(), (std::vector<std::string>{"a.txt", "c.txt", "empty.txt"}));
}

TEST_F(BrowserTest, AnotherVaultShownResetsTheFolderAndAVanishedFolderSaysSo) {
  kx_fs_mkdir(fs_, "/docs", nullptr);
  WriteVaultFile(fs_, "/docs/a.txt", "a");
  const std::string other = AddVault("other.vault");
  OpenAndSelect(other);
  SelectVault(id_);
  DoubleClickRow("docs");
  EXPECT_EQ(TextOf("FolderPathText"), "/docs");
  // Refreshing the same vault keeps the folder; showing another vault starts at its root.
  window_->RefreshDetails();
  EXPECT_EQ(TextOf("FolderPathText"), "/docs");
  SelectVault(other);
  SelectVault(id_);
  EXPECT_EQ(TextOf("FolderPathText"), "/");

  // The folder goes behind the browser's back (through the mount folder, say).
  DoubleClickRow("docs");
  kx_fs_unlink(fs_, "/docs/a.txt", nullptr);
  kx_fs_rmdir(fs_, "/docs", nullptr);
  Click("RefreshBrowserButton");
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(TextOf("BrowserMessage").rfind("无法读取目录：", 0), 0u) << TextOf("BrowserMessage");
  EXPECT_TRUE(Shown("BrowserMessage"));
  EXPECT_TRUE(Find<QPushButton>("GoUpButton")->isEnabled());
  Click("GoUpButton");
  EXPECT_EQ(Rows(), std::vector<std::string>{});
  EXPECT_FALSE(Shown("BrowserMessage"));
}

TEST_F(BrowserTest, SelectionEnablesTheCommands) {
  WriteVaultFile(fs_, "/a", "a");
  WriteVaultFile(fs_, "/b", "b");
  Click("RefreshBrowserButton");
  const auto enabled = [this](const char* name) { return Find<QWidget>(name)->isEnabled(); };
  const auto menu = [this](const char* name) { return Find<QAction>(name)->isEnabled(); };
  EXPECT_FALSE(enabled("ExportButton"));
  EXPECT_FALSE(enabled("RenameButton"));
  EXPECT_TRUE(menu("ImportMenuItem"));
  EXPECT_TRUE(menu("ImportFolderMenuItem"));
  SelectRows({"a", "b"});
  EXPECT_TRUE(enabled("ExportButton") && enabled("DeleteButton") && menu("ExportMenuItem") && menu("DeleteMenuItem"));
  EXPECT_FALSE(enabled("RenameButton") || enabled("PropertiesButton") || menu("RenameMenuItem"));
  SelectRows({"a"});
  EXPECT_TRUE(enabled("RenameButton") && enabled("PropertiesButton") && menu("PropertiesMenuItem"));
}

TEST_F(BrowserTest, NewFolderRenameAndDelete) {
  WriteVaultFile(fs_, "/a.txt", "a");
  kx_fs_mkdir(fs_, "/docs", nullptr);
  WriteVaultFile(fs_, "/docs/inner.txt", "inner");
  Click("RefreshBrowserButton");

  AnswerPrompt("新建文件夹");
  Click("NewFolderButton");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"docs", "新建文件夹", "a.txt"}));
  // The same name again: the vault refuses, and says why.
  AnswerPrompt("新建文件夹");
  Click("NewFolderButton");
  EXPECT_EQ(TextOf("BrowserMessage"), "创建失败：这里已有同名的文件或文件夹");

  // A file onto a folder's name, and a folder onto a file's: the vault refuses, and says which.
  SelectRows({"a.txt"});
  AnswerPrompt("docs");
  Click("RenameButton");
  EXPECT_EQ(TextOf("BrowserMessage"), "重命名失败：这里已有同名的文件夹");
  Screenshot(window_.get(), "browser-rename-onto-a-folder");
  SelectRows({"docs"});
  AnswerPrompt("a.txt");
  Click("RenameButton");
  EXPECT_EQ(TextOf("BrowserMessage"), "重命名失败：这里已有同名的文件");

  SelectRows({"a.txt"});
  AnswerPrompt("改名.txt");
  Click("RenameButton");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"docs", "新建文件夹", "改名.txt"}));
  // Only the case changes: still a new name, which goes to the vault.
  SelectRows({"改名.txt"});
  WhenDialogOpens([](QDialog* dialog) {
    EXPECT_EQ(dialog->findChild<QLineEdit*>("NameInput")->text().toStdString(), "改名.txt");
    dialog->findChild<QLineEdit*>("NameInput")->setText("改名.TXT");
    ClickButton(dialog, "确定");
  });
  Click("RenameButton");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"docs", "新建文件夹", "改名.TXT"}));

  // A folder goes with its contents; "取消" keeps everything.
  SelectRows({"docs", "改名.TXT"});
  WhenDialogOpens([](QDialog* dialog) {
    EXPECT_NE(dialog->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly), nullptr);
    ClickButton(dialog, "取消");
  });
  Click("DeleteButton");
  EXPECT_EQ(Rows().size(), 3u);
  std::string question;
  WhenDialogOpens([&question](QDialog* dialog) {
    for (QLabel* label : dialog->findChildren<QLabel*>()) question += label->text().toStdString() + "|";
    ClickButton(dialog, "确定");
  });
  SelectRows({"docs", "改名.TXT"});
  Click("DeleteButton");
  EXPECT_NE(question.find("删除选中的 2 项？不可恢复。"), std::string::npos) << question;
  EXPECT_EQ(Rows(), std::vector<std::string>{"新建文件夹"});
  EXPECT_EQ(TextOf("BrowserMessage"), "");
}

TEST_F(BrowserTest, TextAndImagePreviews) {
  WriteVaultFile(fs_, "/notes.txt", std::string("第一行\nsecond line\0hidden", 29));
  WriteVaultFile(fs_, "/photo.PNG", PictureBytes("PNG"));
  WriteVaultFile(fs_, "/broken.png", "not a picture");
  Click("RefreshBrowserButton");

  std::string shown;
  WhenDialogOpens([&shown](QDialog* dialog) {
    shown = dialog->findChild<QPlainTextEdit*>("InfoText")->toPlainText().toStdString();
    ClickButton(dialog, "关闭");
  });
  DoubleClickRow("notes.txt");
  EXPECT_EQ(shown, "第一行\nsecond line");

  bool pictureShown = false;
  WhenDialogOpens([&pictureShown](QDialog* dialog) {
    EXPECT_EQ(dialog->objectName().toStdString(), "PreviewDialog");
    auto* image = dialog->findChild<QLabel*>("PreviewImage");
    pictureShown = image != nullptr && image->pixmap().size() == QSize(160, 100);
    Screenshot(dialog, "browser-image-preview");
    ClickButton(dialog, "关闭");
  });
  DoubleClickRow("photo.PNG");
  EXPECT_TRUE(pictureShown);
  // The picture is dropped once the dialog closes.
  EXPECT_TRUE(window_->findChild<QLabel*>("PreviewImage")->pixmap().isNull());

  // The other formats the preview names, as far as this Qt can write them.
  for (const char* format : {"jpg", "bmp", "webp"}) {
    WriteVaultFile(fs_, std::string("/picture.") + format, PictureBytes(format));
    Click("RefreshBrowserButton");
    QSize shownSize;
    WhenDialogOpens([&shownSize](QDialog* dialog) {
      shownSize = dialog->findChild<QLabel*>("PreviewImage")->pixmap().size();
      ClickButton(dialog, "关闭");
    });
    DoubleClickRow(std::string("picture.") + format);
    EXPECT_EQ(shownSize, QSize(160, 100)) << format;
  }

  DoubleClickRow("broken.png");
  EXPECT_EQ(TextOf("BrowserMessage"), "无法预览图片：文件已损坏，或内容不是图片");
}

TEST_F(BrowserTest, OtherFilesOpenFromAPrivateCopyThatGoesWithTheLock) {
  WriteVaultFile(fs_, "/表格.ods", "spreadsheet bytes");
  Click("RefreshBrowserButton");
  DoubleClickRow("表格.ods");
  ASSERT_EQ(desktop_.opened.size(), 1u);
  const std::string copy = desktop_.opened[0];
  EXPECT_EQ(stdfs::path(copy).filename().string(), "表格.ods");
  EXPECT_EQ(ReadHostFile(copy), "spreadsheet bytes");
  EXPECT_EQ(copy.rfind(runtimeDir_ + "/", 0), 0u) << copy;
  struct stat st {};
  ASSERT_EQ(::stat(stdfs::path(copy).parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Edits saved over the copy would go with it: the program is told it cannot save there.
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0400u);

  window_->Model().LockVault(id_, "user");
  EXPECT_FALSE(stdfs::exists(copy));
}

// On a desktop where no program takes the file, its plaintext copy does not wait for the lock.
TEST_F(BrowserTest, AFileNoProgramTakesLosesItsCopyAtOnceAndTheStatusSaysWhy) {
  WriteVaultFile(fs_, "/data.bin", "secret bytes");
  Click("RefreshBrowserButton");
  desktop_.openerFailure = "xdg-open: no method available for opening 'data.bin'";
  DoubleClickRow("data.bin");
  ASSERT_EQ(desktop_.opened.size(), 1u);
  const stdfs::path copy = desktop_.opened[0];
  EXPECT_FALSE(stdfs::exists(copy));
  EXPECT_FALSE(stdfs::exists(copy.parent_path()));
  EXPECT_TRUE(stdfs::exists(copy.parent_path().parent_path())) << "the vault's folder of copies stays";
  EXPECT_EQ(TextOf("StatusText"),
            "没有程序能打开此文件，临时副本已删除：xdg-open: no method available for opening 'data.bin'");
}

TEST_F(BrowserTest, Properties) {
  WriteVaultFile(fs_, "/a.txt", "alpha");
  Click("RefreshBrowserButton");
  SelectRows({"a.txt"});
  std::string text;
  WhenDialogOpens([&text](QDialog* dialog) {
    text = dialog->findChild<QLabel*>("PropertiesText")->text().toStdString();
    Screenshot(dialog, "browser-properties");
    ClickButton(dialog, "关闭");
  });
  Click("PropertiesButton");
  EXPECT_EQ(text.rfind("路径：/a.txt\n类型：文件\n大小：5 字节\n修改时间：", 0), 0u) << text;
  EXPECT_NE(text.find("\n只读：否"), std::string::npos) << text;
}

TEST_F(BrowserTest, LongImportAndExportRunBehindAProgressDialog) {
  std::string big(6u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  desktop_.filesToImport = {HostFile("big.bin", big)};
  std::string shownWhileCopying;
  WhenDialogOpens([&shownWhileCopying](QDialog* dialog) {
    shownWhileCopying = dialog->objectName().toStdString();
    Screenshot(dialog, "browser-import-progress");
  });
  Click("ImportButton");
  EXPECT_EQ(shownWhileCopying, "CopyProgressDialog");
  EXPECT_EQ(TextOf("StatusText"), "已导入 1 个文件");
  EXPECT_EQ(Rows(), std::vector<std::string>{"big.bin"});
  if (QTreeWidgetItem* row = Row("big.bin")) {
    EXPECT_EQ(row->text(1).toStdString(), "6 MiB");
  }

  stdfs::create_directory(Temp("out"));
  desktop_.exportFolder = Temp("out");
  SelectRows({"big.bin"});
  Click("ExportButton");
  EXPECT_EQ(TextOf("StatusText"), "已导出 1 项到 " + Temp("out"));
  EXPECT_TRUE(ReadHostFile(Temp("out/big.bin")) == big);
}

// The progress dialog's 取消 stops a long copy after its current step: the file it was to replace
// stays as it was, as after a failed copy, and nothing of the copy is left behind.
TEST_F(BrowserTest, ACancelledCopyLeavesTheOldFile) {
  // Far more than is copied before the button is pressed, and not zeros, which the vault stores
  // without writing.
  const std::string id = AddVault("roomy.vault", 160u << 20);
  kx_fs* fs = OpenAndSelect(id);
  std::string large(96u << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13 + i / 4096);
  WriteVaultFile(fs, "/large.bin", "old content");
  WriteVaultFile(fs, "/exported.bin", large);
  Click("RefreshBrowserButton");
  const auto cancel = [](QDialog* dialog) {
    QTest::mouseClick(dialog->findChild<QPushButton*>("CopyCancelButton"), Qt::LeftButton);
    Screenshot(dialog, "browser-copy-cancelled");
  };

  desktop_.filesToImport = {HostFile("large.bin", large)};
  WhenDialogOpens(cancel);
  Click("ImportButton");
  EXPECT_EQ(ReadVaultFile(fs, "/large.bin"), "old content");
  EXPECT_EQ(Rows(), (std::vector<std::string>{"exported.bin", "large.bin"}));
  EXPECT_EQ(TextOf("BrowserMessage"), "导入失败：large.bin：已取消");

  stdfs::create_directory(Temp("out"));
  HostFile("out/exported.bin", "old host file");
  desktop_.exportFolder = Temp("out");
  SelectRows({"exported.bin"});
  WhenDialogOpens(cancel);
  Click("ExportButton");
  EXPECT_EQ(ReadHostFile(Temp("out/exported.bin")), "old host file");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(Temp("out")), stdfs::directory_iterator()), 1);
  EXPECT_EQ(TextOf("BrowserMessage"), "导出失败：exported.bin：已取消");

  // Exported in full afterwards: the cancelled one no longer holds.
  SelectRows({"exported.bin"});
  Click("ExportButton");
  EXPECT_EQ(ReadHostFile(Temp("out/exported.bin")), large);
  EXPECT_EQ(TextOf("BrowserMessage"), "");
  EXPECT_FALSE(Shown("BrowserMessage"));
}

TEST_F(BrowserTest, ALockDuringALongImportStopsTheCopyFirst) {
  const std::string statusBefore = TextOf("StatusText");
  desktop_.filesToImport = {HostFile("large.bin", std::string(12u << 20, 'x'))};
  // The idle lock, say, fires while the copy runs on its thread.
  WhenDialogOpens([this](QDialog*) { window_->Model().LockVault(id_, "idle"); });
  Click("ImportButton");
  EXPECT_EQ(window_->Model().sessions.count(id_), 0u);
  EXPECT_EQ(TextOf("StatusText"), statusBefore);

  // Whether the copy was cut short (and its file removed) or had just finished, the vault holds
  // no part of a file.
  kx_fs* fs = OpenAndSelect(id_);
  kx_fs_stat st{};
  if (kx_fs_getattr(fs, "/large.bin", nullptr, &st) == 0) {
    EXPECT_EQ(st.size, 12u << 20);
  }
}

}  // namespace
}  // namespace CorbalantApp::testing
