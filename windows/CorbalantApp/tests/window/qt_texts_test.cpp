// The texts Qt draws itself speak Chinese with the window, whatever the system's locale: the file
// picker's labels and its standard buttons; and the picker's date column shows whole dates.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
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

    // Through the base, where the size a column wants is public.
    QAbstractItemView* details = picker.findChild<QTreeView*>("treeView");
    picker.setViewMode(QFileDialog::Detail);
    Wait(50);
    const int date = 3;
    const QHeaderView* header = static_cast<QTreeView*>(details)->header();
    EXPECT_GE(header->sectionSize(date), details->sizeHintForColumn(date));
    EXPECT_LE(header->sectionViewportPosition(date) + header->sectionSize(date), details->viewport()->width());
    Screenshot(&picker, "picker-save");
    picker.reject();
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
