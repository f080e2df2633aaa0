// The phone in a browser: a page (served from this program, nothing from the network) and a small
// JSON API that draws each surface, taps, presses, shares, runs the view finder and writes the host
// app's settings, all through the same extension processes the other commands start.
#include "PhoneServer.h"

#include <fcntl.h>
#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>

#include "CoreGraphics/RenderNode.h"
#include "ExtensionKit/Protocol.h"
#include "Foundation/Base64.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/Unicode.h"
#include "Foundation/UserDefaults.h"
#include "Gallery.h"
#include "PageAssets.h"
#include "PlistJSON.h"
#include "SettingsWatcher.h"
#include "Surfaces.h"
#include "WidgetKit/WidgetFamily.h"

namespace device {

namespace fs = std::filesystem;
namespace Protocol = ExtensionKit::Protocol;

namespace {

// A request the server refuses: its status and the one line that says why.
struct HttpError : std::runtime_error {
    int status;
    HttpError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
};

// The screens of the platform's widget-size table, and system versions either side of the control's.
const std::vector<std::string> kScreens = {"375x667", "375x812", "390x844", "393x852", "414x736", "414x896", "428x926", "430x932"};
const std::vector<std::string> kSystems = {"17.0", "17.4", "18.0", "18.2"};
// The only settings the page writes: the host app's device list and background.
const std::vector<std::string> kPageSettings = {quorvel::kDevicesKey, quorvel::kBackgroundColorKey};

void sendJSON(httplib::Response& res, const nlohmann::json& json, int status = 200) {
    res.status = status;
    res.set_content(json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& message) {
    std::string line = Foundation::validUTF8(message);
    std::replace(line.begin(), line.end(), '\n', ' ');
    sendJSON(res, {{"error", line}}, status);
}

bool isLoopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]"; }

// The host part of a Host header ("localhost:8470" -> "localhost", "[::1]:80" -> "[::1]").
std::string hostName(const std::string& header) {
    if (header.starts_with("[")) return header.substr(0, header.find(']') + 1);
    return header.substr(0, header.find(':'));
}

// Parts separated by `separator`, `minParts` to `maxParts` of them, each of `minLength` to
// `maxLength` characters that `allowed` accepts.
bool isPartsOf(const std::string& text, char separator, size_t minParts, size_t maxParts, size_t minLength, size_t maxLength,
               int (*allowed)(int)) {
    size_t parts = 0, start = 0;
    while (true) {
        const size_t end = std::min(text.find(separator, start), text.size());
        const size_t length = end - start;
        if (length < minLength || length > maxLength) return false;
        for (size_t i = start; i < end; ++i)
            if (!allowed(static_cast<unsigned char>(text[i]))) return false;
        if (++parts > maxParts) return false;
        if (end == text.size()) return parts >= minParts;
        start = end + 1;
    }
}

// "en", "zh-Hans", "pt-BR": a primary language of two or three letters, then up to three subtags.
bool isLanguageTag(const std::string& text) {
    const size_t dash = std::min(text.find('-'), text.size());
    return isPartsOf(text.substr(0, dash), '-', 1, 1, 2, 3, std::isalpha) &&
           (dash == text.size() || isPartsOf(text.substr(dash + 1), '-', 1, 3, 2, 8, std::isalnum));
}

// "18", "18.0", "17.4.1".
bool isSystemVersion(const std::string& text) { return isPartsOf(text, '.', 1, 3, 1, 3, std::isdigit); }

class PhoneServer : public std::enable_shared_from_this<PhoneServer> {
public:
    PhoneServer(const Tool& tool, const ServeOptions& options)
        : m_tool(tool), m_options(options), m_languages(shippedLanguages(tool)),
          m_container(Foundation::PhoneStorage(tool.context.deviceDirectory).containerPath(kAppGroup)),
          m_watcher((fs::path(m_container) / "Library" / "Preferences" / (std::string(kAppGroup) + ".plist")).string()) {
        m_tool.quiet = true;
        m_scratch = makeTemporaryFolder("quorvel-serve");
        std::error_code ec;
        fs::create_directories(fs::path(m_container) / "Library" / "Preferences", ec);
        m_phoneRoot = fs::canonical(tool.context.deviceDirectory, ec);
        fs::create_directories(m_phoneRoot / "tmp", ec);
        removeStaleUploads();
    }

