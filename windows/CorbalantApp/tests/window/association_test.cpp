// The one-time ".vault" association offer: made once, recorded before it asks; accepted, it
// leaves a MIME type and a desktop entry that the desktop's own xdg-mime finds.
#include <QApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "logic/state_files.h"
#include "platform/file_association.h"
#include "window/window_fixture.h"

namespace CorbalantApp::testing {
namespace {

// A file that cannot be opened yields empty text, which the callers treat as not found or not
// recorded.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AssociationTest : public WindowTest {
 protected:
  // The offer is never made to a program inside the temporary folder, and a checkout may well
  // live there: point the temporary folder elsewhere.
  void SetUp() override {
    // This remembers whether TMPDIR was set at all, so TearDown can unset it rather than leave it
    // set empty.
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) oldTmp_ = old;
    hadTmp_ = old != nullptr;
    std::filesystem::create_directories(Temp("tmp"));
    ::setenv("TMPDIR", Temp("tmp").c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_) {
      ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  bool OfferRecorded() {
    // Parsing runs without exceptions, so a missing or malformed file gives a non-object and
    // counts as not recorded.
    const auto settings = nlohmann::json::parse(ReadText(DataFile("settings.json")), nullptr, false);
    return settings.is_object() && settings.value("fileAssocAsked", false);
  }

 private:
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(AssociationTest, OfferedOnceAndRecordedBeforeAsking) {
  bool recordedWhenAsked = false;
  std::string title;
  // The handler runs while NewWindow makes the offer; reading the settings here proves the flag
  // was written before the dialog showed.
  WhenDialogOpens([&](QDialog* d) {
    recordedWhenAsked = OfferRecorded();
    title = d->windowTitle().toStdString();
    Screenshot(window_.get(), "main-association-offer");
    Screenshot(d, "dialog-association");
    ClickButton(d, "取消");
  });
  window_ = NewWindow();
  Wait(800);
  EXPECT_TRUE(recordedWhenAsked);
  EXPECT_EQ(title, "关联 .vault 文件？");
  EXPECT_NE(TextOf("StatusText"), "已关联 .vault 文件");

  // Declined once, never asked again.
  window_.reset();
  window_ = NewWindow();
  Wait(600);
  // With no modal widget after the wait, no second offer was made.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AssociationTest, AcceptedTheDesktopFindsTheAssociation) {
  WhenDialogOpens([](QDialog* d) { ClickButton(d, "确定"); });
  window_ = NewWindow();
  Wait(800);
  ASSERT_EQ(TextOf("StatusText"), "已关联 .vault 文件");

  const std::string dataHome = Temp("data");
  EXPECT_NE(ReadText(dataHome + "/mime/globs2").find("application/x-lumetrax-vault:*.vault"), std::string::npos);
  const std::string entry = ReadText(dataHome + "/applications/lumetrax.desktop");
  EXPECT_NE(entry.find("Exec=" + DesktopExecArgument(QCoreApplication::applicationFilePath().toStdString()) + " %f"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find("MimeType=application/x-lumetrax-vault;"), std::string::npos);

  QProcess query;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // HOME points at the test root so that xdg-mime reads the files this test wrote rather than the
  // account's own.
  env.insert("HOME", QString::fromStdString(root_));
  query.setProcessEnvironment(env);
  query.start("xdg-mime", {"query", "default", "application/x-lumetrax-vault"});
  ASSERT_TRUE(query.waitForFinished(30000));
  EXPECT_EQ(query.readAllStandardOutput().trimmed().toStdString(), "lumetrax.desktop");
}

TEST(DesktopExec, QuotesAndEscapesThePath) {
  EXPECT_EQ(DesktopExecArgument("/opt/Lumetrax"), "\"/opt/Lumetrax\"");
  // Inside the quotes, 100% becomes 100%%, the backslash before e becomes four backslashes, and
  // each quote, dollar and backtick gets two backslashes in front.
  EXPECT_EQ(DesktopExecArgument("/opt/my apps/100%/a\"b$c`d\\e"),
            "\"/opt/my apps/100%%/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e\"");
}

}  // namespace
}  // namespace CorbalantApp::testing
