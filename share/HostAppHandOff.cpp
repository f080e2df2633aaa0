// The hand-off: open the host app through the first application object up the responder chain,
// then complete the request once the open attempt reports back.
#include "HostAppContract.h"
#include "ShareViewController.h"

namespace share {

using quorvel::kSharedPhotoURL;

void ShareViewController::openHostApp() {
    auto url = Foundation::URL::fromString(kSharedPhotoURL);
    if (!url) return completeRequest();
    for (std::shared_ptr<UIKit::UIResponder> responder = shared_from_this(); responder; responder = responder->nextResponder()) {
        if (auto application = std::dynamic_pointer_cast<UIKit::UIApplication>(responder)) {
            // Success or not, the request completes when the open attempt reports back.
            application->openURL(*url, {}, [weak = weakSelf()](bool) {
                if (auto self = weak.lock()) self->completeRequest();
            });
            return;
        }
    }
    completeRequest();
}

}  // namespace share
