#include "TessiqLockedExtensionViewFinder.h"

#include "Foundation/NSUserActivity.h"
#include "SwiftUI/ViewHost.h"

namespace tessiq {

using namespace SwiftUI;

namespace {
constexpr const char* kUnlockPrompt = "解锁以启动澄屿相机";
constexpr const char* kRetryPrompt = "解锁失败，点击重试";
}  // namespace

void TessiqLockedExtensionViewFinder::bindState(StateStore& store) {
    store.bind(camera);
    store.bind(isLaunching);
    store.bind(hasAutoLaunched);
    store.bind(showError);
}

void TessiqLockedExtensionViewFinder::launchHostApp() const {
    if (isLaunching.get()) return;  // one request in flight at a time; none after success
    isLaunching.set(true);
    showError.set(false);
    // The request runs on the main thread but outlives this call; it holds the view's state
    // weakly and does nothing once the view is gone.
    runDetachedOnMain([session = session, launching = isLaunching.weakStorage(), error = showError.weakStorage()] {
        Foundation::NSUserActivity activity(Foundation::NSUserActivityTypeLockedCameraCapture);
        session->openApplication(activity, [launching, error](std::optional<Foundation::Error> failure) {
            if (!failure) return;  // opened: stays pending for good
            auto showError = error.lock();
            auto isLaunching = launching.lock();
            if (!showError || !isLaunching) return;
            *showError = true;
            *isLaunching = false;
        });
    });
}

View TessiqLockedExtensionViewFinder::body() const {
    const double side = iconSize;
    auto self = *this;
    return GeometryReader([self, side](CGSize size) {
               const double w = size.width, h = size.height;
               auto icon = Image("icon_c")
                               .resizable(EdgeInsets{}, ResizingMode::stretch)
                               .aspectRatio(std::nullopt, ContentMode::fit)
                               .frame(side, side)
                               .clipShape(RoundedRectangle{20, RoundedCornerStyle::continuous})
                               .position(w * 0.5, h * 0.5);
               // Half way between the icon's lower edge and the bottom of the screen.
               const double labelY = (h * 0.5 + side * 0.5 + h) * 0.5;
               auto label = Text(self.showError.get() ? kRetryPrompt : kUnlockPrompt)
                                .font(Font::system(16, Font::Weight::medium))
                                .foregroundColor(Color::white())
                                .position(w * 0.5, labelY);
               return ZStack(Alignment::center(), {View(Color::black()).frame(w, h), icon, label});
           })
        .ignoresSafeArea()
        .contentShapeRectangle()
        .onTapGesture([self] { self.launchHostApp(); })
        .onAppear([camera = camera.get()] { camera->start(); })
        .onDisappear([camera = camera.get()] { camera->stop(); })
        .task(TaskPriority::userInitiated, [self] {
            if (self.hasAutoLaunched.get()) return;
            self.hasAutoLaunched.set(true);
            self.launchHostApp();
        });
}

nlohmann::json TessiqLockedExtensionViewFinder::inspect() const {
    return {{"isLaunching", isLaunching.get()},
            {"hasAutoLaunched", hasAutoLaunched.get()},
            {"showError", showError.get()},
            {"camera", camera.get()->takeRequestLog()}};
}

}  // namespace tessiq
