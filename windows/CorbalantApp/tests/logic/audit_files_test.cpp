// The audit log's files damaged or blocked: no record is destroyed, no key that cannot be stored
// seals a record, and the window's lines never call a log intact that was cut or not kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "logic/audit_rows.h"
#include "logic/audit_status.h"
#include "logic/readable_reason.h"
#include "logic/state_files.h"
#include "logic/texts.h"
#include "support/app_env.h"
#include "support/unprivileged.h"

namespace CorbalantApp {
namespace {

using testing::AuditRecord;
using testing::AuditRecords;

using Bytes = std::vector<uint8_t>;

const AuditRecord kStarted{"app_started", "Lumetrax Windows"};
const AuditRecord kCutRecord{"custom", "log cut kept=audit.log.cut-1"};

bool Says(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class AuditFilesTest : public testing::AppEnv {
 protected:
  Bytes Read(const std::string& name) const { return ReadFileBytes(DataFile(name)); }
  void Write(const std::string& name, const Bytes& bytes) const { ASSERT_TRUE(WriteFileBytes(DataFile(name), bytes)); }
  bool Exists(const std::string& name) const {
    struct stat st{};
    return ::lstat(DataFile(name).c_str(), &st) == 0;
  }
  // One orderly run of the application.
  void Run() { NewModel(); }
  // A run whose log holds `records` records (the start and stop events included).
  void RunWithRecords(size_t records) {
    auto model = NewModel();
    for (size_t i = 2; i < records; ++i)
      ASSERT_EQ(kx_audit_append(model->audit, 200, nullptr, 0, ("n" + std::to_string(i)).c_str()), 0);
  }
  // Where each frame of a log file begins.
  static std::vector<size_t> FrameStarts(const Bytes& log) {
    std::vector<size_t> starts;
    for (size_t at = 0; at + 4 <= log.size();) {
      starts.push_back(at);
      at += 4 + (log[at] | log[at + 1] << 8 | log[at + 2] << 16 | static_cast<size_t>(log[at + 3]) << 24);
    }
    return starts;
  }
};

// A byte changed in the fourth of twelve records: three stay, the other nine are kept beside the
// log byte for byte, the run says where, and later runs never call the log intact again.
TEST_F(AuditFilesTest, ADamagedLogKeepsWhatWasCutAndSaysWhere) {
  RunWithRecords(12);
  Bytes log = Read("audit.log");
  const std::vector<size_t> starts = FrameStarts(log);
  ASSERT_EQ(starts.size(), 12u);
  log[starts[3] + 20] ^= 0x01;
  Write("audit.log", log);

  {
    auto model = NewModel();
    EXPECT_FALSE(model->auditChainOk);
    EXPECT_EQ(model->auditStatus.cutNow, DataFile("audit.log.cut-1"));
    EXPECT_EQ(Read("audit.log.cut-1"), Bytes(log.begin() + static_cast<std::ptrdiff_t>(starts[3]), log.end()));
    const std::vector<AuditRecord> records = AuditRecords(model->audit);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], kStarted);
    EXPECT_EQ(records[3], kStarted);
    EXPECT_EQ(records[4], kCutRecord);  // the cut is recorded in the chain itself
    EXPECT_EQ(AuditStartNotice(model->auditStatus), texts::kAuditCutNow + DataFile("audit.log.cut-1"));
    const AuditLine line = AuditSettingsLine(model->auditChainOk, model->auditStatus);
    EXPECT_EQ(line.text, std::string(texts::kAuditChainBroken) + "；截下的内容保存在 audit.log.cut-1");
    EXPECT_TRUE(line.warning);
  }