    ~PhoneServer() {
        std::error_code ec;
        fs::remove_all(m_scratch, ec);
    }

    void run();
    // Uploads a killed server left in the phone's tmp; an hour old, so another server's upload in flight stays.
    void removeStaleUploads() const {
        std::error_code ec;
        const auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(1);
        for (const auto& entry : fs::directory_iterator(m_phoneRoot / "tmp", ec))
            if (entry.path().filename().string().starts_with("upload-") && entry.is_directory(ec) && entry.last_write_time(ec) < cutoff)
                fs::remove_all(entry.path(), ec);
    }
    void stop() {
        m_watcher.stop();
        m_http.stop();
    }

private:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    Handler guarded(Handler handler);
    void routes();
    bool acceptable(const httplib::Request& req, httplib::Response& res) const;

    Tool requestTool(const httplib::Request& req) const;
    std::string appearanceOf(const httplib::Request& req, const Tool& tool) const;
    static nlohmann::json jsonBody(const httplib::Request& req);
    std::string pictureURL(const Tool& tool, const std::string& extension, const nlohmann::json& nodes, double width, double height,
                           RenderingMode mode = RenderingMode::fullColor);
    nlohmann::json settingsValues() const;
    nlohmann::json widgetItems(const Tool& tool) const;

    void surfaces(const httplib::Request& req, httplib::Response& res);
    void tap(const httplib::Request& req, httplib::Response& res);
    void pressControl(const httplib::Request& req, httplib::Response& res);
    void share(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
    void locked(const httplib::Request& req, httplib::Response& res);
    void writeSetting(const httplib::Request& req, httplib::Response& res);
    void phoneFile(const httplib::Request& req, httplib::Response& res);
    void events(const httplib::Request& req, httplib::Response& res);

    Tool m_tool;
    ServeOptions m_options;
    std::vector<std::string> m_languages;
    std::string m_container;
    SettingsWatcher m_watcher;
    std::string m_scratch;
    fs::path m_phoneRoot;
    std::mutex m_phone;  // one extension run or drawing at a time: there is one phone
    std::atomic<unsigned> m_pictures{0};
    httplib::Server m_http;
};

PhoneServer::Handler PhoneServer::guarded(Handler handler) {
    return [handler](const httplib::Request& req, httplib::Response& res) {
        try {
            handler(req, res);
        } catch (const HttpError& e) {
            sendError(res, e.status, e.what());
        } catch (const Protocol::ProtocolError& e) {
            sendError(res, 400, e.what());
        } catch (const ToolError& e) {
            sendError(res, 502, e.what());
        } catch (const std::exception& e) {
            sendError(res, 500, e.what());
        }
    };
}

// A page on another site may not use this server: the Host must be the one this server listens
// as (which also defeats DNS rebinding on a loopback address), and a write must come from our page.
bool PhoneServer::acceptable(const httplib::Request& req, httplib::Response& res) const {
    const std::string host = req.get_header_value("Host");
    if (isLoopback(m_options.host) && !isLoopback(hostName(host))) {
        sendError(res, 403, "this server answers only to localhost, not to the host \"" + host + "\"");
        return false;
    }
    if (req.method != "GET" && req.method != "HEAD") {
        const std::string origin = req.get_header_value("Origin");
        if (!origin.empty() && origin != "http://" + host) {
            sendError(res, 403, "a page from " + origin + " may not change this phone");
            return false;
        }
    }
    return true;
}

Tool PhoneServer::requestTool(const httplib::Request& req) const {
    Tool tool = m_tool;
    if (req.has_param("lang")) {
        const std::string lang = req.get_param_value("lang");
        if (!isLanguageTag(lang)) throw HttpError(400, "lang must be a language tag such as en or zh-Hans");
        tool.context.language = lang;
    }
    if (req.has_param("screen")) {
        const std::string screen = req.get_param_value("screen");
        if (!Foundation::ScreenSize::parse(screen, tool.context.screen)) throw HttpError(400, "screen must be WIDTHxHEIGHT in points, e.g. 390x844");
        tool.context.screenText = screen;
    }
    if (req.has_param("os")) {
        const std::string os = req.get_param_value("os");
        if (!isSystemVersion(os) || Foundation::OperatingSystemVersion::parse(os).majorVersion == 0)
            throw HttpError(400, "os must be a system version such as 18.0");
        tool.context.osVersion = os;
    }
    return tool;
}

std::string PhoneServer::appearanceOf(const httplib::Request& req, const Tool& tool) const {
    const std::string appearance = req.has_param("appearance") ? req.get_param_value("appearance") : "light";
    if (std::find(kAppearances.begin(), kAppearances.end(), appearance) == kAppearances.end())
        throw HttpError(400, "appearance must be light, dark or tinted");
    // Before iOS 18 the Home Screen has one appearance.
    return Foundation::OperatingSystemVersion::parse(tool.context.osVersion).isAtLeast({18, 0, 0}) ? appearance : "light";
}

nlohmann::json PhoneServer::jsonBody(const httplib::Request& req) {
    if (req.get_header_value("Content-Type").find("application/json") != 0) throw HttpError(415, "send the request's body as application/json");
    auto json = nlohmann::json::parse(req.body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) throw HttpError(400, "the request's body is not a JSON object");
    return json;
}

std::string PhoneServer::pictureURL(const Tool& tool, const std::string& extension, const nlohmann::json& nodes, double width, double height,
                                    RenderingMode mode) {
    const auto path = fs::path(m_scratch) / (std::to_string(++m_pictures) + ".png");
    writePicture(tool, extension, nodes, width, height, path.string(), mode);
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    fs::remove(path, ec);
    return "data:image/png;base64," + Foundation::base64Encode(bytes);
}

nlohmann::json PhoneServer::settingsValues() const {
    nlohmann::json values = nlohmann::json::object();
    auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup);
    if (!suite) return nullptr;
    if (auto contents = Foundation::readSuiteFile(suite->path()))
        for (const auto& [key, value] : contents->values) values[Foundation::validUTF8(key)] = plistToJSON(value);
    return values;
}

nlohmann::json PhoneServer::widgetItems(const Tool& tool) const {
    if (tool.context.systemTooOldFor(kWidgetExtension)) return nlohmann::json::array();
    return tool.context.launch(kWidgetExtension, Protocol::ListRequest{})["items"];
}

// Every widget drawn as its screen shows it, and the control: what the page's phones show.
void PhoneServer::surfaces(const httplib::Request& req, httplib::Response& res) {
    const Tool tool = requestTool(req);
    const std::string appearance = appearanceOf(req, tool);
    const ScreenLook home = homeScreenLook(appearance), lock = lockScreenLook();
    std::lock_guard phone(m_phone);
    nlohmann::json answer = {{"screen", {{"width", tool.context.screen.width}, {"height", tool.context.screen.height}}},
                             {"os", tool.context.osVersion}, {"language", tool.context.language}, {"appearance", appearance},
                             {"wallpaper", {{"home", home.wallpaper.hex().substr(0, 7)}, {"lock", lock.wallpaper.hex().substr(0, 7)}}},
                             {"home", nlohmann::json::array()}, {"lock", nlohmann::json::array()}, {"control", nullptr},
                             {"settings", settingsValues()}};
    for (const auto& item : widgetItems(tool)) {
        if (item["type"] == "control") {
            double width = 0, height = 0;
            auto nodes = controlNodes(item, "", width, height);
            answer["control"] = {{"kind", item["kind"]}, {"title", item["title"]}, {"width", width}, {"height", height},
                                 {"image", pictureURL(tool, kWidgetExtension, nodes, width, height)}};
            continue;
        }
        for (const auto& familyName : item["families"]) {
            const std::string family = familyName;
            const bool homeScreen = WidgetKit::isHomeScreenFamily(*WidgetKit::familyFromName(family));
            const auto& look = homeScreen ? home : lock;
            auto rendered = renderWidgetRequest(tool, item["kind"], family, look.mode, look.scheme);
            const double width = rendered["size"]["width"], height = rendered["size"]["height"];
            answer[homeScreen ? "home" : "lock"].push_back(
                {{"kind", item["kind"]}, {"family", family}, {"width", width}, {"height", height}, {"renderingMode", rendered["renderingMode"]},
                 {"links", linksOf(rendered["nodes"])},
                 {"image", pictureURL(tool, kWidgetExtension, rendered["nodes"], width, height, renderingModeOf(rendered))}});
        }
    }
    sendJSON(res, answer);
}

void PhoneServer::tap(const httplib::Request& req, httplib::Response& res) {
    const Tool tool = requestTool(req);
    const auto body = jsonBody(req);
    if (!body.contains("kind") || !body["kind"].is_string() || !body.contains("family") || !body["family"].is_string() ||
        !body.contains("x") || !body["x"].is_number() || !body.contains("y") || !body["y"].is_number())
        throw HttpError(400, "a tap names its widget's kind and family and the point x, y in points");
    const std::string kind = body["kind"], family = body["family"];
    const double x = body["x"], y = body["y"];
    if (!std::isfinite(x) || !std::isfinite(y)) throw HttpError(400, "the point must be finite");
    std::lock_guard phone(m_phone);
    bool known = false;
    for (const auto& item : widgetItems(tool))
        if (item["kind"] == kind && item.contains("families"))
            for (const auto& f : item["families"]) known = known || f == family;
    if (!known) throw HttpError(404, "this phone has no widget " + kind + " in the family " + family);
    auto rendered = renderWidgetRequest(tool, kind, family);
    const auto nodes = CoreGraphics::nodesFromJSON(rendered["nodes"]);
    const auto* link = CoreGraphics::linkAt(nodes, {x, y});
    sendJSON(res, {{"opened", link ? nlohmann::json(link->url) : nlohmann::json()}});
}

void PhoneServer::pressControl(const httplib::Request& req, httplib::Response& res) {
    const Tool tool = requestTool(req);
    std::lock_guard phone(m_phone);
    if (tool.context.systemTooOldFor(kWidgetExtension) || !Foundation::OperatingSystemVersion::parse(tool.context.osVersion).isAtLeast({18, 0, 0}))
        throw HttpError(409, "Control Center shows the control from iOS 18.0; this phone runs iOS " + tool.context.osVersion);
    sendJSON(res, tool.context.launch(kWidgetExtension, Protocol::PressControlRequest{}));
}

// The uploaded file goes into the phone's own tmp folder, under a name that cannot leave it; the
// share extension takes it from there, as it takes a file another app offers.
void PhoneServer::share(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const Tool tool = requestTool(req);
    const auto tooLarge = [this] {
        return HttpError(413, "the upload is larger than this server takes (" + std::to_string(m_options.maxUploadBytes) + " bytes; see --max-upload)");
    };
    if (req.has_header("Content-Length") && req.get_header_value<uint64_t>("Content-Length") > m_options.maxUploadBytes) throw tooLarge();
    const std::string name = sanitizedUploadName(req.has_param("name") ? req.get_param_value("name") : "");
    std::string folder = (m_phoneRoot / "tmp" / "upload-XXXXXX").string();
    if (!::mkdtemp(folder.data())) throw HttpError(507, std::string("cannot make a folder in the phone's tmp: ") + std::strerror(errno));
    struct Cleanup {
        std::string folder;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } cleanup{folder};
    const std::string path = (fs::path(folder) / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw HttpError(507, "cannot store the upload: " + std::string(std::strerror(errno)));
    bool written = true;
    std::size_t size = 0;
    const bool received = reader([&](const char* data, std::size_t length) {
        size += length;
        if (size > m_options.maxUploadBytes) return false;
        for (std::size_t done = 0; written && done < length;) {
            const ssize_t n = ::write(fd, data + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            written = n > 0;
            done += n > 0 ? std::size_t(n) : 0;
        }
        return written;
    });
    written = ::close(fd) == 0 && written;
    if (size > m_options.maxUploadBytes) throw tooLarge();
    if (!received) throw HttpError(400, "the upload did not arrive whole");
    if (!written) throw HttpError(507, "the phone's disk refused the upload");

    std::lock_guard phone(m_phone);
    auto answer = shareFiles(tool, {path}, {});
    const auto& overlay = answer["overlay"];
    const double width = overlay["size"]["width"], height = overlay["size"]["height"];
    // The extension reports the overlay as last shown; each earlier message sat in the same label.
    nlohmann::json frames = nlohmann::json::array();
    const std::string last = answer["messages"].empty() ? "" : answer["messages"].back().value("text", "");
    for (const auto& message : answer["messages"]) {
        nlohmann::json nodes = overlay["nodes"];
        for (auto& node : nodes)
            if (node.value("type", "") == "text" && node.value("text", "") == last) node["text"] = message["text"];
        frames.push_back({{"at", message["at"]}, {"key", message["key"]}, {"text", message["text"]},
                          {"image", pictureURL(tool, kShareExtension, nodes, width, height)}});
    }
    nlohmann::json record;
    if (auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup))
        if (auto value = suite->objectForKey(quorvel::kPendingRecordKey)) record = plistToJSON(*value);
    nlohmann::json inbox;
    if (answer["inboxFile"].is_string()) {
        const auto file = fs::path(m_container) / quorvel::kInboxDirectory / answer["inboxFile"].get<std::string>();
        std::error_code ec;
        const auto relative = fs::relative(file, m_phoneRoot, ec);
        inbox = {{"name", answer["inboxFile"]}, {"bytes", fs::file_size(file, ec)}, {"url", "/phone/" + relative.generic_string()}};
    }
    sendJSON(res, {{"uploaded", {{"name", name}, {"bytes", size}}}, {"chosenType", answer["chosenType"]}, {"frames", frames},
                   {"width", width}, {"height", height}, {"opened", answer["opened"]}, {"completed", answer["completed"]},
                   {"inbox", inbox}, {"pendingRecord", record}});
}

void PhoneServer::locked(const httplib::Request& req, httplib::Response& res) {
    const Tool tool = requestTool(req);
    const auto body = jsonBody(req);
    if (!body.contains("script") || !body["script"].is_string() || body["script"].get<std::string>().size() > 2000)
        throw HttpError(400, "name the view finder's events as a script, e.g. {\"script\":\"appear,unlock-fail\"}");
    const std::string script = body["script"];
    Protocol::parseScript(script);  // an unknown event is the page's mistake: 400
    std::lock_guard phone(m_phone);
    auto answer = runLocked(tool, script);
    const double width = answer["screen"]["width"], height = answer["screen"]["height"];
    answer["image"] = pictureURL(tool, kLockedExtension, answer["nodes"], width, height);
    answer.erase("nodes");
    sendJSON(res, answer);
}

void PhoneServer::writeSetting(const httplib::Request& req, httplib::Response& res) {
    const auto body = jsonBody(req);
    if (!body.contains("key") || !body["key"].is_string() ||
        std::find(kPageSettings.begin(), kPageSettings.end(), body["key"].get<std::string>()) == kPageSettings.end())
        throw HttpError(400, "the page writes only kWidget_devices and kWidget_bg_color");
    if (!body.contains("value")) throw HttpError(400, "give the setting's value (null removes it)");
    const std::string key = body["key"];
    std::lock_guard phone(m_phone);
    auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup);
    if (!suite) throw HttpError(409, std::string("the phone has no app group \"") + kAppGroup + "\"");
    if (body["value"].is_null()) {
        if (auto removed = suite->removeObjectForKey(key); !removed) throw HttpError(500, removed.error().localizedDescription);
    } else {
        auto value = plistFromJSON(body["value"]);
        if (!value) throw HttpError(400, value.error().localizedDescription + "; nothing was stored");
        if (auto stored = suite->setObject(*value, key); !stored) throw HttpError(500, stored.error().localizedDescription);
    }
    sendJSON(res, {{"values", settingsValues()}});
}

// A file of the phone, for a person to look at: nothing outside the phone's folder is served,
// whatever the path or a link inside the phone says.
void PhoneServer::phoneFile(const httplib::Request& req, httplib::Response& res) {
    const fs::path relative = fs::path(req.matches[1].str()).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") throw HttpError(403, "that path leads outside the phone");
    std::error_code ec;
    const auto file = fs::canonical(m_phoneRoot / relative, ec);
    if (ec) throw HttpError(404, "the phone has no file " + relative.generic_string());
    const auto inside = file.lexically_relative(m_phoneRoot);
    if (inside.empty() || *inside.begin() == "..") throw HttpError(403, "that path leads outside the phone");
    if (!fs::is_regular_file(file, ec)) throw HttpError(404, relative.generic_string() + " is not a file");
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0) ::close(fd);
        throw HttpError(404, "cannot read " + relative.generic_string());
    }
    auto descriptor = std::make_shared<int>(fd);
    res.set_header("Content-Disposition", "attachment; filename=\"" + sanitizedUploadName(file.filename().string()) + "\"");
    res.set_content_provider(
        std::size_t(info.st_size), "application/octet-stream",
        [descriptor](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buffer[65536];
            const ssize_t n = ::pread(*descriptor, buffer, std::min(length, sizeof buffer), off_t(offset));
            return n > 0 && sink.write(buffer, std::size_t(n));
        },
        [descriptor](bool) { ::close(*descriptor); });
}

