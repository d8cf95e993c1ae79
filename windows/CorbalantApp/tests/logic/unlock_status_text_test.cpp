/*
 * Checks the text the unlock window shows for a core status and the core's last error message, for
 * the password or recovery-phrase unlock and for the device unlock, plus the prompt for an empty
 * secret box. Status 0 gives an empty line whatever message is left over; known statuses get fixed
 * text, and the rest put the core's message after a failure prefix.
 */
#include <gtest/gtest.h>

#include "logic/unlock_status_text.h"

namespace CorbalantApp {
namespace {

// Statuses -3 and -4 drop the core's message. Status -2 keeps only the reason in parentheses, and
// -16 keeps the path the core names.
TEST(UnlockStatusText, EachStatusHasItsLine) {
  const struct {
    int status;
    const char* lastError;
    const char* text;
  } cases[] = {
      {0, "", ""},
      {-3, "wrong password", "密码错误"},  // also what a panic password gets
      {-4, "container is locked out", "已锁定，请稍后重试"},
      {-2, "ReadFile: errno 5 (Input/output error)", "解锁失败：无法读取文件（Input/output error）"},
      {-12, "not a Corbalant container, or both headers are damaged", "解锁失败：不是 Lumetrax 容器文件，或文件头已损坏"},
      {-1, "recovery phrase: unknown word", "解锁失败：recovery phrase: unknown word"},
      {-16, "/home/u/Work.vault", "解锁失败：找不到容器文件 /home/u/Work.vault"},  // the core names only the path
  };
  for (const auto& c : cases) EXPECT_EQ(UnlockStatusText(c.status, c.lastError), c.text) << c.status;
}

// For -10, the TPM and not-bound messages are swapped for the window's own text, while other
// messages pass through after the device prefix. MissingSecretText(true) asks for the recovery
// code instead of the password.
TEST(UnlockStatusText, DeviceUnlockAndEmptyBoxes) {
  EXPECT_EQ(DeviceUnlockStatusText(-10, "device key does not match"), "设备解锁失败：device key does not match");
  EXPECT_EQ(DeviceUnlockStatusText(-10, "TPM not available"), "设备解锁失败：这台电脑没有可用的 TPM");
  EXPECT_EQ(DeviceUnlockStatusText(-10, "this device is not bound"), "设备解锁失败：这个保险柜未绑定到此设备");
  EXPECT_EQ(DeviceUnlockStatusText(-3, "wrong password"), "设备解锁失败：wrong password");
  EXPECT_EQ(DeviceUnlockStatusText(0, "stale"), "");
  EXPECT_EQ(DeviceUnlockStatusText(-16, "/v/a.vault"), "设备解锁失败：找不到容器文件 /v/a.vault");
  EXPECT_EQ(MissingSecretText(false), "请输入密码");
  EXPECT_EQ(MissingSecretText(true), "请输入恢复码");
}

}  // namespace
}  // namespace CorbalantApp