  auto model = NewModel();
  EXPECT_TRUE(model->auditChainOk);
  EXPECT_EQ(model->auditStatus.cutNow, "");
  EXPECT_EQ(model->auditStatus.cutFiles, std::vector<std::string>{"audit.log.cut-1"});
  EXPECT_EQ(AuditStartNotice(model->auditStatus), "");
  for (const AuditLine& line :
       {AuditSettingsLine(model->auditChainOk, model->auditStatus), AuditViewerLine(true, model->auditStatus)}) {
    EXPECT_TRUE(Says(line.text, "曾被截断；截下的内容保存在 audit.log.cut-1")) << line.text;
    EXPECT_FALSE(Says(line.text, "完整")) << line.text;
    EXPECT_TRUE(line.warning);
  }
  bool recorded = false;
  for (const AuditRow& row : LoadAuditRows(*model)) recorded |= row.detail == kCutRecord.detail;
  EXPECT_TRUE(recorded);
  EXPECT_TRUE(model->auditChainOk);
}

// A log sealed under some other key is not read and not destroyed: all of it is kept.
TEST_F(AuditFilesTest, AnotherUsersLogIsKeptWhole) {
  Run();
  kx_audit* theirs = nullptr;
  const uint8_t otherKey[32] = {9};
  ASSERT_EQ(kx_audit_open(Temp("theirs.log").c_str(), otherKey, 32, 0, &theirs), 0);
  ASSERT_EQ(kx_audit_append(theirs, 15, nullptr, 0, "someone else"), 0);
  kx_audit_close(theirs);
  const Bytes theirBytes = ReadFileBytes(Temp("theirs.log"));
  Write("audit.log", theirBytes);

  auto model = NewModel();
  EXPECT_EQ(Read("audit.log.cut-1"), theirBytes);
  EXPECT_EQ(AuditRecords(model->audit), (std::vector<AuditRecord>{kStarted, kCutRecord}));
  EXPECT_FALSE(model->auditChainOk);
}

// Every run of a case below starts as a user whom permissions stop, so the cases need no root.
struct Blocked {
  const char* what;
  std::function<void(const std::string& dataDir)> block;
  const char* off;  // what the program says keeps it from auditing
};

void PrintTo(const Blocked& c, std::ostream* os) { *os << c.what; }

class BlockedAuditFilesTest : public AuditFilesTest, public ::testing::WithParamInterface<Blocked> {};

// Nothing is audited, nothing of the user's is changed, and every place that speaks of the log
// says why there is none.
TEST_P(BlockedAuditFilesTest, NothingIsAuditedAndEveryLineSaysSo) {
  Run();
  Run();
  GetParam().block(dataDir_);
  const std::string off = GetParam().off;
  const Bytes key = Read("audit.key"), log = Read("audit.log");
  const int failedStep = testing::RunUnprivileged(root_, [&] {
    auto model = NewModel();
    const std::string notice = AuditStartNotice(model->auditStatus);
    const AuditLine settings = AuditSettingsLine(model->auditChainOk, model->auditStatus);
    const AuditLine viewer = AuditViewerLine(model->auditChainOk, model->auditStatus);
    if (model->audit != nullptr) return 1;
    if (model->auditStatus.off != off) return 2;
    // Says why, in the words the status line uses.
    if (model->auditStatus.offReason.empty() || !Says(notice, ReadableReason(model->auditStatus.offReason))) return 6;
    if (notice.rfind(off, 0) != 0 || !Says(notice, "本次运行不记录审计事件")) return 3;
    for (const AuditLine& line : {settings, viewer})
      if (line.text.rfind(off, 0) != 0 || Says(line.text, "完整") || !line.warning) return 4;
    if (!LoadAuditRows(*model).empty()) return 5;
    return 0;
  });
  EXPECT_EQ(failedStep, 0);
  // The log and the key are as they were, and nothing was set aside.
  for (const auto& [name, before] : {std::pair{"audit.key", key}, std::pair{"audit.log", log}})
    if (!before.empty()) {
      EXPECT_EQ(Read(name), before) << name;
    }
  EXPECT_FALSE(Exists("audit.log.earlier-key-1"));
  EXPECT_FALSE(Exists("audit.key.earlier-key-1"));
}

void Replace(const std::string& path, const std::function<int(const char*)>& make) {
  std::filesystem::remove(path);
  ASSERT_EQ(make(path.c_str()), 0) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BlockedAuditFilesTest,
    ::testing::Values(
        Blocked{"LogIsAFolder",
                [](const std::string& d) { Replace(d + "/audit.log", [](const char* p) { return ::mkdir(p, 0700); }); },
                texts::kAuditOffLogNotOpened},
        Blocked{"LogIsAFifo",
                [](const std::string& d) { Replace(d + "/audit.log", [](const char* p) { return ::mkfifo(p, 0600); }); },
                texts::kAuditOffLogNotOpened},
        Blocked{"LogIsReadOnly", [](const std::string& d) { ::chmod((d + "/audit.log").c_str(), 0400); },
                texts::kAuditOffLogNotOpened},
        Blocked{"LogCannotBeCreated",
                [](const std::string& d) {
                  std::filesystem::remove(d + "/audit.log");
                  ::chmod(d.c_str(), 0500);
                },
                texts::kAuditOffLogNotOpened},
        Blocked{"KeyIsUnreadable", [](const std::string& d) { ::chmod((d + "/audit.key").c_str(), 0); },
                texts::kAuditOffKeyUnreadable},
        Blocked{"KeyIsAFolder",
                [](const std::string& d) { Replace(d + "/audit.key", [](const char* p) { return ::mkdir(p, 0700); }); },
                texts::kAuditOffKeyUnreadable},
        Blocked{"KeyIsAFifo",
                [](const std::string& d) { Replace(d + "/audit.key", [](const char* p) { return ::mkfifo(p, 0600); }); },
                texts::kAuditOffKeyUnreadable},
        Blocked{"KeyCannotBeWritten",
                [](const std::string& d) {
                  std::filesystem::remove(d + "/audit.key");
                  ::chmod(d.c_str(), 0500);
                },
                texts::kAuditOffKeyNotWritten}),
    [](const auto& info) { return std::string(info.param.what); });

// An unreadable key is not replaced: once it reads again, the same chain goes on.
TEST_F(AuditFilesTest, AKeyThatReadsAgainContinuesTheSameLog) {
  Run();
  ASSERT_EQ(::chmod(DataFile("audit.key").c_str(), 0), 0);
  ASSERT_EQ(testing::RunUnprivileged(root_, [&] { return NewModel()->audit == nullptr ? 0 : 1; }), 0);
  ASSERT_EQ(::chmod(DataFile("audit.key").c_str(), 0600), 0);
  auto model = NewModel();
  EXPECT_TRUE(model->auditChainOk);
  EXPECT_EQ(model->auditStatus.off, nullptr);
  EXPECT_EQ(AuditRecords(model->audit).size(), 3u);  // started, stopped, started
}

// The user's protection failing: no log is written under a key that is not stored, and the history
// is set aside only once a new key is stored.
TEST_F(AuditFilesTest, AKeyThatCannotBeStoredSealsNothing) {
  host_.protectWorks = false;
  {
    auto model = NewModel();
    EXPECT_EQ(model->audit, nullptr);
    EXPECT_EQ(model->auditStatus.off, texts::kAuditOffKeyNotProtected);
    EXPECT_TRUE(Says(AuditStartNotice(model->auditStatus), texts::kAuditOffKeyNotProtected));
  }
  EXPECT_FALSE(Exists("audit.key"));
  EXPECT_FALSE(Exists("audit.log"));

  host_.protectWorks = true;
  Run();
  const Bytes key = Read("audit.key"), log = Read("audit.log");
  host_.user = 2;  // the stored key no longer opens
  host_.protectWorks = false;
  Run();
  EXPECT_EQ(Read("audit.key"), key);
  EXPECT_EQ(Read("audit.log"), log);
  EXPECT_FALSE(Exists("audit.log.earlier-key-1"));

  host_.protectWorks = true;
  {
    auto model = NewModel();
    // The start says why the log begins again, and where the old one is.
    EXPECT_EQ(AuditStartNotice(model->auditStatus),
              std::string(texts::kAuditKeyUnusable) + texts::kAuditKeptForEarlierKey +
                  "audit.log.earlier-key-1、audit.head.earlier-key-1、audit.key.earlier-key-1。");
  }
  EXPECT_EQ(Read("audit.log.earlier-key-1"), log);
  EXPECT_EQ(Read("audit.key.earlier-key-1"), key);
  EXPECT_NE(Read("audit.key"), key);
  EXPECT_EQ(AuditStartNotice(NewModel()->auditStatus), "") << "said once";
}

// A log emptied or deleted after an orderly exit: the head saved then says records are missing.
TEST_F(AuditFilesTest, AnEmptiedLogIsSaidAtStart) {
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "deleted" : "emptied");
    Run();
    if (deleted)
      std::filesystem::remove(DataFile("audit.log"));
    else
      Write("audit.log", {});
    auto model = NewModel();
    EXPECT_FALSE(model->auditChainOk);
    EXPECT_EQ(AuditStartNotice(model->auditStatus),
              (deleted ? texts::kAuditLogGone : texts::kAuditLogEmptied) + std::string(" 原来的链头已另存为 ") +
                  DataFile(deleted ? "audit.head.mismatch-2" : "audit.head.mismatch-1") + "。");
  }
  // Without a saved head (a first start, or an exit that was not orderly) an empty log is no news.
  std::filesystem::remove(DataFile("audit.head"));
  Write("audit.log", {});
  EXPECT_EQ(AuditStartNotice(NewModel()->auditStatus), "");
}

