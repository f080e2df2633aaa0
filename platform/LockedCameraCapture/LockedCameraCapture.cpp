#include "LockedCameraCapture/LockedCameraCapture.h"

#include "dispatch/DispatchQueue.h"

namespace LockedCameraCapture {

void LockedCameraCaptureSession::openApplication(const Foundation::NSUserActivity& activity, Completion completion) {
    m_activities.push_back(activity);
    m_pending.push_back(std::move(completion));
}

bool LockedCameraCaptureSession::resolveOldest(std::optional<Foundation::Error> error) {
    if (m_pending.empty()) return false;
    auto completion = std::move(m_pending.front());
    m_pending.pop_front();
    dispatch::DispatchQueue::main()->async([completion = std::move(completion), error] { completion(error); });
    return true;
}

}  // namespace LockedCameraCapture
