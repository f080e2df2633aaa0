// The request flow: which attachment and type, the load, and how every outcome ends.
#include "ShareViewController.h"

#include "Foundation/Bundle.h"
#include "UniformTypeIdentifiers/UTType.h"
#include "dispatch/DispatchQueue.h"

namespace share {

using Foundation::NSLocalizedString;
using UniformTypeIdentifiers::UTType;

namespace {
constexpr double kFailureMessageSeconds = 1.2;
}

ShareViewController::ShareViewController()
    : m_activityIndicator(std::make_shared<UIKit::UIActivityIndicatorView>(UIKit::UIActivityIndicatorView::Style::large)),
      m_messageLabel(std::make_shared<UIKit::UILabel>()) {}

ShareViewController::ShareViewController(const std::string&) : ShareViewController() {}

std::weak_ptr<ShareViewController> ShareViewController::weakSelf() {
    return std::static_pointer_cast<ShareViewController>(shared_from_this());
}

void ShareViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setupStatusOverlay();
}

void ShareViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    processSharedItem();
}

void ShareViewController::showMessage(const std::string& text) {
    // Always queued, also from the main thread, so that messages keep their order with the
    // delayed completion that follows a failure.
    dispatch::DispatchQueue::main()->async([weak = weakSelf(), text] {
        if (auto self = weak.lock()) self->m_messageLabel->setText(text);
    });
}

void ShareViewController::setWrittenFileName(const std::string& name) {
    std::lock_guard lock(m_writtenMutex);
    m_writtenFileName = name;
}

std::optional<std::string> ShareViewController::writtenFileName() const {
    std::lock_guard lock(m_writtenMutex);
    return m_writtenFileName;
}

void ShareViewController::completeRequest() {
    if (auto context = extensionContext()) context->completeRequestReturningItems({}, nullptr);
}

void ShareViewController::finishWithMessage(const std::string& text) {
    showMessage(text);
    dispatch::DispatchQueue::main()->asyncAfter(dispatch::now() + kFailureMessageSeconds, [weak = weakSelf()] {
        if (auto self = weak.lock()) self->completeRequest();
    });
}

void ShareViewController::processSharedItem() {
    auto context = extensionContext();
    if (!context) return finishWithMessage(NSLocalizedString("share_no_image"));
    const auto& items = context->inputItems();
    auto item = items.empty() ? nullptr : std::dynamic_pointer_cast<ExtensionKit::NSExtensionItem>(items.front());
    if (!item || !item->attachments || item->attachments->empty()) return finishWithMessage(NSLocalizedString("share_no_image"));
    // One share imports at most one file: the first attachment of the first item.
    const auto& attachment = item->attachments->front();

    const std::string accepted[] = {UTType::rawImage().identifier(), "com.adobe.raw-image", UTType::image().identifier()};
    std::string chosen;
    for (const auto& identifier : accepted) {
        if (attachment->hasItemConformingToTypeIdentifier(identifier)) {
            chosen = identifier;
            break;
        }
    }
    if (chosen.empty()) return finishWithMessage(NSLocalizedString("share_unsupported_type"));

    attachment->loadFileRepresentationForTypeIdentifier(chosen, [weak = weakSelf(), chosen](std::optional<Foundation::URL> url, std::optional<Foundation::Error>) {
        auto self = weak.lock();
        if (!self) return;
        // A file delivered together with an error is used like any other.
        if (!url) return self->finishWithMessage(NSLocalizedString("share_read_failed"));
        // The import finishes here, on the loader's thread, before the temporary copy goes away.
        auto outcome = self->importSharedFile(*url, chosen);
        if (!outcome.handOff) return self->finishWithMessage(outcome.message);
        dispatch::DispatchQueue::main()->async([weak] {
            if (auto strong = weak.lock()) strong->openHostApp();
        });
    });
}

}  // namespace share