// Server-sent events: "settings" each time the suite changes, so every open page redraws.
void PhoneServer::events(const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    std::weak_ptr<PhoneServer> weak = weak_from_this();
    auto seen = std::make_shared<std::uint64_t>(m_watcher.generation());
    res.set_chunked_content_provider("text/event-stream", [weak, seen](std::size_t offset, httplib::DataSink& sink) {
        auto self = weak.lock();
        if (!self || self->m_watcher.stopped()) return false;
        if (offset == 0) {
            const std::string hello = "retry: 1000\n\n";
            return sink.write(hello.data(), hello.size());
        }
        const auto now = self->m_watcher.waitForChange(*seen, std::chrono::seconds(5));
        if (self->m_watcher.stopped()) return false;
        // A comment line every few seconds finds a page that has gone.
        const std::string message = now == *seen ? ": still here\n\n" : "event: settings\ndata: " + std::to_string(now) + "\n\n";
        *seen = now;
        return sink.write(message.data(), message.size());
    });
}

void PhoneServer::routes() {
    const auto page = [](std::string_view body, const char* type) {
        return [body, type](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(body), type); };
    };
    m_http.Get("/", page(kPageHTML, "text/html; charset=utf-8"));
    m_http.Get("/index.html", page(kPageHTML, "text/html; charset=utf-8"));
    m_http.Get("/app.js", page(kPageScript, "text/javascript; charset=utf-8"));
    m_http.Get("/style.css", page(kPageStyle, "text/css; charset=utf-8"));
    m_http.Get("/api/phone", guarded([this](const httplib::Request& req, httplib::Response& res) {
        const Tool tool = requestTool(req);
        sendJSON(res, {{"languages", m_languages}, {"screens", kScreens}, {"systems", kSystems}, {"appearances", kAppearances},
                       {"defaults", {{"lang", tool.context.language}, {"screen", tool.context.screenText}, {"os", tool.context.osVersion}}},
                       {"maxUploadBytes", m_options.maxUploadBytes}, {"device", tool.context.deviceDirectory}});
    }));
    m_http.Get("/api/settings", guarded([this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard phone(m_phone);
        sendJSON(res, {{"values", settingsValues()}});
    }));
    m_http.Get("/api/surfaces", guarded([this](const auto& req, auto& res) { surfaces(req, res); }));
    m_http.Get("/api/events", guarded([this](const auto& req, auto& res) { events(req, res); }));
    m_http.Get(R"(/phone/(.*))", guarded([this](const auto& req, auto& res) { phoneFile(req, res); }));
    m_http.Post("/api/tap", guarded([this](const auto& req, auto& res) { tap(req, res); }));
    m_http.Post("/api/control", guarded([this](const auto& req, auto& res) { pressControl(req, res); }));
    m_http.Post("/api/locked", guarded([this](const auto& req, auto& res) { locked(req, res); }));
    m_http.Post("/api/settings", guarded([this](const auto& req, auto& res) { writeSetting(req, res); }));
    m_http.Post("/api/share", [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
        guarded([&](const httplib::Request& q, httplib::Response& r) { share(q, r, reader); })(req, res);
    });
    m_http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; frame-ancestors 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Cache-Control", "no-store");
        return acceptable(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
    });
    // Refusals httplib makes itself (a malformed request, a body over the limit, no such page) get a line too.
    m_http.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string why = res.status == 404   ? "no such page: " + req.path
                          : res.status == 413 ? "the upload is larger than this server takes (see --max-upload)"
                          : res.status == 400 ? "the request is malformed"
                                              : "the request was refused";
        sendError(res, res.status, why);
        return httplib::Server::HandlerResponse::Handled;
    }));
    m_http.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        sendError(res, 500, "the server failed on this request");
    });
    // Only SO_REUSEADDR: Debian's cpp-httplib also sets SO_REUSEPORT, which lets a second server bind the
    // same port and take half of this one's requests, for another phone.
    m_http.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    m_http.set_payload_max_length(m_options.maxUploadBytes);
    m_http.set_read_timeout(10);
    m_http.set_write_timeout(10);
}

