#include "KeepAliveCamera.h"

namespace tessiq {

using namespace AVFoundation;

KeepAliveCamera::KeepAliveCamera()
    : m_session(std::make_shared<AVCaptureSession>()), m_queue(dispatch::DispatchQueue::serial("tessiq.locked.keepalive")) {}

void KeepAliveCamera::note(const char* request) {
    std::lock_guard lock(m_logMutex);
    m_requestLog.push_back(request);
}

std::vector<std::string> KeepAliveCamera::takeRequestLog() {
    std::lock_guard lock(m_logMutex);
    return std::exchange(m_requestLog, {});
}

void KeepAliveCamera::start() {
    note("start");
    if (!m_isEnabled) return;
    m_queue->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->m_configured) {
            self->configureSession();
            self->m_configured = true;  // whatever the outcome, configure once
        }
        if (!self->m_session->isRunning()) self->m_session->startRunning();
    });
}

void KeepAliveCamera::stop() {
    note("stop");
    m_queue->async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        if (self->m_session->isRunning()) self->m_session->stopRunning();
    });
}

void KeepAliveCamera::configureSession() {
    m_session->beginConfiguration();
    m_session->setSessionPreset(AVCaptureSessionPresetLow);
    auto device = AVCaptureDevice::defaultDeviceWithDeviceType(AVCaptureDeviceTypeBuiltInWideAngleCamera, AVMediaTypeVideo,
                                                               AVCaptureDevicePosition::back);
    if (device) {
        auto input = AVCaptureDeviceInput::deviceInputWithDevice(device);
        if (input && m_session->canAddInput(input.value())) m_session->addInput(input.value());
    }
    m_session->commitConfiguration();
}

}  // namespace tessiq
