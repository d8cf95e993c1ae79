// The application's own texts, in one place. Where the design names a Windows facility, the
// window's texts name what stands in for it here: FUSE in place of WinFsp, the vault's mount folder
// in place of a drive, the desktop's default applications in place of the registry.
#pragma once

namespace CorbalantApp::texts {

// Failures of the device unlock.
inline constexpr char kTpmNotAvailable[] = "TPM not available";
inline constexpr char kDeviceNotBound[] = "this device is not bound";

// Audit details.
inline constexpr char kAppStartedDetail[] = "Lumetrax Windows";
inline constexpr char kLockedReasonPrefix[] = "locked reason=";

// Lock reasons.
inline constexpr char kReasonUser[] = "user";
inline constexpr char kReasonMenu[] = "menu";
inline constexpr char kReasonQuit[] = "quit";
inline constexpr char kReasonRemoved[] = "removed";
inline constexpr char kReasonSessionLock[] = "session-lock";
inline constexpr char kReasonSleep[] = "sleep";
inline constexpr char kReasonIdle[] = "idle";
inline constexpr char kReasonDestroyed[] = "destroyed";
inline constexpr char kReasonShred[] = "shred";

// The label of a container's new file system.
inline constexpr char kVolumeLabel[] = "LUMETRAX";


// Window shell
inline constexpr char kAppTitle[] = "Lumetrax";
inline constexpr char kLockedPrefix[] = "\U0001F512 ";
inline constexpr char kOpenPrefix[] = "\U0001F513 ";
inline constexpr char kAuditChainOk[] = "审计日志链完整";
inline constexpr char kAuditChainBroken[] = "审计日志链校验失败：日志可能被篡改或截断";
inline constexpr char kCaptureGuardUnavailable[] = "当前桌面无法阻止截图或录屏捕获本窗口。";

// The one-time ".vault" association offer
inline constexpr char kAssociationTitle[] = "关联 .vault 文件？";
inline constexpr char kAssociationText[] =
    "关联后双击 .vault 文件会用 Lumetrax 打开。只写入当前用户的数据文件夹，不需要管理员权限，"
    "可随时在桌面环境设置的默认应用里更改。";
inline constexpr char kAssociationDone[] = "已关联 .vault 文件";
inline constexpr char kAssociationFailed[] = "关联 .vault 文件失败：";
inline constexpr char kAssociationTypeName[] = "Lumetrax 容器";

// Details pane
inline constexpr char kMountedTo[] = "已挂载到 ";
inline constexpr char kNotMounted[] = "未挂载";
inline constexpr char kUnmountFolder[] = "卸载文件夹";
inline constexpr char kMountAsFolder[] = "挂载为文件夹";
inline constexpr char kUsedPrefix[] = "已用 ";
inline constexpr char kUsedOf[] = " MiB / ";
inline constexpr char kAllocatedPrefix[] = " MiB，磁盘实际占用 ";
inline constexpr char kMiB[] = " MiB";
inline constexpr char kDenialsPrefix[] = "已拒绝 ";
inline constexpr char kDenialsSuffix[] = " 次读取。已授权打开文件的应用仍可自行另存副本。";
inline constexpr char kDisguisePrefix[] = "（伪装容器，档位 ";
inline constexpr char kDisguiseSuffix[] = "）";
inline constexpr char kLockedOutPrefix[] = "密码错误 ";
inline constexpr char kLockedOutMiddle[] = " 次，已锁定，";
inline constexpr char kLockedOutSuffix[] = " 秒后可重试";
inline constexpr char kFailedPrefix[] = "已连续错误 ";
inline constexpr char kFailedSuffix[] = " 次";

// FUSE, in place of WinFsp
inline constexpr char kFuseInstalled[] = "FUSE 已安装，解锁后会挂载为文件夹。";
inline constexpr char kFuseDetected[] = "已检测到 FUSE，解锁后会挂载为文件夹。";
inline constexpr char kFuseStillMissing[] = "仍未检测到 FUSE。安装完成后请重启本应用再试。";
inline constexpr char kFuseMissingNotice[] = "挂载为文件夹需要 FUSE。";
inline constexpr char kFuseHint[] =
    "未检测到 FUSE：保险柜仍可在本窗口中使用，但无法挂载为文件夹供其他程序使用。"
    "请安装 fuse3 软件包（例如 sudo apt install fuse3），然后重新检测。";
inline constexpr char kFuseProjectButton[] = "FUSE 项目主页";
inline constexpr char kFuseRecheckButton[] = "重新检测";
inline constexpr char kFuseProjectUrl[] = "https://github.com/libfuse/libfuse";

// Dialog helpers
inline constexpr char kOk[] = "确定";
inline constexpr char kCancel[] = "取消";
inline constexpr char kNameRefused[] = "名称不能为空，也不能包含 / \\ : * ? \" < > |";

}  // namespace CorbalantApp::texts
