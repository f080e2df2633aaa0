#pragma once
// The capture session the view finder holds while it is installed. Every use of the session runs
// on the camera's own serial queue; queued work holds the camera weakly. The start request is
// gated by `isEnabled`, which is off and stays off, so the session is never configured or started.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AVFoundation/AVFoundation.h"
#include "dispatch/DispatchQueue.h"

namespace tessiq {

class KeepAliveCamera : public std::enable_shared_from_this<KeepAliveCamera> {
public:
    KeepAliveCamera();

    void start();  // main thread; returns at once
    void stop();   // main thread; returns at once

    bool isEnabled() const { return m_isEnabled; }
    bool configured() const { return m_configured; }
    const std::shared_ptr<AVFoundation::AVCaptureSession>& session() const { return m_session; }
    const std::shared_ptr<dispatch::DispatchQueue>& queue() const { return m_queue; }

    // The requests this camera received since the last call, for the system's report.
    std::vector<std::string> takeRequestLog();

private:
    void configureSession();
    void note(const char* request);

    bool m_isEnabled = false;
    const std::shared_ptr<AVFoundation::AVCaptureSession> m_session;
    const std::shared_ptr<dispatch::DispatchQueue> m_queue;
    bool m_configured = false;

    std::mutex m_logMutex;
    std::vector<std::string> m_requestLog;
};

}  // namespace tessiq
