#pragma once
// Files the page shares wait in the phone's own tmp/ until the share extension has taken them:
// each in a fresh folder "upload-<UUID>" of its own, under a name that cannot leave it, written
// through a descriptor this store owns. The folder goes with the Upload, whatever happened.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Foundation/Result.h"
#include "Foundation/System.h"

namespace device {

// A name for an uploaded file that is safe as one file name: its last path component, with only
// letters, digits, '.', '-' and '_' (others become '_'), no leading dot, at most 100 bytes keeping
// its extension; "upload" when nothing is left.
std::string sanitizedUploadName(const std::string& name);

class Upload {
public:
    Upload(Upload&&) noexcept = default;
    Upload& operator=(Upload&&) noexcept = default;
    ~Upload();

    Foundation::Result<void> append(std::string_view bytes);
    // Closes the file, reporting a write error that only close() saw.
    Foundation::Result<void> finish();
    const std::string& path() const { return m_path; }
    std::uint64_t size() const { return m_size; }

private:
    friend class UploadStore;
    Upload(std::shared_ptr<const Foundation::System::Directory> tmp, std::string folder, std::string path, Foundation::System::UniqueFd fd)
        : m_tmp(std::move(tmp)), m_folder(std::move(folder)), m_path(std::move(path)), m_fd(std::move(fd)) {}

    std::shared_ptr<const Foundation::System::Directory> m_tmp;
    std::string m_folder;  // the entry of tmp/ this upload owns; empty once moved from
    std::string m_path;
    Foundation::System::UniqueFd m_fd;
    std::uint64_t m_size = 0;
};

class UploadStore {
public:
    // The phone's tmp/ folder, made when missing; fails when it is a link or not a folder.
    static Foundation::Result<UploadStore> open(const std::string& tmpPath);

    // A new, empty upload named `name` (already a safe file name).
    Foundation::Result<Upload> create(const std::string& name) const;
    // Removes the uploads a killed server left: folders of ours older than `age`, so that another
    // server's upload in flight stays.
    void removeStale(std::chrono::seconds age) const;

private:
    explicit UploadStore(std::shared_ptr<const Foundation::System::Directory> tmp) : m_tmp(std::move(tmp)) {}
    std::shared_ptr<const Foundation::System::Directory> m_tmp;
};

}  // namespace device
