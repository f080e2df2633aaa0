#include "ExtensionKit/NSExtensionContext.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "Foundation/FileErrors.h"
#include "Foundation/FileManager.h"
#include "Foundation/System.h"
#include "Foundation/UUID.h"
#include "UniformTypeIdentifiers/UTType.h"
#include "dispatch/DispatchQueue.h"

namespace ExtensionKit {

namespace fs = std::filesystem;
using UniformTypeIdentifiers::UTType;

NSItemProvider::NSItemProvider(Foundation::URL fileURL, std::vector<std::string> typeIdentifiers)
    : m_fileURL(std::move(fileURL)), m_types(std::move(typeIdentifiers)), m_temporaryDirectory(Foundation::NSTemporaryDirectory()) {}

bool NSItemProvider::hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const {
    auto wanted = UTType::typeWithIdentifier(typeIdentifier);
    for (const auto& registered : m_types) {
        if (registered == typeIdentifier) return true;
        auto type = UTType::typeWithIdentifier(registered);
        if (type && wanted && type->conformsTo(*wanted)) return true;
    }
    return false;
}

std::optional<std::string> NSItemProvider::loadedTypeIdentifier() const {
    std::lock_guard lock(m_mutex);
    return m_loadedType;
}

namespace {

// A copy that shares the data with the original where the file system can: a hard link, else a
// clone, else a real copy. Only of a file this process may read: a link would hand over what the
// sharing app could not give.
Foundation::Result<void> temporaryCopy(const Foundation::URL& source, const Foundation::URL& target) {
    // Opened once, following a symbolic link to the file it names (a relative link too), and
    // without blocking, so that a FIFO is handed over to be judged by the extension, not waited on.
    // What is opened is what is handed over: linked or copied through the descriptor.
    auto in = TRY(Foundation::System::open(source.path(), O_RDONLY | O_NONBLOCK));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return Foundation::posixError(errno, source.path());
    if (Foundation::System::hardLinkOpenFile(in.get(), target.path())) return {};
    // Only a regular file is copied; anything else the extension would refuse is not read here.
    if (!S_ISREG(info.st_mode)) return Foundation::fileError(Foundation::FileProblem::notARegularFile, source.path());
    // A real copy is this process's own: it must read it whatever the source's owner may (the
    // source may have been readable through its group only); group and others get no more.
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);
    auto out = TRY(Foundation::System::open(target.path(), O_WRONLY | O_CREAT | O_EXCL, (info.st_mode & 0044) | 0600));
    TRY(Foundation::System::copyWholeFile(in.get(), info, out.get(), source.path()));
    return out.close(target.path());
}

}  // namespace

void NSItemProvider::loadFileRepresentationForTypeIdentifier(const std::string& typeIdentifier, LoadHandler handler) {
    {
        std::lock_guard lock(m_mutex);
        m_loadedType = typeIdentifier;
        ++m_loadsInFlight;
    }
    auto activity = std::make_shared<dispatch::ActivityToken>();
    // The loading thread keeps the provider alive until it has delivered.
    std::thread([self = shared_from_this(), this, typeIdentifier, handler = std::move(handler), activity] {
        // Counted until the thread is done with its copy, whichever way it leaves.
        struct LoadEnds {
            NSItemProvider& provider;
            ~LoadEnds() {
                std::lock_guard lock(provider.m_mutex);
                --provider.m_loadsInFlight;
                provider.m_loadEnded.notify_all();
            }
        } loadEnds{*this};
        if (m_failsToLoad || !hasItemConformingToTypeIdentifier(typeIdentifier)) {
            handler(std::nullopt, Foundation::Error{"NSItemProviderErrorDomain", -1000, "Cannot load representation of type " + typeIdentifier});
            return;
        }
        const fs::path folder = fs::path(m_temporaryDirectory) / ("item-provider-" + Foundation::UUID().uuidString());
        std::error_code ec;
        fs::create_directories(folder, ec);
        auto copy = Foundation::URL::fileURLWithPath((folder / m_fileURL.lastPathComponent()).string());
        auto copied = ec ? Foundation::Result<void>(Foundation::posixError(ec.value(), folder.string())) : temporaryCopy(m_fileURL, copy);
        if (!copied) {
            fs::remove_all(folder, ec);
            handler(std::nullopt, copied.error());
            return;
        }
        handler(copy, std::nullopt);
        // The copy lives only as long as the handler runs.
        fs::remove_all(folder, ec);
    }).detach();
}

void NSItemProvider::waitUntilLoadsEnd() const {
    std::unique_lock lock(m_mutex);
    m_loadEnded.wait(lock, [this] { return m_loadsInFlight == 0; });
}

void NSExtensionContext::completeRequestReturningItems(std::vector<std::shared_ptr<NSObject>> items, std::function<void(bool)> completionHandler) {
    if (onComplete) onComplete(items.size());
    if (completionHandler) dispatch::DispatchQueue::main()->async([completionHandler] { completionHandler(true); });
}

}  // namespace ExtensionKit