// Records removed at a frame boundary leave no damaged frame to cut: the log put back as it was after
// an earlier run, emptied or deleted. The head saved at the last exit is then the only sign. It is
// kept beside the log under a name never reused, the log records where, and the viewer and the
// settings go on saying it in later runs, when the chain since then checks out again.
TEST_F(AuditFilesTest, AHeadTheLogDoesNotHoldIsKeptAndSaidInLaterRuns) {
  const std::string keptIn = "原来的链头保存在 audit.head.mismatch-1";
  struct Case {
    const char* what;
    std::function<void(const Bytes& afterFirstRun)> removeRecords;
    const char* said;  // what the start says of the log
  } cases[] = {
      {"put back", [&](const Bytes& afterFirstRun) { Write("audit.log", afterFirstRun); }, texts::kAuditHeadMismatch},
      {"emptied", [&](const Bytes&) { Write("audit.log", {}); }, texts::kAuditLogEmptied},
      {"deleted", [&](const Bytes&) { std::filesystem::remove(DataFile("audit.log")); }, texts::kAuditLogGone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dataDir_);
    Run();
    const Bytes afterFirstRun = Read("audit.log");
    Run();
    const Bytes head = Read("audit.head");
    c.removeRecords(afterFirstRun);
    {
      auto model = NewModel();
      EXPECT_FALSE(model->auditChainOk);
      EXPECT_EQ(AuditStartNotice(model->auditStatus),
                c.said + std::string(" 原来的链头已另存为 ") + DataFile("audit.head.mismatch-1") + "。");
      EXPECT_EQ(AuditViewerLine(model->auditChainOk, model->auditStatus).text,
                std::string(texts::kAuditDialogChainBroken) + "；" + keptIn);
    }
    auto model = NewModel();
    EXPECT_EQ(Read("audit.head.mismatch-1"), head);
    EXPECT_TRUE(model->auditChainOk);
    EXPECT_EQ(AuditStartNotice(model->auditStatus), "") << "said in the run that found it";
    bool recorded = false;
    for (const AuditRow& row : LoadAuditRows(*model))
      recorded |= row.event == "custom" && row.detail == "audit.head mismatch kept=audit.head.mismatch-1";
    EXPECT_TRUE(recorded);
    const AuditLine viewer = AuditViewerLine(model->auditChainOk, model->auditStatus);
    const AuditLine settings = AuditSettingsLine(model->auditChainOk, model->auditStatus);
    EXPECT_EQ(viewer.text, "日志曾与链头 audit.head 对不上；" + keptIn);
    EXPECT_EQ(settings.text, "审计日志曾与链头 audit.head 对不上；" + keptIn);
    EXPECT_TRUE(viewer.warning && settings.warning);
  }

  // Found again: kept under the next number, the first one as it was.
  const Bytes first = Read("audit.head.mismatch-1");
  Run();
  Write("audit.log", {});
  Run();
  EXPECT_EQ(Read("audit.head.mismatch-1"), first);
  EXPECT_TRUE(Exists("audit.head.mismatch-2"));
  auto model = NewModel();
  EXPECT_EQ(AuditViewerLine(model->auditChainOk, model->auditStatus).text,
            "日志曾与链头 audit.head 对不上；" + keptIn + "、audit.head.mismatch-2");
}

