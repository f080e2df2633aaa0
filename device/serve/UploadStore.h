#pragma once
// Files the page shares wait in the phone's own tmp/ until the share extension has taken them:
// each in a fresh folder "upload-<UUID>" of its own, under a name that cannot leave it, written
// through a descriptor this store owns. The folder goes with the Upload, whatever happened.
// What the uploads of one store may hold on the disk together is bounded: an upload reserves its
// bytes before it writes them, and gives them back when it goes.
// A folder's removal waits for the disk (where freed blocks are discarded, a few milliseconds), so
// a server that stops with hundreds of uploads gathers their folders and removes them together.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Foundation/Result.h"
#include "Foundation/System.h"

namespace device {

// A name for an uploaded file that is safe as one file name: its last path component, with only
// letters, digits, '.', '-' and '_' (others become '_'), no leading dot, at most 100 bytes keeping
// its extension; "upload" when nothing is left.
std::string sanitizedUploadName(const std::string& name);

// The bytes that the live uploads of a store hold, and how many they may.
struct UploadBudget {
    std::atomic<std::uint64_t> held{0};
    std::uint64_t max = 0;
};

// Once a store gathers, the folders of uploads that go wait here instead of being removed one by one.
struct UploadRemovals {
    std::mutex lock;
    bool gathering = false;
    std::vector<std::string> folders;
};

class Upload {
public:
    Upload(Upload&&) noexcept = default;
    Upload& operator=(Upload&&) noexcept = default;
    ~Upload();

    // Takes `bytes` more of the store's budget, for bytes about to be appended; false, taking
    // nothing, when the live uploads would then hold more than the budget. From any thread.
    [[nodiscard]] bool reserve(std::uint64_t bytes);
    Foundation::Result<void> append(std::string_view bytes);
    // Closes the file, reporting a write error that only close() saw.
    Foundation::Result<void> finish();
    const std::string& path() const { return m_path; }
    std::uint64_t size() const { return m_size; }

private:
    friend class UploadStore;
    Upload(std::shared_ptr<const Foundation::System::Directory> tmp, std::shared_ptr<UploadBudget> budget, std::shared_ptr<UploadRemovals> removals,
           std::string folder, std::string path)
        : m_tmp(std::move(tmp)), m_budget(std::move(budget)), m_removals(std::move(removals)), m_folder(std::move(folder)), m_path(std::move(path)) {}

    std::shared_ptr<const Foundation::System::Directory> m_tmp;
    std::shared_ptr<UploadBudget> m_budget;
    std::shared_ptr<UploadRemovals> m_removals;
    std::uint64_t m_reserved = 0;
    std::string m_folder;  // the entry of tmp/ this upload owns; empty once moved from
    std::string m_path;
    Foundation::System::UniqueFd m_fd;
    std::uint64_t m_size = 0;
};

class UploadStore {
public:
    // The phone's tmp/ folder, made when missing; fails when it is a link or not a folder. Its live
    // uploads may hold `maxBytesHeld` bytes together.
    static Foundation::Result<UploadStore> open(const std::string& tmpPath, std::uint64_t maxBytesHeld = UINT64_MAX);
    // What the live uploads hold (reserved) now, and what they may.
    std::uint64_t bytesHeld() const { return m_budget->held.load(); }
    std::uint64_t maxBytesHeld() const { return m_budget->max; }

    // A new, empty upload named `name` (already a safe file name).
    Foundation::Result<Upload> create(const std::string& name) const;
    // Removes the uploads a killed server left: folders of ours older than `age`, so that another
    // server's upload in flight stays.
    void removeStale(std::chrono::seconds age) const;

    // From now on the folders of uploads that go are kept for removeGathered(), for a stop that
    // ends many uploads at once.
    void gatherRemovals() const;
    // Removes the folders gathered, `threads` at a time (their waits for the disk overlap), and
    // goes back to removing each as its upload goes.
    void removeGathered(unsigned threads = 4) const;

private:
    UploadStore(std::shared_ptr<const Foundation::System::Directory> tmp, std::shared_ptr<UploadBudget> budget, std::shared_ptr<UploadRemovals> removals)
        : m_tmp(std::move(tmp)), m_budget(std::move(budget)), m_removals(std::move(removals)) {}
    std::shared_ptr<const Foundation::System::Directory> m_tmp;
    std::shared_ptr<UploadBudget> m_budget;
    std::shared_ptr<UploadRemovals> m_removals;
};

}  // namespace device
