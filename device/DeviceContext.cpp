#include "DeviceContext.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Foundation/Bundle.h"
#include "Foundation/PhoneStorage.h"

extern char** environ;

namespace device {

namespace fs = std::filesystem;

std::string DeviceContext::defaultDeviceDirectory() {
    if (const char* env = std::getenv("QUORVEL_DEVICE"); env && *env) return env;
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : ".") / ".local" / "share" / "quorvel" / "device").string();
}

std::string DeviceContext::languageFromEnvironment() {
    const char* env = std::getenv("LANG");
    std::string lang = env ? env : "";
    lang = lang.substr(0, lang.find_first_of(".@"));
    if (lang.empty() || lang == "C" || lang == "POSIX") return "en";
    if (lang.starts_with("zh_TW") || lang.starts_with("zh_HK") || lang.starts_with("zh_MO")) return "zh-Hant";
    if (lang.starts_with("zh")) return "zh-Hans";
    for (auto& c : lang)
        if (c == '_') c = '-';
    return lang;
}

void DeviceContext::preparePhone() const {
    Foundation::PhoneStorage phone(deviceDirectory);
    phone.ensureExists(kAppGroup);
    auto& info = Foundation::ProcessInfo::processInfo();
    info.deviceDirectory = deviceDirectory;
    info.screen = screen;
    info.operatingSystemVersion = Foundation::OperatingSystemVersion::parse(osVersion);
    info.preferredLanguages = {language};
}

std::string DeviceContext::executablePath(const std::string& name) const {
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / name).string();
}

std::string DeviceContext::bundlePath(const std::string& extension) const {
    return Foundation::Bundle::bundlePathForExecutable(executablePath(extension));
}

nlohmann::json DeviceContext::launch(const std::string& extension, const nlohmann::json& request) const {
    const std::string path = executablePath(extension);
    if (::access(path.c_str(), X_OK) != 0) throw ToolError("cannot start " + extension + ": " + path + " is missing; build the project first");

    std::vector<std::string> args = {path, "--device", deviceDirectory, "--screen", screenText, "--os", osVersion,
                                     "--lang", language, "--clock", virtualClock ? "virtual" : "wall"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw ToolError(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (spawned != 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        throw ToolError("cannot start " + extension + ": " + std::strerror(spawned));
    }
    const std::string body = request.dump();
    for (size_t written = 0; written < body.size();) {
        ssize_t n = ::write(toChild[1], body.data() + written, body.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        written += size_t(n);
    }
    ::close(toChild[1]);
    std::string output;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fromChild[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, size_t(n));
    }
    ::close(fromChild[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFSIGNALED(status)) throw ToolError(extension + " crashed (signal " + std::to_string(WTERMSIG(status)) + ")");
    auto answer = nlohmann::json::parse(output, nullptr, false);
    if (!answer.is_object()) throw ToolError(extension + " gave no answer the system understands");
    if (answer.contains("error")) throw ToolError(extension + ": " + answer["error"].get<std::string>());
    if (WEXITSTATUS(status) != 0) throw ToolError(extension + " ended with status " + std::to_string(WEXITSTATUS(status)));
    return answer;
}

}  // namespace device