void PhoneServer::run() {
    routes();
    int port = m_options.port;
    if (port == 0) port = m_http.bind_to_any_port(m_options.host);
    else if (!m_http.bind_to_port(m_options.host, port)) port = -1;
    if (port <= 0) throw ToolError("cannot listen on " + m_options.host + ":" + std::to_string(m_options.port) + " (in use, or not an address here)");
    const std::string shownHost = m_options.host.find(':') != std::string::npos ? "[" + m_options.host + "]" : m_options.host;
    const std::string url = "http://" + shownHost + ":" + std::to_string(port) + "/";
    m_tool.print({{"url", url}, {"device", m_tool.context.deviceDirectory}},
                 "The phone is at " + url + " (phone folder " + m_tool.context.deviceDirectory + "); Ctrl-C stops the server.\n");
    std::cout << std::flush;
    if (!isLoopback(m_options.host))
        std::cerr << "quorvel serve: listening on " << m_options.host << ": anyone who can reach this machine can use the phone" << std::endl;
    m_http.listen_after_bind();
}

}  // namespace

void runPhoneServer(const Tool& tool, const ServeOptions& options, int, char**) {
    // Ctrl-C and SIGTERM stop the server cleanly: every thread leaves them to one that waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    auto server = std::make_shared<PhoneServer>(tool, options);
    std::weak_ptr<PhoneServer> weak = server;
    std::thread stopper([weak, signals] {
        int received = 0;
        sigwait(&signals, &received);
        if (auto self = weak.lock()) self->stop();
    });
    try {
        server->run();
    } catch (...) {
        ::pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
        throw;
    }
    ::pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
}

}  // namespace device