// A head that cannot be moved aside stays where it is, the start says so, and the exit does not write
// over it: the next start finds it again, and keeps it then.
TEST_F(AuditFilesTest, AHeadThatCannotBeMovedAsideStaysAndIsNotWrittenOver) {
  Run();
  const Bytes afterFirstRun = Read("audit.log");
  Run();
  const Bytes head = Read("audit.head");
  Write("audit.log", afterFirstRun);
  const int failedStep = testing::RunUnprivileged(root_, [&] {
    if (::chmod(dataDir_.c_str(), 0500) != 0) return 1;
    auto model = NewModel();
    if (AuditStartNotice(model->auditStatus) != std::string(texts::kAuditHeadMismatch) + " " +
                                                    texts::kAuditHeadNotKeptPrefix + "Permission denied" +
                                                    texts::kAuditHeadNotKeptSuffix)
      return 2;
    if (AuditRecords(model->audit).back() != AuditRecord{"custom", "audit.head mismatch kept=audit.head"}) return 3;
    // The folder could take a new head again by the exit; the one in place must stay all the same.
    if (::chmod(dataDir_.c_str(), 0700) != 0) return 4;
    return 0;
  });
  EXPECT_EQ(failedStep, 0);
  EXPECT_EQ(Read("audit.head"), head);
  EXPECT_FALSE(Exists("audit.head.mismatch-1"));

  auto model = NewModel();
  EXPECT_EQ(Read("audit.head.mismatch-1"), head);
  EXPECT_FALSE(model->auditChainOk);
}

}  // namespace
}  // namespace CorbalantApp
