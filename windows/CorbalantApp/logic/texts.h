// The application's own texts, in one place. Where the design names a Windows facility, the
// window's texts name what stands in for it here: FUSE in place of WinFsp, the vault's mount folder
// in place of a drive, the desktop's default applications in place of the registry.
#pragma once

#include <cstddef>

namespace CorbalantApp::texts {

// Failures of the device unlock.
inline constexpr char kTpmNotAvailable[] = "TPM not available";
inline constexpr char kDeviceNotBound[] = "this device is not bound";

// Audit details.
inline constexpr char kAppStartedDetail[] = "Lumetrax Windows";
inline constexpr char kLockedReasonPrefix[] = "locked reason=";
// Written when opening cut a damaged tail off the log, followed by the name of the file keeping it.
inline constexpr char kLogCutDetailPrefix[] = "log cut kept=";
// Written when the saved chain head was not in the log, followed by the name of the file keeping
// that head ("audit.head" itself when it could not be moved).
inline constexpr char kHeadMismatchDetailPrefix[] = "audit.head mismatch kept=";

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

// Why one of the program's own files or folders cannot be used, where the system gives no error.
inline constexpr char kIsAFolder[] = "是一个文件夹";
inline constexpr char kIsAFile[] = "是一个文件，不是文件夹";
inline constexpr char kIsALink[] = "是符号链接";
inline constexpr char kNotARegularFile[] = "不是普通文件";
inline constexpr char kFileTooLarge[] = "文件过大";

// The program's own files: what the start found, and saves that failed. A file's name, the reason
// and a path go between the parts.
inline constexpr char kUnparsable[] = "内容已损坏或格式不对";
inline constexpr char kCannotRead[] = " 无法读取（";
inline constexpr char kSetAsideAs[] = "），原文件已另存为 ";
inline constexpr char kSetAsideEnd[] = "。";
inline constexpr char kNotSetAside[] = "），也未能把它移开（";
inline constexpr char kNotSetAsideEnd[] = "），本次运行不会写入它。";
inline constexpr char kSettingsDefaulted[] = "设置暂用默认值。";
inline constexpr char kVaultsEmptied[] = "保险柜列表暂为空。";
inline constexpr char kDataFolderPrefix[] = "数据文件夹 ";
inline constexpr char kDataFolderSuffix[] = "）：保险柜列表和设置未能载入，本次运行不在其中保存任何文件（设置、保险柜列表和审计日志）。";
inline constexpr char kNotAFolder[] = "不是文件夹";
inline constexpr char kNoDataFolder[] = "没有数据文件夹：HOME 与 XDG_DATA_HOME 都未设置";
inline constexpr char kHeldUnreadFile[] = "原文件未能移开或另存，为免覆盖而不写入";
inline constexpr char kSettingsSaveFailedPrefix[] = "设置未能保存到 settings.json（";
inline constexpr char kSettingsSaveFailedSuffix[] = "）：本次运行仍按新设置生效，重启后会恢复原来的设置。";
inline constexpr char kVaultsSaveFailedPrefix[] = "保险柜列表未能保存到 vaults.json（";
inline constexpr char kVaultsSaveFailedSuffix[] = "）：本次运行仍显示新的列表，重启后这些更改会丢失。";

// What a list or settings file holds that cannot be used. The start says: the file's name,
// kUnusableContent, the clauses joined by kClauseSeparator (at most kMostClausesSaid, then
// kMoreClausesPrefix, the count of all and kMoreClausesSuffix), then kOriginalKeptAs and where, or
// kOriginalNotKept, why, and kNotSetAsideEnd.
inline constexpr char kUnusableContent[] = " 中有无法使用的内容：";
// The most bytes of a value or name from a file that a notice quotes; a longer one is cut, with "…".
inline constexpr size_t kLongestQuote = 40;
inline constexpr char kClauseSeparator[] = "；";
inline constexpr size_t kMostClausesSaid = 5;
inline constexpr char kMoreClausesPrefix[] = "……共 ";
inline constexpr char kMoreClausesSuffix[] = " 处";
inline constexpr char kOriginalKeptAs[] = "。原文件已另存为 ";
inline constexpr char kOriginalNotKept[] = "。原文件未能另存（";
// A clause about an element of the list: kListItemPrefix, its number from 1, kListItemSuffix, then
// the value in brackets and kNotAnEntry; or its name or path in 「」 when it has one, then
// kNoUsableId, or kValuesIgnoredPrefix, the keys and kValuesIgnoredSuffix, or a drive clause.
inline constexpr char kListItemPrefix[] = "第 ";
inline constexpr char kListItemSuffix[] = " 项";
inline constexpr char kNotAnEntry[] = "不是保险柜条目，已略去";
inline constexpr char kNoUsableId[] = "没有可用的编号（id），已略去";
inline constexpr char kValuesIgnoredPrefix[] = "的 ";
inline constexpr char kValuesIgnoredSuffix[] = " 不能使用，已忽略";
// A mount point that is no letter the mount-folder lists offer: kDriveNotOfferedPrefix, the value,
// kDriveNotOfferedMiddle, the letter used instead. The settings' clause begins with
// kDefaultDriveOwner.
inline constexpr char kDriveNotOfferedPrefix[] = "的挂载位置「";
inline constexpr char kDriveNotOfferedMiddle[] = "」不是 D: 至 Z: 中的盘符，已改用 ";
inline constexpr char kDefaultDriveOwner[] = "新保险柜";
inline constexpr char kDriveNotOffered[] = "挂载位置只能是 D: 至 Z: 中的盘符：";

// What is wrong with a listed container's path, and how the start says it of an entry of the list:
// kListedEntryPrefix, the entry's name, kListedEntryMiddle, then the problem and kListedPathSuffix,
// or kListedIdRepeated.
inline constexpr char kContainerPathEmpty[] = "容器路径为空";
inline constexpr char kContainerPathNotFullPrefix[] = "容器路径不是完整路径（";
inline constexpr char kContainerPathNotFullSuffix[] = "）";
inline constexpr char kContainerPathInvalid[] = "容器路径无效";
inline constexpr char kContainerPathTooLong[] = "容器路径过长";
inline constexpr char kListedEntryPrefix[] = "vaults.json 中「";
inline constexpr char kListedEntryMiddle[] = "」的";
inline constexpr char kListedPathSuffix[] = "，无法解锁。请从列表中移除后重新添加。";
inline constexpr char kListedIdRepeated[] = "编号与前面的条目相同，已换用新编号。";
// After kListedEntryMiddle: a full path that names nothing (a file since removed, a drive not
// attached), then the path and kListedContainerMissingEnd.
inline constexpr char kListedContainerMissing[] = "容器文件不存在：";
inline constexpr char kListedContainerMissingEnd[] = "。";

// Why a folder that holds secrets is refused, and what refusing the data folder means.
inline constexpr char kFolderOfAnotherUser[] = "属于其他用户";
inline constexpr char kFolderUnknown[] = "无法确定位置";
inline constexpr char kDataFolderRefusedPrefix[] = "数据文件夹 ";
inline constexpr char kDataFolderRefusedMiddle[] = " 不可用（";
inline constexpr char kDataFolderRefusedSuffix[] = "）：本次运行不保存设置、保险柜列表和审计日志。";
// Why a save had nowhere to go: kDataFolderPrefix, the folder, one of these, the reason.
inline constexpr char kDataFolderUnusable[] = " 不可用：";
inline constexpr char kDataFolderUnreadable[] = " 无法读取，为免覆盖其中的文件而不写入：";
inline constexpr char kCopiesFolderRefused[] = "无法打开文件：临时副本文件夹不可用：";

// The core's and the host's failures as the status line says them (ReadableReason). The system's
// or fusermount3's own words follow in brackets where they tell the cause.
inline constexpr char kReasonNotAContainer[] = "不是 Lumetrax 容器文件，或文件头已损坏";
inline constexpr char kReasonHeadersDamaged[] = "容器的两份文件头都已损坏";
inline constexpr char kReasonContainerTruncated[] = "容器文件不完整（被截断）";
inline constexpr char kReasonKeysDestroyed[] = "容器的密钥已被销毁，数据无法再解密";
inline constexpr char kReasonNoTpm[] = "这台电脑没有可用的 TPM";
inline constexpr char kReasonNotBound[] = "这个保险柜未绑定到此设备";
inline constexpr char kReasonPanicSameAsPassword[] = "恐慌密码不能与密码相同";
inline constexpr char kReasonPasswordSameAsPanic[] = "新密码不能与恐慌密码相同";
inline constexpr char kReasonMountFolderInUse[] = "挂载文件夹已在使用中，或其中有文件";
inline constexpr char kReasonNoFuseLibrary[] = "未找到 FUSE 库（libfuse3）";
inline constexpr char kReasonFuseRefused[] = "FUSE 未能启动";
inline constexpr char kReasonCopyStopped[] = "已取消";
inline constexpr char kReasonMountRefusedPrefix[] = "FUSE 未能挂载（";
inline constexpr char kReasonMountRefusedSuffix[] = "）";
inline constexpr char kReasonBusyPrefix[] = "另一个程序正在写入这个文件：";
inline constexpr char kReasonFormatVersionPrefix[] = "不支持的容器格式版本 ";
inline constexpr char kReasonOpenFailed[] = "无法打开文件";
inline constexpr char kReasonReadFailed[] = "无法读取文件";
inline constexpr char kReasonWriteFailed[] = "无法写入文件";
inline constexpr char kReasonFlushFailed[] = "无法把数据写到磁盘";
inline constexpr char kReasonResizeFailed[] = "无法改变文件大小";
inline constexpr char kReasonSizeFailed[] = "无法读取文件大小";
inline constexpr char kReasonLockFailed[] = "无法锁定文件";
inline constexpr char kReasonRenameFailed[] = "无法重命名文件";
inline constexpr char kReasonDeleteFailed[] = "无法删除文件";
inline constexpr char kReasonPhraseWordCountPrefix[] = "恢复码须为 24 个词，输入了 ";
inline constexpr char kReasonPhraseWordCountSuffix[] = " 个";
// The position of a word, then the word as typed.
inline constexpr char kReasonUnknownWordPrefix[] = "恢复码第 ";
inline constexpr char kReasonUnknownWordMiddle[] = " 个词不在词表中：";
inline constexpr char kReasonPhraseChecksum[] = "恢复码校验不符：有词输错了";
inline constexpr char kReasonExportProtectionPrefix[] = "导出保护不允许读取 ";
// The vault's file system refusing a command of the file list.
inline constexpr char kReasonNameTaken[] = "这里已有同名的文件或文件夹";
inline constexpr char kReasonNameTakenByFolder[] = "这里已有同名的文件夹";
inline constexpr char kReasonNameTakenByFile[] = "这里已有同名的文件";
inline constexpr char kReasonNameTakenByFullFolder[] = "这里已有同名的文件夹，且其中有文件";
inline constexpr char kReasonFolderNotEmpty[] = "文件夹不是空的";
inline constexpr char kReasonNoSuchEntry[] = "找不到这个文件或文件夹（可能已被移走或删除）";
inline constexpr char kReasonInvalidName[] = "名称无效";
inline constexpr char kReasonDenied[] = "保险柜空间不足、文件夹已满，或文件为只读";
inline constexpr char kReasonVaultFull[] = "保险柜空间不足";
inline constexpr char kReasonFileOver4GiB[] = "单个文件不能超过 4 GiB";
inline constexpr char kReasonEntryReadOnly[] = "文件为只读";
inline constexpr char kReasonEntryIsAFolder[] = "这是一个文件夹";
inline constexpr char kReasonEntryInUse[] = "文件正被其他程序使用";
inline constexpr char kReasonFolderIntoItself[] = "不能把文件夹移到它自己里面";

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

// Settings, about and help
inline constexpr char kIdleMinutesLabel[] = "无操作自动锁定";
inline constexpr char kIdleNever[] = "从不";
inline constexpr char kMinutesSuffix[] = " 分钟";
inline constexpr char kHoursSuffix[] = " 小时";
inline constexpr char kLockOnSleepToggle[] = "电脑睡眠时锁定全部保险柜";
inline constexpr char kLockOnSessionLockToggle[] = "锁屏或会话断开时锁定全部保险柜";
inline constexpr char kCaptureGuardToggle[] = "对截图与录屏隐藏窗口";
inline constexpr char kExportProtectionDefaultToggle[] = "新添加的保险柜默认开启导出保护";
inline constexpr char kPanicNoConfirmToggle[] = "紧急销毁密钥前不再确认";
inline constexpr char kAboutTitle[] = "关于 Lumetrax";
inline constexpr char kAboutPurpose[] = "本地离线加密保险柜。所有数据只保存在这台电脑上。";
inline constexpr char kAboutCaptureHidden[] = "窗口内容对截图、录屏与 PrintScreen 隐藏。";
inline constexpr char kAboutCaptureNotHidden[] = "当前桌面无法对截图、录屏与 PrintScreen 隐藏窗口内容。";
inline constexpr char kAboutMountNeedsFuse[] = "挂载为文件夹依赖 FUSE（需单独安装 fuse3 软件包）。";
inline constexpr char kWebSite[] = "https://lumetrax.app";
inline constexpr char kHelpPath[] = "/help";
inline constexpr char kLimitsHelpPath[] = "/help/limits";
inline constexpr char kFuseHelpPath[] = "/help/fuse";
inline constexpr char kFeedbackPath[] = "/feedback";

// Audit viewer
inline constexpr char kAuditTitle[] = "审计日志";
inline constexpr char kAuditDialogChainOk[] = "链完整";
inline constexpr char kAuditDialogChainBroken[] = "链校验失败：日志可能被篡改或截断";
inline constexpr char kAuditDialogChainCut[] = "日志曾被截断";
inline constexpr char kAuditDialogChainMismatched[] = "日志曾与链头 audit.head 对不上";

// The audit log's state beyond its chain: why a run keeps no log, and the tails opening cut off.
inline constexpr char kAuditOffLogNotOpened[] = "审计日志 audit.log 无法打开";
inline constexpr char kAuditOffKeyUnreadable[] = "审计密钥 audit.key 无法读取（文件已原样保留）";
inline constexpr char kAuditOffKeyNotProtected[] = "新的审计密钥无法加密保存（本用户的保护密钥不可用）";
inline constexpr char kAuditOffKeyNotWritten[] = "新的审计密钥无法写入 audit.key";
inline constexpr char kAuditOffHistoryNotKept[] = "旧的审计日志无法移到一旁";
inline constexpr char kAuditOffNoRandom[] = "无法生成审计密钥";
inline constexpr char kAuditOffThisRun[] = "本次运行不记录审计事件";
inline constexpr char kAuditChainCut[] = "审计日志曾被截断";
inline constexpr char kAuditCutNow[] = "审计日志已损坏：损坏处之后的内容已截下，原样保存在 ";
inline constexpr char kAuditCutKeptIn[] = "截下的内容保存在 ";
inline constexpr char kAuditCutSeparator[] = "、";
// A saved head the log did not hold, kept beside it: the settings' line (kAuditChainMismatched) and
// both lines' list of the files; at start, where this run kept it or why it stays in place.
inline constexpr char kAuditChainMismatched[] = "审计日志曾与链头 audit.head 对不上";
inline constexpr char kAuditMismatchKeptIn[] = "原来的链头保存在 ";
inline constexpr char kAuditHeadKeptNow[] = "原来的链头已另存为 ";
inline constexpr char kAuditHeadKeptNowEnd[] = "。";
inline constexpr char kAuditHeadNotKeptPrefix[] = "原来的链头未能移开（";
inline constexpr char kAuditHeadNotKeptSuffix[] = "），仍留在 audit.head，退出时不会覆盖它。";
// Why the stored audit key gave way to a new one while a log remained, then kAuditKeptForEarlierKey
// and the names the old files were kept under.
inline constexpr char kAuditKeyUnusable[] = "审计密钥 audit.key 无法解开（可能来自其他用户或其他电脑）";
inline constexpr char kAuditKeyMissing[] = "审计密钥 audit.key 已不存在";
inline constexpr char kAuditKeyEmpty[] = "审计密钥 audit.key 是空文件";
inline constexpr char kAuditKeptForEarlierKey[] = "，已换用新密钥，审计日志从头记录；原有文件已另存为 ";
inline constexpr char kAuditLogEmptied[] = "审计日志 audit.log 是空的，但 audit.head 表明它曾有记录：之前的审计记录可能已被删除。";
inline constexpr char kAuditLogGone[] = "审计日志 audit.log 已不存在，但 audit.head 表明它曾有记录：之前的审计记录可能已被删除。";
inline constexpr char kAuditHeadUnreadablePrefix[] = "审计链头 audit.head 无法读取（";
inline constexpr char kAuditHeadUnreadableSuffix[] = "），本次未能核对审计日志链。";
inline constexpr char kAuditHeadDamagedPrefix[] = "审计链头 audit.head 已损坏（";
inline constexpr char kAuditHeadDamagedSuffix[] = " 字节，应为 32 字节），本次未能核对审计日志链。";
inline constexpr char kAuditHeadMismatch[] =
    "审计链头 audit.head 与审计日志对不上：日志可能被篡改或截断，也可能是 audit.head 已损坏。";
inline constexpr char kAuditTimeColumn[] = "时间";
inline constexpr char kAuditEventColumn[] = "事件";
inline constexpr char kAuditContainerColumn[] = "容器";
inline constexpr char kAuditDetailColumn[] = "详情";
inline constexpr char kAuditFailedPrefix[] = "失败：";
inline constexpr char kAuditFailedDetailSeparator[] = "；";

// Creating and adding vaults
inline constexpr char kCreateDialogTitle[] = "新建保险柜";
inline constexpr char kCreateButtonCaption[] = "创建";
inline constexpr char kVaultNameLabel[] = "名称";
inline constexpr char kVaultPathLabel[] = "保存位置";
inline constexpr char kPickLocationButton[] = "选择…";
inline constexpr char kCapacityLabel[] = "容量";
inline constexpr char kCapacityHint[] = "按需占用磁盘：容器文件随写入的数据增长。";
inline constexpr char kCreatePasswordLabel[] = "密码";
inline constexpr char kConfirmPasswordLabel[] = "确认密码";
inline constexpr char kKdfLabel[] = "密钥派生强度";
inline constexpr char kKdfStandard[] = "标准（更安全，解锁稍慢）";
inline constexpr char kKdfLight[] = "较轻（解锁更快）";
inline constexpr char kDisguiseCheck[] = "伪装容器（文件中没有任何可识别的标记）";
inline constexpr char kDisguiseProfiles[3][64] = {"档位 1：解锁较快", "档位 2：标准", "档位 3：最强，解锁最慢"};
inline constexpr char kCreatingVault[] = "正在创建保险柜…";
inline constexpr char kStrengthPrefix[] = "强度：";
inline constexpr char kStrengthWords[5][16] = {"很弱", "弱", "一般", "强", "很强"};
inline constexpr char kNameMissing[] = "请填写名称";
inline constexpr char kPathMissing[] = "请选择保存位置";
inline constexpr char kCapacityTooSmall[] = "容量至少 0.1 GiB";
inline constexpr char kCapacityTooLargePrefix[] = "容量最多 ";
inline constexpr char kCapacityTooLargeSuffix[] = " GiB";
inline constexpr char kNoSpacePrefix[] = "所选位置的可用空间不足：只剩 ";
inline constexpr char kNoSpaceSuffix[] = " GiB";
inline constexpr char kPasswordMissing[] = "请设置密码";
inline constexpr char kPasswordsDiffer[] = "两次输入的密码不一致";
inline constexpr char kCreated[] = "已创建保险柜（按需占用磁盘）。请尽快生成恢复码并离线保存。";
// After kCreated, when the new vault did not mount by itself: then as after an unlock.
inline constexpr char kCreatedNotMountedPrefix[] = "未自动挂载：";
inline constexpr char kDefaultVaultFileName[] = "我的保险柜";
inline constexpr char kVaultFileFilter[] = "Lumetrax 容器 (*.vault)";
inline constexpr char kAddVaultFileFilter[] = "Lumetrax 容器 (*.vault);;所有文件 (*)";
inline constexpr char kPathNotUtf8[] = "无法添加：文件路径不是有效的 UTF-8 文本，请先给文件改名：";
inline constexpr char kTargetExists[] = "保存位置已有同名文件。要替换它，请点“选择…”选中它并确认替换；否则请换一个名称。";
inline constexpr char kPathNotFull[] = "保存位置须为以 / 开头的完整路径，包括文件名";
inline constexpr char kTargetIsOpen[] = "这个文件是一个已解锁保险柜的容器，不能用作新容器。请先锁定它，或选择其他文件。";

// Vault information and key actions
inline constexpr char kVaultInfoTitle[] = "保险柜信息";
inline constexpr char kInfoFile[] = "文件：";
inline constexpr char kInfoBlockSize[] = "\n块大小：";
inline constexpr char kInfoCapacity[] = " KiB    容量：";
inline constexpr char kInfoRecovery[] = "\n恢复码：";
inline constexpr char kInfoRecoveryMade[] = "已生成";
inline constexpr char kInfoRecoveryNone[] = "未生成";
inline constexpr char kInfoPanic[] = "    恐慌密码：";
inline constexpr char kInfoPanicSet[] = "已设置";
inline constexpr char kInfoPanicNone[] = "未设置";
inline constexpr char kInfoDevice[] = "    设备绑定：";
inline constexpr char kInfoDeviceBound[] = "已绑定";
inline constexpr char kInfoDeviceNone[] = "未绑定";
inline constexpr char kActionPassword[] = "password";
inline constexpr char kActionRecovery[] = "recovery";
inline constexpr char kActionPanic[] = "panic";
inline constexpr char kActionBind[] = "bind";
inline constexpr char kActionDestroy[] = "destroy";
inline constexpr char kActionShred[] = "shred";
inline constexpr char kChangePasswordTitle[] = "修改密码";
inline constexpr char kOldPasswordLabel[] = "当前密码";
inline constexpr char kNewPasswordLabel[] = "新密码";
inline constexpr char kConfirmNewPasswordLabel[] = "确认新密码";
inline constexpr char kNewPasswordMissing[] = "请输入新密码";
inline constexpr char kNewPasswordsDiffer[] = "两次输入的新密码不一致";
inline constexpr char kWrongCurrentPassword[] = "当前密码错误";
inline constexpr char kPasswordChanged[] = "密码已修改";
inline constexpr char kPanicPasswordTitle[] = "设置恐慌密码";
inline constexpr char kPanicPasswordHint[] = "在解锁时输入恐慌密码会立即销毁此保险柜的密钥，所有数据将永久无法解密。";
inline constexpr char kPanicPasswordLabel[] = "恐慌密码";
inline constexpr char kPanicConfirmLabel[] = "确认恐慌密码";
inline constexpr char kPanicPasswordMissing[] = "请输入恐慌密码";
inline constexpr char kPanicPasswordsDiffer[] = "两次输入不一致";
inline constexpr char kPanicPasswordSet[] = "恐慌密码已设置";
inline constexpr char kRegenerateTitle[] = "重新生成恢复码？";
inline constexpr char kRegenerateText[] = "旧的恢复码将立即失效。";
inline constexpr char kRecoveryPhraseTitle[] = "恢复码：请抄写并离线保存，关闭后不再显示";
inline constexpr char kRecoveryPhraseCopyHint[] = "整行可选中复制：";
inline constexpr char kBound[] = "已绑定到此设备的 TPM，下次可用设备密钥解锁";
inline constexpr char kBindFailedPrefix[] = "绑定失败：";
inline constexpr char kDeviceKeyHasNoFolder[] = "数据文件夹不可用，设备密钥无处保存";
inline constexpr char kDeviceKeyNotWritten[] = "cannot write the device key file ";
inline constexpr char kDeviceKeyNotRead[] = "cannot read the device key file ";
inline constexpr char kDestroyTitle[] = "紧急销毁密钥？";
inline constexpr char kDestroyText[] = "容器内所有数据将永久无法解密，此操作不可逆。可在设置中关闭此确认。";
inline constexpr char kKeysDestroyed[] = "密钥已销毁";
inline constexpr char kShredTitle[] = "粉碎删除容器文件？";
inline constexpr char kShredText[] = "文件将被覆写后删除，不可恢复。固态硬盘不保证物理不可恢复。";
inline constexpr char kShredding[] = "正在粉碎删除容器文件…";
inline constexpr char kShredded[] = "已粉碎删除";

// The in-vault browser and the unlock controls.

// Browser rows.
inline constexpr char kSizeMiB[] = " MiB";
inline constexpr char kSizeKiB[] = " KiB";
inline constexpr char kSizeBytes[] = " B";
inline constexpr char kRowTimeFormat[] = "%Y-%m-%d %H:%M";

// Browser messages: a prefix, then (for the named ones) the entry and "：", then the core's message.
inline constexpr char kListFailed[] = "无法读取目录：";
inline constexpr char kReadFailed[] = "无法读取文件：";
inline constexpr char kImportFailed[] = "导入失败：";
inline constexpr char kExportFailed[] = "导出失败：";
inline constexpr char kCreateFailed[] = "创建失败：";
inline constexpr char kRenameFailed[] = "重命名失败：";
inline constexpr char kDeleteFailed[] = "删除失败：";
inline constexpr char kNameSeparator[] = "：";
inline constexpr char kNoPreview[] =
    "此类型不支持应用内预览。可导出到本地后用其他程序打开，或挂载为磁盘后直接使用。";

inline constexpr char kImageUndecodable[] = "无法预览图片：文件已损坏，或内容不是图片";
inline constexpr char kOpenCopyFailed[] = "无法打开文件：无法创建临时副本";
inline constexpr char kOpenWithProgramFailed[] = "没有程序能打开此文件，临时副本已删除：";
inline constexpr char kOpenerExitStatus[] = "打开程序的退出状态为 ";
// What no program opened: the mount folder, or a web page (its address, kNameSeparator, why).
inline constexpr char kOpenMountFolderFailed[] = "无法打开挂载文件夹：";
inline constexpr char kOpenPageFailedPrefix[] = "无法打开网页 ";

// Long copies, and the pickers that start them.
inline constexpr char kImporting[] = "正在导入…";
inline constexpr char kExporting[] = "正在导出…";
inline constexpr char kCopyingForOpening[] = "正在准备打开…";
inline constexpr char kPickImportFiles[] = "选择要导入的文件";
inline constexpr char kPickImportFolder[] = "选择要导入的文件夹";
inline constexpr char kPickExportFolder[] = "选择导出位置";
// The pickers' type column for a folder, where Qt's translations have none.
inline constexpr char kFolderType[] = "文件夹";
inline constexpr char kImportFolderCommand[] = "导入文件夹…";
inline constexpr char kProgressOf[] = " / ";

// Summaries in the status line.
inline constexpr char kImportedPrefix[] = "已导入 ";
inline constexpr char kImportedSuffix[] = " 个文件";
inline constexpr char kExportedPrefix[] = "已导出 ";
inline constexpr char kExportedMiddle[] = " 项到 ";

// Prompts and the delete question.
inline constexpr char kNewFolderTitle[] = "新建文件夹";
inline constexpr char kNewFolderName[] = "新建文件夹";
inline constexpr char kRenameTitle[] = "重命名";
inline constexpr char kDeleteTitle[] = "删除";
inline constexpr char kDeleteOnePrefix[] = "删除“";
inline constexpr char kDeleteOneSuffix[] = "”？文件夹会连同内容一起删除，不可恢复。";
inline constexpr char kDeleteManyPrefix[] = "删除选中的 ";
inline constexpr char kDeleteManySuffix[] = " 项？不可恢复。";

// Properties of an entry.
inline constexpr char kPropertiesTitlePrefix[] = "简介：";
inline constexpr char kPropertiesPath[] = "路径：";
inline constexpr char kPropertiesType[] = "类型：";
inline constexpr char kPropertiesFolder[] = "文件夹";
inline constexpr char kPropertiesFile[] = "文件";
inline constexpr char kPropertiesSize[] = "大小：";
inline constexpr char kPropertiesBytes[] = " 字节";
inline constexpr char kPropertiesModified[] = "修改时间：";
inline constexpr char kPropertiesCreated[] = "创建时间：";
inline constexpr char kPropertiesReadOnly[] = "只读：";
inline constexpr char kPropertiesYes[] = "是";
inline constexpr char kPropertiesNo[] = "否";
inline constexpr char kPropertiesTimeFormat[] = "%Y-%m-%d %H:%M:%S";

// Unlock controls and the status line.
inline constexpr char kUsePassword[] = "改用密码";
inline constexpr char kEnterPassword[] = "请输入密码";
inline constexpr char kEnterRecoveryPhrase[] = "请输入恢复码";
inline constexpr char kWrongPassword[] = "密码错误";
inline constexpr char kLockedOutRetryLater[] = "已锁定，请稍后重试";
inline constexpr char kUnlockFailed[] = "解锁失败：";
inline constexpr char kContainerMissing[] = "找不到容器文件 ";
inline constexpr char kDeviceUnlockFailed[] = "设备解锁失败：";
inline constexpr char kMountFailed[] = "挂载失败：";
// An unlock whose automatic mount did not happen: why, and for a mount folder another open vault
// holds, which one to choose instead.
inline constexpr char kAutoMountFailedPrefix[] = "已解锁，未自动挂载：";
inline constexpr char kMountFolderTakenPrefix[] = "挂载位置 ";
inline constexpr char kMountFolderTakenBy[] = " 已被「";
inline constexpr char kMountFolderTakenChoose[] = "」使用。请在“";
inline constexpr char kMountFolderTakenChooseMiddle[] = "”中选择 ";
inline constexpr char kMountFolderTakenThenMount[] = "，再点“";
inline constexpr char kMountFolderTakenEnd[] = "”。";
inline constexpr char kMountFolderTakenNoneFree[] = "」使用。请先卸载它，再挂载这个保险柜。";
// What stands in the way of a mount folder: kMountFolderPrefix and the folder, or kMountFoldersPrefix
// and the folder that holds the mount folders, a space, then what is wrong and what to do.
inline constexpr char kMountFolderPrefix[] = "挂载文件夹 ";
inline constexpr char kMountFoldersPrefix[] = "存放挂载文件夹的 ";
inline constexpr char kMountFolderIsAFile[] = "是一个文件，不是文件夹。请移走它，或在“挂载位置”中另选一个。";
inline constexpr char kMountFolderIsALink[] = "是符号链接，不是文件夹。请移走它，或在“挂载位置”中另选一个。";
inline constexpr char kMountFolderNotAFolder[] = "不是文件夹。请移走它，或在“挂载位置”中另选一个。";
inline constexpr char kMountFolderOfAnotherUser[] = "属于其他用户。请让该用户移走它，或在“挂载位置”中另选一个。";
inline constexpr char kMountFolderNotEmpty[] = "中有文件，而挂载文件夹须为空。请移走其中的文件，或在“挂载位置”中另选一个。";
inline constexpr char kMountFolderMountedOver[] = "上已挂载了别的文件系统。请先卸载它，或在“挂载位置”中另选一个。";
inline constexpr char kMountFolderUnreachablePrefix[] = "无法访问（";
inline constexpr char kMountFolderUnreachableSuffix[] = "）。请在“挂载位置”中另选一个。";

}  // namespace CorbalantApp::texts
