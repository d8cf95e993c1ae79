// The texts Qt draws itself speak Chinese with the window, whatever the system's locale: the file
// picker's labels and its standard buttons; and the picker's date column shows whole dates.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <fstream>

#include "logic/texts.h"
#include "window/window_fixture.h"

namespace CorbalantApp::testing {
namespace {

class QtTextsTest : public WindowTest {
 protected:
  void SetUp() override { SkipAssociationOffer(); }
};

TEST_F(QtTextsTest, TheVaultLocationPickerSpeaksChinese) {
  std::ofstream(Temp("旧的.vault")) << "x";
  window_ = NewWindow();
  bool pickerShown = false;
  window_->showFilePicker = [&](QFileDialog& picker) {
    picker.setDirectory(QString::fromStdString(Temp("")));
    picker.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&picker));
    Wait(100);  // the folder is read in the background
    pickerShown = true;
    EXPECT_EQ(picker.findChild<QLabel*>("lookInLabel")->text().toStdString(), "查找范围：");
    EXPECT_EQ(picker.findChild<QLabel*>("fileNameLabel")->text().toStdString(), "文件名称(&N)：");
    auto* buttons = picker.findChild<QDialogButtonBox*>("buttonBox");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Save)->text().toStdString(), "保存(&S)");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text().toStdString(), "取消");

    // Sizes, dates and the folder's type in Chinese too, whatever the system's locale.
    picker.setViewMode(QFileDialog::Detail);
    Wait(50);
    auto* details = picker.findChild<QTreeView*>("treeView");
    const QModelIndex folder = details->model()->index(0, 0, details->rootIndex());
    const QModelIndex file = details->model()->index(1, 0, details->rootIndex());
    EXPECT_EQ(file.data().toString().toStdString(), "旧的.vault");
    EXPECT_EQ(folder.siblingAtColumn(2).data().toString().toStdString(), "文件夹");
    EXPECT_EQ(file.siblingAtColumn(1).data().toString().toStdString(), "1 字节");
    const QString modified = file.siblingAtColumn(3).data().toString();
    EXPECT_TRUE(QLocale(QLocale::Chinese, QLocale::China).toDateTime(modified, QLocale::ShortFormat).isValid())
        << modified.toStdString();

    // The date column is as wide as its dates and inside the view. The width a column wants is
    // public on the base.
    const int dateColumn = 3;
    const QHeaderView* header = details->header();
    EXPECT_GE(header->sectionSize(dateColumn), static_cast<QAbstractItemView*>(details)->sizeHintForColumn(dateColumn));
    EXPECT_LE(header->sectionViewportPosition(dateColumn) + header->sectionSize(dateColumn),
              details->viewport()->width());
    Screenshot(&picker, "picker-save");

    // Through the translated rows the picker still answers with the path the user chose.
    picker.findChild<QLineEdit*>("fileNameEdit")->setText("新的");
    buttons->button(QDialogButtonBox::Save)->click();
    EXPECT_EQ(picker.selectedFiles().join(",").toStdString(), Temp("新的.vault"));
    return QString();
  };
  WhenDialogOpens([](QDialog* d) {
    QTest::mouseClick(d->findChild<QPushButton*>("PickLocationButton"), Qt::LeftButton);
    ClickButton(d, texts::kCancel);
  });
  Find<QPushButton>("CreateVaultButton")->click();
  EXPECT_TRUE(pickerShown);
}

}  // namespace
}  // namespace CorbalantApp::testing
