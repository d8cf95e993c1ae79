// The core's and the host's messages as the status line says them: in Chinese, with the system's
// or fusermount3's own words as the cause, and anything else as it came.
#include <gtest/gtest.h>

#include "logic/readable_reason.h"

namespace CorbalantApp {
namespace {

TEST(ReadableReason, SaysWhatHappenedWithItsTrueCause) {
  const struct {
    const char* message;
    const char* said;
  } cases[] = {
      {"not a Corbalant container, or both headers are damaged", "不是 Lumetrax 容器文件，或文件头已损坏"},
      {"file too small to be a container", "不是 Lumetrax 容器文件，或文件头已损坏"},
      {"CreateFileW: errno 21 (Is a directory)", "无法打开文件（Is a directory）"},
      {"CreateFileW: errno 13 (Permission denied)", "无法打开文件（Permission denied）"},
      {"WriteFile: errno 28 (No space left on device)", "无法写入文件（No space left on device）"},
      {"SetEndOfFile: errno 27 (File too large)", "无法改变文件大小（File too large）"},
      {"CreateFileW: not a regular file", "不是普通文件"},
      {"file is open for writing by another process: /v/a.vault", "另一个程序正在写入这个文件：/v/a.vault"},
      {"container format version 2", "不支持的容器格式版本 2"},
      {"FspFileSystemSetMountPoint failed (drive letter in use?)", "挂载文件夹已在使用中，或其中有文件"},
      {"FspFileSystemSetMountPoint failed: fusermount3: mount failed: Operation not permitted",
       "FUSE 未能挂载（fusermount3: mount failed: Operation not permitted）"},
      {"TPM not available", "这台电脑没有可用的 TPM"},
      {"copy stopped", "已取消"},  // a copy stops only when the user cancels it, or its vault locks
      {"recovery phrase must have 24 words, got 2", "恢复码须为 24 个词，输入了 2 个"},
      {"word 7 is not in the word list: xyz", "恢复码第 7 个词不在词表中：xyz"},
      {"recovery phrase checksum mismatch: one or more words are wrong", "恢复码校验不符：有词输错了"},
      // The vault's file system refusing a command of the file list.
      {"mkdir: already exists", "这里已有同名的文件或文件夹"},
      {"rename: target exists", "这里已有同名的文件或文件夹"},
      {"rename: target is a directory", "这里已有同名的文件夹"},
      {"rename: target is not a directory", "这里已有同名的文件"},
      {"rmdir: directory not empty", "文件夹不是空的"},
      {"unlink: no such file or directory", "找不到这个文件或文件夹（可能已被移走或删除）"},
      {"write: volume is full", "保险柜空间不足"},
      {"open: file is read-only", "文件为只读"},
      {"unlink: file is open", "文件正被其他程序使用"},
      {"rename: cannot move a directory into itself", "不能把文件夹移到它自己里面"},
      {"export protection denied read of /a.txt", "导出保护不允许读取 /a.txt"},
      // Kept as they came: other messages, other operations, other forms.
      {"rename: something new", "rename: something new"},
      {"Mkdir: already exists", "Mkdir: already exists"},
      {"recovery phrase: unknown word", "recovery phrase: unknown word"},
      {"Unknown: errno 5 (Input/output error)", "Unknown: errno 5 (Input/output error)"},
      {"CreateFileW: errno 5", "CreateFileW: errno 5"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadableReason(c.message), c.said) << c.message;
}

}  // namespace
}  // namespace CorbalantApp
