#include "UploadStore.h"

#include <cctype>
#include <filesystem>

#include "Foundation/UUID.h"

namespace device {

std::string sanitizedUploadName(const std::string& name) {
    std::string base = name.substr(name.find_last_of("/\\") == std::string::npos ? 0 : name.find_last_of("/\\") + 1);
    for (auto& c : base)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    base.erase(0, base.find_first_not_of('.'));
    if (base.size() > 100) {
        const auto dot = base.rfind('.');
        const std::string extension = dot != std::string::npos && base.size() - dot <= 16 ? base.substr(dot) : "";
        base = base.substr(0, 100 - extension.size()) + extension;
    }
    return base.empty() ? "upload" : base;
}

using Foundation::Result;
namespace System = Foundation::System;

namespace {
constexpr std::string_view kPrefix = "upload-";
}

Upload::~Upload() {
    if (m_folder.empty() || !m_tmp) return;
    m_fd.reset();
    // Best effort: a folder that cannot go now is an hour-old leftover for the next server to clear.
    (void)m_tmp->removeEntry(m_folder);
}

Result<void> Upload::append(std::string_view bytes) {
    TRY(System::writeAll(m_fd.get(), bytes, m_path));
    m_size += bytes.size();
    return {};
}

Result<void> Upload::finish() { return m_fd.close(m_path); }

Result<UploadStore> UploadStore::open(const std::string& tmpPath) {
    const std::filesystem::path path(tmpPath);
    auto parent = TRY(System::Directory::open(path.parent_path().string()));
    auto tmp = TRY(parent.openOrCreateSubdirectory(path.filename().string()));
    return UploadStore(std::make_shared<const System::Directory>(std::move(tmp)));
}

Result<Upload> UploadStore::create(const std::string& name) const {
    const std::string folderName = std::string(kPrefix) + Foundation::UUID().uuidString();
    auto folder = TRY(m_tmp->openOrCreateSubdirectory(folderName));
    Upload upload(m_tmp, folderName, m_tmp->path() + "/" + folderName + "/" + name, {});
    upload.m_fd = TRY(folder.createFile(name, 0600));
    return upload;
}

void UploadStore::removeStale(std::chrono::seconds age) const {
    auto names = m_tmp->entryNames();
    if (!names) return;  // nothing to clear that we can see
    const auto cutoff = std::chrono::system_clock::now() - age;
    for (const auto& name : *names) {
        if (!name.starts_with(kPrefix)) continue;
        const auto status = m_tmp->entryStatus(name);
        if (!status || !S_ISDIR(status->st_mode)) continue;
        if (std::chrono::system_clock::from_time_t(status->st_mtim.tv_sec) >= cutoff) continue;
        (void)m_tmp->removeEntry(name);  // one that cannot go now is tried again by the next server
    }
}

}  // namespace device
