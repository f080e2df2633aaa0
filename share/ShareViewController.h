#pragma once
// The share extension's principal view controller: it takes the first attachment of what was
// shared, copies it into the app group's inbox with a pending record when it is a RAW photo, and
// opens the host app; every failure shows one message for 1.2 seconds and then ends the request.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Foundation/FileManager.h"
#include "Foundation/URL.h"
#include "UIKit/ShareExtensionHost.h"
#include "UIKit/UIKit.h"

namespace share {

// How an import ends: hand-off to the host app, or a failure with the message to show.
struct ImportOutcome {
    bool handOff = false;
    std::string message;
    static ImportOutcome handOffToHostApp() { return {true, ""}; }
    static ImportOutcome failure(std::string message) { return {false, std::move(message)}; }
};

class ShareViewController : public UIKit::UIViewController, public UIKit::ReportsWrittenFile {
public:
    ShareViewController();  // initWithNibName:bundle:
    explicit ShareViewController(const std::string& coder);  // initWithCoder:

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void setupStatusOverlay();
    void showMessage(const std::string& text);
    void processSharedItem();
    ImportOutcome importSharedFile(const Foundation::URL& fileURL, const std::string& typeIdentifier);
    void finishWithMessage(const std::string& text);
    void openHostApp();

    const std::shared_ptr<UIKit::UIActivityIndicatorView>& activityIndicator() const { return m_activityIndicator; }
    const std::shared_ptr<UIKit::UILabel>& messageLabel() const { return m_messageLabel; }
    // The inbox file this share wrote, once its copy is complete.
    std::optional<std::string> writtenFileName() const override;

private:
    std::weak_ptr<ShareViewController> weakSelf();
    void completeRequest();
    void setWrittenFileName(const std::string& name);

    std::shared_ptr<UIKit::UIActivityIndicatorView> m_activityIndicator;
    std::shared_ptr<UIKit::UILabel> m_messageLabel;
    mutable std::mutex m_writtenMutex;  // written on the loader's thread, read by the system on main
    std::optional<std::string> m_writtenFileName;
};

// The inbox rules, usable on their own.
bool isRawImage(const std::string& typeIdentifier, const std::string& fileName);
bool isRawFileExtension(const std::string& lowerCaseExtension);
void removeStaleSharedPhotos(const Foundation::URL& inbox,
                             const Foundation::FileManager& files = Foundation::FileManager::defaultManager());

}  // namespace share
