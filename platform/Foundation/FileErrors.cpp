/*
 * Turns a file problem or an errno into an Error whose text names the file, written in English, or
 * in Chinese when the first preferred language starts with "zh". posixError picks a FileProblem
 * for the errno, describe gives the platform code and both templates for that problem, and
 * fileError fills the template's "%@" with the quoted last path component.
 */
#include "Foundation/FileErrors.h"

#include <cerrno>
#include <filesystem>

#include "Foundation/ProcessInfo.h"
#include "Foundation/Strings.h"

namespace Foundation {

namespace {

struct Description {
    int code;  // the platform's error code
    const char* english;
    const char* chinese;
};

// The other value, and any value outside the listed cases, falls through to the generic save
// message with code 512.
Description describe(FileProblem problem) {
    switch (problem) {
    case FileProblem::noSpace: return {640, "The file %@ couldn\u2019t be saved because there isn\u2019t enough space.", "无法存储文件%@，因为空间不足。"};
    case FileProblem::noPermissionToSave: return {513, "You don\u2019t have permission to save the file %@.", "您没有权限存储文件%@。"};
    case FileProblem::alreadyExists: return {516, "%@ couldn\u2019t be saved because a file with the same name already exists.", "无法存储%@，因为已存在同名文件。"};
    case FileProblem::noSuchFile: return {4, "The file %@ doesn\u2019t exist.", "文件%@不存在。"};
    case FileProblem::pathNotAFolder: return {512, "The file %@ couldn\u2019t be saved because a part of its path is not a folder.", "无法存储文件%@，因为其路径中有一部分不是文件夹。"};
    case FileProblem::noPermissionToRead: return {257, "You don\u2019t have permission to read %@.", "您没有权限读取%@。"};
    case FileProblem::notARegularFile: return {259, "%@ is not a regular file.", "%@不是普通文件。"};
    case FileProblem::changedWhileCopying: return {256, "%@ changed while it was being copied.", "%@在复制过程中被更改了。"};
    case FileProblem::unreadable: return {256, "The file %@ couldn\u2019t be read.", "无法读取文件%@。"};
    case FileProblem::notAFolderOfTheAppGroup: return {512, "%@ is not a folder of the app group.", "%@不是 App Group 中的文件夹。"};
    case FileProblem::other: break;
    }
    return {512, "The file %@ couldn\u2019t be saved.", "无法存储文件%@。"};
}

bool prefersChinese() {
    const auto& languages = ProcessInfo::processInfo().preferredLanguages;
    if (languages.empty()) return false;
    const std::string& first = languages.front();
    // Only the first language counts, and only its first two letters, compared case-insensitively,
    // so "zh-Hant-TW" and "ZH" both choose Chinese. An empty list chooses English.
    return first.size() >= 2 && (first[0] == 'z' || first[0] == 'Z') && (first[1] == 'h' || first[1] == 'H');
}

}  // namespace

Error fileError(FileProblem problem, const std::string& name, int code) {
    const auto description = describe(problem);
    const bool chinese = prefersChinese();
    // Only the last path component is shown, in curly quotes: "/data/notes.txt" becomes
    // “notes.txt”.
    const std::string quoted = "\u201C" + std::filesystem::path(name).filename().string() + "\u201D";
    Error error;
    error.code = description.code;
    // The errno is kept alongside the platform code, and it stays 0 when the caller has none.
    error.posixCode = code;
    error.localizedDescription = formatString(chinese ? description.chinese : description.english, {quoted});
    return error;
}

Error posixError(int err, const std::string& what) {
    switch (err) {
    case ENOSPC:
    case EDQUOT: return fileError(FileProblem::noSpace, what, err);
    case EACCES:
    case EPERM:
    case EROFS: return fileError(FileProblem::noPermissionToSave, what, err);
    case EEXIST: return fileError(FileProblem::alreadyExists, what, err);
    case ENOENT: return fileError(FileProblem::noSuchFile, what, err);
    case ENOTDIR: return fileError(FileProblem::pathNotAFolder, what, err);
    case ELOOP: return fileError(FileProblem::notAFolderOfTheAppGroup, what, err);
    // Any errno not listed gets the generic save message but still keeps its errno in posixCode.
    default: return fileError(FileProblem::other, what, err);
    }
}

}  // namespace Foundation
