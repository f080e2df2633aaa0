/*
 * Stands in for camera capture on a machine with no camera. Device discovery returns null on every
 * call and counts each call in a process-wide atomic, so making an input from what it found fails.
 * The session logs the name of each call it gets, in order and under its mutex, and keeps its
 * running flag, preset and inputs. Tests can then read calls() to check the order of
 * configuration, start and stop.
 */
#include "AVFoundation/AVFoundation.h"

namespace AVFoundation {

namespace {
std::atomic<long> g_discoveries{0};
}

std::shared_ptr<AVCaptureDevice> AVCaptureDevice::defaultDeviceWithDeviceType(const std::string&, const std::string&, AVCaptureDevicePosition) {
    ++g_discoveries;
    return nullptr;
}

long AVCaptureDevice::discoveryCount() { return g_discoveries.load(); }

Foundation::Result<std::shared_ptr<AVCaptureDeviceInput>> AVCaptureDeviceInput::deviceInputWithDevice(const std::shared_ptr<AVCaptureDevice>& device) {
    // A null device gives the "Cannot Record" error, code -11814 in AVFoundationErrorDomain. A
    // device from discovery here always takes this path.
    if (!device) return Foundation::Error{"AVFoundationErrorDomain", -11814, "Cannot Record"};
    return std::make_shared<AVCaptureDeviceInput>();
}

void AVCaptureSession::note(const char* call) const {
    // note takes the lock itself.
    std::lock_guard lock(m_mutex);
    m_calls.push_back(call);
}

// note's lock is released before this one is taken. Holding the lock around note would lock the
// non-recursive mutex twice.
bool AVCaptureSession::isRunning() const { note("isRunning"); std::lock_guard lock(m_mutex); return m_running; }
void AVCaptureSession::startRunning() { note("startRunning"); std::lock_guard lock(m_mutex); m_running = true; }
void AVCaptureSession::stopRunning() { note("stopRunning"); std::lock_guard lock(m_mutex); m_running = false; }
void AVCaptureSession::beginConfiguration() { note("beginConfiguration"); }
void AVCaptureSession::commitConfiguration() { note("commitConfiguration"); }
void AVCaptureSession::setSessionPreset(const std::string& preset) { note("setSessionPreset"); std::lock_guard lock(m_mutex); m_preset = preset; }
// Any non-null input may be added. beginConfiguration and commitConfiguration only log and change
// no state.
bool AVCaptureSession::canAddInput(const std::shared_ptr<AVCaptureDeviceInput>& input) const { note("canAddInput"); return bool(input); }
void AVCaptureSession::addInput(const std::shared_ptr<AVCaptureDeviceInput>& input) { note("addInput"); std::lock_guard lock(m_mutex); m_inputs.push_back(input); }
size_t AVCaptureSession::inputCount() const { std::lock_guard lock(m_mutex); return m_inputs.size(); }

// Returns a copy made under the lock, so the caller reads a stable list while other threads keep
// logging.
std::vector<std::string> AVCaptureSession::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

}  // namespace AVFoundation
