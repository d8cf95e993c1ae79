// The window's three questions answered by the test, the name check in the prompt, one dialog
// at a time, and the password box emptied as it is read.
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "ui/password_bytes.h"
#include "window/window_fixture.h"

namespace CorbalantApp::testing {
namespace {

class DialogsTest : public WindowTest {
 protected:
  // Each test builds a fresh window, calling SkipAssociationOffer first.
  void SetUp() override {
    SkipAssociationOffer();
    window_ = NewWindow();
  }

  // Types text as an input method commits it, which is how Chinese reaches a text box.
  static void CommitText(QLineEdit* box, const QString& text) {
    box->setFocus();
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(box, &event);
  }
};

TEST_F(DialogsTest, ConfirmIsTrueOnlyForOk) {
  WhenDialogOpens([](QDialog* d) {
    Screenshot(d, "dialog-confirm");
    ClickButton(d, "确定");
  });
  // ConfirmAsync returns once the dialog is answered, and it is true only for the OK button.
  EXPECT_TRUE(window_->ConfirmAsync("粉碎删除容器文件？", "文件将被覆写后删除，不可恢复。"));

  WhenDialogOpens([](QDialog* d) { ClickButton(d, "取消"); });
  EXPECT_FALSE(window_->ConfirmAsync("标题", "正文"));

  // Escape closes the dialog, and that counts as a no.
  WhenDialogOpens([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
  EXPECT_FALSE(window_->ConfirmAsync("标题", "正文"));

  // Enter alone does not say yes.
  WhenDialogOpens([](QDialog* d) {
    // Return alone must not accept. If the dialog is still open it is cancelled, so ConfirmAsync
    // can return false.
    QTest::keyClick(d, Qt::Key_Return);
    if (d->isVisible()) ClickButton(d, "取消");
  });
  EXPECT_FALSE(window_->ConfirmAsync("标题", "正文"));
}

TEST_F(DialogsTest, MessagesShowEachTextInTurn) {
  auto* info = Find<QPlainTextEdit>("InfoText");
  std::vector<std::string> seen;
  // A long text of 3000 x's between two lines checks that the whole text reaches the box.
  const std::string longText = "第一行\n" + std::string(3000, 'x') + "\n最后一行";
  for (const std::string& text : {std::string("关于 Lumetrax 的说明"), longText}) {
    WhenDialogOpens([&](QDialog* d) {
      seen.push_back(info->toPlainText().toStdString());
      if (seen.size() == 1) Screenshot(d, "dialog-message");
      ClickButton(d, "关闭");
    });
    window_->ShowMessageAsync("关于 Lumetrax", text);
    // After each call returns, the info box is empty again.
    EXPECT_TRUE(info->toPlainText().isEmpty());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"关于 Lumetrax 的说明", longText}));
}

TEST_F(DialogsTest, PromptRefusesABadNameAndAcceptsTheCorrectedOne) {
  auto* input = Find<QLineEdit>("NameInput");
  WhenDialogOpens([&](QDialog* d) {
    input->clear();
    QTest::keyClicks(input, "a:b");
    ClickButton(d, "确定");
    // A refused name keeps the dialog open and shows the error line.
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(TextOf("NameError"), "名称不能为空，也不能包含 / \\ : * ? \" < > |");
    Screenshot(d, "dialog-name-refused");
    input->clear();
    QTest::keyClicks(input, "ab");
    ClickButton(d, "确定");
  });
  EXPECT_EQ(window_->PromptTextAsync("重命名", "旧名称"), "ab");
}

TEST_F(DialogsTest, PromptResults) {
  auto* input = Find<QLineEdit>("NameInput");

  // The initial text accepted unchanged.
  WhenDialogOpens([](QDialog* d) {
    Screenshot(d, "dialog-name");
    ClickButton(d, "确定");
  });
  EXPECT_EQ(window_->PromptTextAsync("新建文件夹", "新建文件夹"), "新建文件夹");

  // Chinese typed through the input method; three spaces are a name too.
  WhenDialogOpens([&](QDialog* d) {
    EXPECT_TRUE(TextOf("NameError").empty());
    input->clear();
    CommitText(input, QString::fromUtf8("年度报告"));
    ClickButton(d, "确定");
  });
  EXPECT_EQ(window_->PromptTextAsync("重命名", ""), "年度报告");
  WhenDialogOpens([&](QDialog* d) {
    input->setText("   ");
    ClickButton(d, "确定");
  });
  // Three spaces come back unchanged, not trimmed.
  EXPECT_EQ(window_->PromptTextAsync("重命名", "x"), "   ");

  // Refused, then closed: nothing, whatever the box holds.
  WhenDialogOpens([&](QDialog* d) {
    input->clear();
    ClickButton(d, "确定");
    EXPECT_TRUE(d->isVisible());
    input->setText("a|b");
    ClickButton(d, "确定");
    ClickButton(d, "取消");
  });
  EXPECT_EQ(window_->PromptTextAsync("重命名", "x"), "");
}

TEST_F(DialogsTest, OneDialogAtATime) {
  bool innerConfirm = true;
  std::string innerPrompt = "unset";
  WhenDialogOpens([&](QDialog* d) {
    // While a dialog is open, each further call returns at once: the confirm gives false, the
    // prompt gives an empty string, and the message never shows.
    innerConfirm = window_->ConfirmAsync("第二个", "不应显示");
    innerPrompt = window_->PromptTextAsync("第二个", "x");
    window_->ShowMessageAsync("第二个", "不应显示");
    ClickButton(d, "确定");
  });
  EXPECT_TRUE(window_->ConfirmAsync("第一个", "正文"));
  EXPECT_FALSE(innerConfirm);
  EXPECT_EQ(innerPrompt, "");
}

TEST(PasswordBytes, TakenAsUtf8AndTheBoxEmptied) {
  QLineEdit box;
  box.setEchoMode(QLineEdit::Password);
  box.setText(QString::fromUtf8("密码 pass"));
  // The password comes back as UTF-8 bytes. The box is cleared with no undo history left, and a
  // second call returns no bytes.
  const std::vector<uint8_t> bytes = TakePasswordBytes(&box);
  const std::string expected = "密码 pass";
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  EXPECT_TRUE(box.text().isEmpty());
  EXPECT_FALSE(box.isUndoAvailable());
  EXPECT_TRUE(TakePasswordBytes(&box).empty());
}

}  // namespace
}  // namespace CorbalantApp::testing
