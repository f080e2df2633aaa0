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

TessiqLockedExtensionViewFinder::WeakHandles TessiqLockedExtensionViewFinder::weakHandles() const {
    return {session, isLaunching.weakStorage(), hasAutoLaunched.weakStorage(), showError.weakStorage()};
}

void TessiqLockedExtensionViewFinder::launchHostApp() const { launchHostApp(weakHandles()); }

void TessiqLockedExtensionViewFinder::launchHostApp(const WeakHandles& view) {
    auto isLaunching = view.isLaunching.lock();
    auto showError = view.showError.lock();
    if (!isLaunching || !showError) return;  // the view is gone
    if (*isLaunching) return;  // one request in flight at a time; none after success
    *isLaunching = true;
    *showError = false;
    // The request runs on the main thread and outlives this call; it holds the view's state weakly
    // and its outcome still lands if the view has only left the screen.
    runDetachedOnMain([view] {
        Foundation::NSUserActivity activity(Foundation::NSUserActivityTypeLockedCameraCapture);
        // The session keeps this completion until the system answers, so it must not keep the
        // session in turn: it holds only the flags, weakly.
        view.session->openApplication(activity, [launching = view.isLaunching, failed = view.showError](std::optional<Foundation::Error> failure) {
            if (!failure) return;  // opened: stays pending for good
            auto showError = failed.lock();
            auto isLaunching = launching.lock();
            if (!showError || !isLaunching) return;
            *showError = true;
            *isLaunching = false;
        });
    });
}

void TessiqLockedExtensionViewFinder::launchAutomatically(const WeakHandles& view) {
    auto hasAutoLaunched = view.hasAutoLaunched.lock();
    if (!hasAutoLaunched || *hasAutoLaunched) return;
    *hasAutoLaunched = true;
    launchHostApp(view);
}

View TessiqLockedExtensionViewFinder::body() const {
    const double side = iconSize;
    const bool failed = showError.get();
    const auto view = weakHandles();
    return GeometryReader([failed, side](CGSize size) {
               const double w = size.width, h = size.height;
               auto icon = Image("icon_c")
                               .resizable(EdgeInsets{}, ResizingMode::stretch)
                               .aspectRatio(std::nullopt, ContentMode::fit)
                               .frame(side, side)
                               .clipShape(RoundedRectangle{20, RoundedCornerStyle::continuous})
                               .position(w * 0.5, h * 0.5);
               // Half way between the icon's lower edge and the bottom of the screen.
               const double labelY = (h * 0.5 + side * 0.5 + h) * 0.5;
               auto label = Text(failed ? kRetryPrompt : kUnlockPrompt)
                                .font(Font::system(16, Font::Weight::medium))
                                .foregroundColor(Color::white())
                                .position(w * 0.5, labelY);
               return ZStack(Alignment::center(), {View(Color::black()).frame(w, h), icon, label});
           })
        .ignoresSafeArea()
        .contentShapeRectangle()
        .onTapGesture([view] { launchHostApp(view); })
        .onAppear([camera = camera.get()] { camera->start(); })
        .onDisappear([camera = camera.get()] { camera->stop(); })
        .task(TaskPriority::userInitiated, [view] { launchAutomatically(view); });
}

ExtensionKit::Protocol::ViewFinderState TessiqLockedExtensionViewFinder::inspect() const {
    return {isLaunching.get(), hasAutoLaunched.get(), showError.get(), camera.get()->takeRequestLog()};
}

}  // namespace tessiq
