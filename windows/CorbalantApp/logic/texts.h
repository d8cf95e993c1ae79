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

// Window captions: menus, buttons, labels and placeholders
inline constexpr char kVaultMenu[] = "保险柜";
inline constexpr char kKeysMenu[] = "密钥";
inline constexpr char kFilesMenu[] = "文件";
inline constexpr char kToolsMenu[] = "工具";
inline constexpr char kHelpMenu[] = "帮助";
inline constexpr char kCreateVaultCommand[] = "新建保险柜…";
inline constexpr char kAddVaultCommand[] = "添加已有容器…";
inline constexpr char kRemoveVaultCommand[] = "从列表中移除";
inline constexpr char kUnlockCommand[] = "解锁";
inline constexpr char kLockCommand[] = "锁定";
inline constexpr char kLockAllCommand[] = "全部锁定";
inline constexpr char kOpenMountFolderCommand[] = "打开挂载文件夹";
inline constexpr char kExportProtectionCommand[] = "导出保护";
inline constexpr char kRefreshCommand[] = "刷新";
inline constexpr char kQuitCommand[] = "退出";
inline constexpr char kChangePasswordCommand[] = "修改密码…";
inline constexpr char kRecoveryCodeCommand[] = "重新生成恢复码…";
inline constexpr char kPanicPasswordCommand[] = "设置恐慌密码…";
inline constexpr char kBindDeviceCommand[] = "绑定到此设备";
inline constexpr char kVaultInfoCommand[] = "保险柜信息…";
inline constexpr char kDestroyKeysCommand[] = "紧急销毁密钥…";
inline constexpr char kShredCommand[] = "粉碎删除容器文件…";
inline constexpr char kImportCommand[] = "导入…";
inline constexpr char kExportCommand[] = "导出…";
inline constexpr char kNewFolderCommand[] = "新建文件夹";
inline constexpr char kRenameCommand[] = "重命名";
inline constexpr char kDeleteCommand[] = "删除";
inline constexpr char kPropertiesCommand[] = "属性";
inline constexpr char kAuditLogCommand[] = "审计日志";
inline constexpr char kSettingsCommand[] = "设置…";
inline constexpr char kHelpCommand[] = "使用帮助";
inline constexpr char kLimitsHelpCommand[] = "使用限制";
inline constexpr char kFuseHelpCommand[] = "挂载与 FUSE";
inline constexpr char kFeedbackCommand[] = "反馈";
inline constexpr char kAboutCommand[] = "关于 Lumetrax";
inline constexpr char kVaultListHeading[] = "保险柜";
inline constexpr char kCreateButton[] = "新建";
inline constexpr char kAddButton[] = "添加";
inline constexpr char kNoSelectionHeading[] = "本地离线加密保险柜";
inline constexpr char kNoSelectionText[] = "在左侧选择一个保险柜以解锁，或新建一个保险柜。所有数据只保存在这台电脑上。";
inline constexpr char kNewVaultButton[] = "新建保险柜";
inline constexpr char kPasswordPlaceholder[] = "输入密码，按 Enter 解锁";
inline constexpr char kRecoveryPlaceholder[] = "输入 24 个词的恢复码，以空格分隔";
inline constexpr char kUseRecoveryCode[] = "使用恢复码";
inline constexpr char kDeviceUnlockButton[] = "用设备密钥解锁";
inline constexpr char kMountFolderLabel[] = "挂载位置";
inline constexpr char kVaultInfoButton[] = "信息";
inline constexpr char kUsageHeading[] = "空间";
inline constexpr char kFilesHeading[] = "文件";
inline constexpr char kGoUpButton[] = "上一级";
inline constexpr char kSettingsTitle[] = "设置";
inline constexpr char kDefaultDriveLabel[] = "新保险柜的挂载位置";
inline constexpr char kClose[] = "关闭";
inline constexpr char kNameColumn[] = "名称";
inline constexpr char kSizeColumn[] = "大小";
inline constexpr char kModifiedColumn[] = "修改时间";

}  // namespace CorbalantApp::texts
