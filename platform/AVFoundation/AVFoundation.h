#pragma once
// Capture sessions and devices. This machine has no camera: discovery finds none. The session
// keeps a log of the calls it gets, which stands in for watching the camera's state on the phone.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Result.h"

namespace AVFoundation {

inline const std::string AVCaptureSessionPresetLow = "AVCaptureSessionPresetLow";
inline const std::string AVCaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";
inline const std::string AVCaptureDeviceTypeBuiltInWideAngleCamera = "AVCaptureDeviceTypeBuiltInWideAngleCamera";
inline const std::string AVMediaTypeVideo = "vide";
enum class AVCaptureDevicePosition { unspecified, back, front };

class AVCaptureDevice {
public:
    // None here: the machine has no camera. Counts every look, so tests can see who looked.
    static std::shared_ptr<AVCaptureDevice> defaultDeviceWithDeviceType(const std::string& type, const std::string& mediaType,
                                                                        AVCaptureDevicePosition position);
    static long discoveryCount();
};

class AVCaptureDeviceInput {
public:
    static Foundation::Result<std::shared_ptr<AVCaptureDeviceInput>> deviceInputWithDevice(const std::shared_ptr<AVCaptureDevice>& device);
};

class AVCaptureSession {
public:
    bool isRunning() const;
    void startRunning();
    void stopRunning();
    void beginConfiguration();
    void commitConfiguration();
    void setSessionPreset(const std::string& preset);
    bool canAddInput(const std::shared_ptr<AVCaptureDeviceInput>& input) const;
    void addInput(const std::shared_ptr<AVCaptureDeviceInput>& input);
    size_t inputCount() const;

    std::vector<std::string> calls() const;  // "isRunning", "startRunning", ... in order

private:
    void note(const char* call) const;
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_calls;
    bool m_running = false;
    std::string m_preset = AVCaptureSessionPresetHigh;
    std::vector<std::shared_ptr<AVCaptureDeviceInput>> m_inputs;
};

}  // namespace AVFoundation
