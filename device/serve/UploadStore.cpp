#include "UploadStore.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <new>
#include <system_error>
#include <thread>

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
    if (m_budget) m_budget->held -= m_reserved;
    if (m_folder.empty() || !m_tmp) return;
    m_fd.reset();
    if (m_removals) {
        std::lock_guard<std::mutex> held(m_removals->lock);
        try {
            if (m_removals->gathering) {
                m_removals->folders.push_back(m_folder);
                return;
            }
        } catch (const std::bad_alloc&) {
            // No room to gather it: removed now, like any other.
        }
    }
    // Best effort: a folder that cannot go now is an hour-old leftover for the next server to clear.
    (void)m_tmp->removeEntry(m_folder);
}

bool Upload::reserve(std::uint64_t bytes) {
    std::uint64_t held = m_budget->held.load();
    do {
        if (bytes > m_budget->max || held > m_budget->max - bytes) return false;
    } while (!m_budget->held.compare_exchange_weak(held, held + bytes));
    m_reserved += bytes;
    return true;
}

Result<void> Upload::append(std::string_view bytes) {
    TRY(System::writeAll(m_fd.get(), bytes, m_path));
    m_size += bytes.size();
    return {};
}

Result<void> Upload::finish() { return m_fd.close(m_path); }

Result<UploadStore> UploadStore::open(const std::string& tmpPath, std::uint64_t maxBytesHeld) {
    const std::filesystem::path path(tmpPath);
    auto parent = TRY(System::Directory::open(path.parent_path().string()));
    auto tmp = TRY(parent.openOrCreateSubdirectory(path.filename().string()));
    auto budget = std::make_shared<UploadBudget>();
    budget->max = maxBytesHeld;
    return UploadStore(std::make_shared<const System::Directory>(std::move(tmp)), std::move(budget), std::make_shared<UploadRemovals>());
}

Result<Upload> UploadStore::create(const std::string& name) const {
    const std::string folderName = std::string(kPrefix) + Foundation::UUID().uuidString();
    auto folder = TRY(m_tmp->openOrCreateSubdirectory(folderName));
    Upload upload(m_tmp, m_budget, m_removals, folderName, m_tmp->path() + "/" + folderName + "/" + name);
    upload.m_fd = TRY(folder.createFile(name, 0600));
    return upload;
}

void UploadStore::gatherRemovals() const {
    std::lock_guard<std::mutex> held(m_removals->lock);
    m_removals->gathering = true;
}

void UploadStore::removeGathered(unsigned threads) const {
    threads = std::max(1u, threads);
    std::vector<std::string> folders;
    {
        std::lock_guard<std::mutex> held(m_removals->lock);
        m_removals->gathering = false;
        folders.swap(m_removals->folders);
    }
    // Best effort, as for one upload: a folder that cannot go now is cleared by the next server.
    const auto removeEvery = [&](size_t first, size_t step) {
        for (size_t i = first; i < folders.size(); i += step) (void)m_tmp->removeEntry(folders[i]);
    };
    std::vector<std::thread> helpers;
    size_t started = 0;
    try {
        for (; started + 1 < threads && started + 1 < folders.size(); ++started) helpers.emplace_back(removeEvery, started + 1, threads);
    } catch (const std::system_error&) {
        // No more threads to be had: this one takes the shares of those that did not start.
        for (size_t share = started + 1; share < threads; ++share) removeEvery(share, threads);
    }
    removeEvery(0, threads);
    for (auto& helper : helpers) helper.join();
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
