// The texts of the in-vault browser and of the unlock controls, exactly as the user reads them.
#pragma once

namespace lumetrax::texts {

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

// Long copies, and the pickers that start them.
inline constexpr char kImporting[] = "正在导入…";
inline constexpr char kExporting[] = "正在导出…";
inline constexpr char kCopyingForOpening[] = "正在准备打开…";
inline constexpr char kPickImportFiles[] = "选择要导入的文件";
inline constexpr char kPickImportFolder[] = "选择要导入的文件夹";
inline constexpr char kPickExportFolder[] = "选择导出位置";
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
inline constexpr char kDeviceUnlockFailed[] = "设备解锁失败：";
inline constexpr char kMountFailed[] = "挂载失败：";

}  // namespace lumetrax::texts
