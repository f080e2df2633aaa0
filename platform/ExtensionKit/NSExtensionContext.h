#pragma once
// What the system hands an extension with a request (input items carrying item providers) and how
// the extension gives the request back.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Result.h"
#include "Foundation/URL.h"

namespace ExtensionKit {

// The common base of objects that travel in untyped arrays (input items).
class NSObject {
public:
    virtual ~NSObject() = default;
};

class NSItemProvider : public NSObject, public std::enable_shared_from_this<NSItemProvider> {
public:
    using LoadHandler = std::function<void(std::optional<Foundation::URL>, std::optional<Foundation::Error>)>;

    // A provider that can deliver the file at `fileURL` as each of `typeIdentifiers`.
    NSItemProvider(Foundation::URL fileURL, std::vector<std::string> typeIdentifiers);

    const std::vector<std::string>& registeredTypeIdentifiers() const { return m_types; }
    // Yes when the provider can deliver data of that type or of a type conforming to it.
    bool hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const;

    // Delivers, on a thread of its own, a temporary copy of the file under the file's own name and
    // deletes it as soon as the handler returns. The copy is a hard link or a clone where the file
    // system allows, a real copy only as the last resort, so a large file costs nothing to share.
    // A file this process may not read is not delivered: the handler gets no URL and the error.
    void loadFileRepresentationForTypeIdentifier(const std::string& typeIdentifier, LoadHandler handler);

    // The system's side: a provider that fails to deliver, and what was asked of it.
    void setFailsToLoad(bool fails) { m_failsToLoad = fails; }
    std::optional<std::string> loadedTypeIdentifier() const;
    void setTemporaryDirectory(std::string directory) { m_temporaryDirectory = std::move(directory); }
    // Waits until every load has returned from its handler and deleted its copy, so that a request
    // that ends (and a process that exits) leaves no copy behind.
    void waitUntilLoadsEnd() const;

private:
    Foundation::URL m_fileURL;
    std::vector<std::string> m_types;
    bool m_failsToLoad = false;
    std::string m_temporaryDirectory;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_loadEnded;
    std::optional<std::string> m_loadedType;
    int m_loadsInFlight = 0;
};

class NSExtensionItem : public NSObject {
public:
    std::optional<std::vector<std::shared_ptr<NSItemProvider>>> attachments;
};

class NSExtensionContext {
public:
    explicit NSExtensionContext(std::vector<std::shared_ptr<NSObject>> inputItems) : m_inputItems(std::move(inputItems)) {}

    const std::vector<std::shared_ptr<NSObject>>& inputItems() const { return m_inputItems; }
    void completeRequestReturningItems(std::vector<std::shared_ptr<NSObject>> items, std::function<void(bool)> completionHandler);

    // The system's side: told when the request completes.
    std::function<void(size_t itemCount)> onComplete;

private:
    std::vector<std::shared_ptr<NSObject>> m_inputItems;
};

}  // namespace ExtensionKit
