// The phone in a browser: a page (served from this program, nothing from the network) and a small
// JSON API that draws each surface, taps, presses, shares, runs the view finder and writes the host
// app's settings, all through the same extension processes the other commands start.
#include "PhoneServer.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "CoreGraphics/RenderNode.h"
#include "ExtensionKit/Protocol.h"
#include "Foundation/Base64.h"
#include "Foundation/PhoneStorage.h"
#include "Foundation/Process.h"
#include "Foundation/Unicode.h"
#include "Foundation/UserDefaults.h"
#include "Foundation/System.h"
#include "phone/ExtensionMemory.h"
#include "phone/Extensions.h"
#include "drawing/Pictures.h"
#include "phone/PhoneRequests.h"
#include "kit/OwnedFolder.h"
#include "LockedCameraCapture/ExtensionHost.h"
#include "HttpServer.h"
#include "kit/OrderedWork.h"
#include "PageAssets.h"
#include "kit/PlistJSON.h"
#include "SettingsWatcher.h"
#include "phone/Surfaces.h"
#include "phone/WidgetCenter.h"
#include "phone/WidgetTaps.h"
#include "CoreGraphics/DynamicType.h"
#include "UploadStore.h"
#include "WidgetKit/WidgetFamily.h"

namespace device {

namespace fs = std::filesystem;
namespace Protocol = ExtensionKit::Protocol;

namespace {

// The phone's widget record; what it set aside as out of reach is said once, on the server's log.
Result<WidgetCenter> loadWidgetCenter(const DeviceContext& phone) {
    auto center = TRY(WidgetCenter::load(phone));
    for (const auto& note : center.notes()) std::cerr << "quorvel serve: " << note << std::endl;
    return center;
}

// Each widget's last reload, as a drawing made after it shows it: when, why, and the settings it read.
std::map<std::string, std::string> lastReloads(const WidgetCenter& center) {
    std::map<std::string, std::string> reloads;
    for (const auto& [kind, record] : center.widgets()) {
        const auto last = record.schedule.lastReload();
        reloads[kind] = last ? nlohmann::json{last->at.timeIntervalSince1970, reasonName(last->reason), record.settingsDigest}.dump() : "";
    }
    return reloads;
}

// A request the server refuses: an Error whose code is the HTTP status. Any other error (an
// extension that failed, a picture that could not be drawn) is the phone's fault: 502.
constexpr const char* kHttpDomain = "HTTP";
Error httpError(int status, std::string message) {
    Error error = Error::withDescription(std::move(message), status);
    error.domain = kHttpDomain;
    return error;
}

// The screens of the platform's widget-size table, and system versions either side of the control's.
const std::vector<std::string> kScreens = {"375x667", "375x812", "390x844", "393x852", "414x736", "414x896", "428x926", "430x932"};
const std::vector<std::string> kSystems = {"17.0", "17.4", "18.0", "18.2", "26.0"};
// The only settings the page writes: the host app's device list and background.
const std::vector<std::string> kPageSettings = {quorvel::kDevicesKey, quorvel::kBackgroundColorKey};

HttpResponse jsonResponse(const nlohmann::json& json, int status = 200) {
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json; charset=utf-8";
    response.body = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

HttpResponse errorResponse(int status, const std::string& message) {
    std::string line = Foundation::validUTF8(message);
    std::replace(line.begin(), line.end(), '\n', ' ');
    return jsonResponse({{"error", line}}, status);
}

// The server's edge: an error as its HTTP status and one line of JSON.
HttpResponse failureResponse(const Error& error) {
    return errorResponse(error.domain == kHttpDomain ? error.code : 502, error.localizedDescription);
}

bool isLoopback(const std::string& host) { return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]"; }

// A JSON body is an object of a few members holding a device list at most; deeper or longer than
// this it is not one of ours (and each value parsed costs far more memory than its bytes).
constexpr int kMaxJsonDepth = 32;
constexpr std::size_t kMaxJsonValues = 4096;

// The routes, each with what the request policy lets through and where its answer is made.
struct Route {
    std::string_view path;  // a prefix when it ends in '/'
    RouteRule rule;
    AnswerOn answerOn;
};
const std::vector<Route> kRoutes = {
    {"/", {{"GET"}, RouteBody::none, RouteAudience::linkedPage}, AnswerOn::networkThread},
    {"/index.html", {{"GET"}, RouteBody::none, RouteAudience::linkedPage}, AnswerOn::networkThread},
    {"/app.js", {{"GET"}, RouteBody::none, RouteAudience::anyone}, AnswerOn::networkThread},
    {"/style.css", {{"GET"}, RouteBody::none, RouteAudience::anyone}, AnswerOn::networkThread},
    {"/api/phone", {{"GET"}, RouteBody::none}, AnswerOn::networkThread},
    {"/api/events", {{"GET"}, RouteBody::none}, AnswerOn::eventStream},
    // Preview mode only draws; Phone mode plays the phone's reloads and writes its widget record,
    // so it is asked for with POST alone (admit): a GET or HEAD changes nothing, anywhere.
    {"/api/surfaces", {{"GET", "POST"}, RouteBody::ignored}, AnswerOn::worker},
    {"/api/settings", {{"GET", "POST"}, RouteBody::json}, AnswerOn::worker},
    {"/api/tap", {{"POST"}, RouteBody::json}, AnswerOn::worker},
    {"/api/control", {{"POST"}, RouteBody::ignored}, AnswerOn::worker},
    {"/api/locked", {{"POST"}, RouteBody::json}, AnswerOn::worker},
    {"/api/share", {{"POST"}, RouteBody::upload}, AnswerOn::worker},
    {"/api/clock", {{"POST"}, RouteBody::json}, AnswerOn::worker},
    {"/api/reload", {{"POST"}, RouteBody::json}, AnswerOn::worker},
    {"/phone/", {{"GET"}, RouteBody::none}, AnswerOn::worker},
};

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

// The bodies the page sends, each read into its struct: a member missing or of the wrong type is
// an error of decode(), which the handler answers with 400.
// A tap at the point x, y, or (`whole`, for the keyboard, which has no point) on the widget as a
// whole, off every link.
struct TapBody {
    std::string kind, family;
    double x = 0, y = 0;
    bool whole = false;
};
void from_json(const nlohmann::json& j, TapBody& body) {
    body = {j.at("kind").get<std::string>(), j.at("family").get<std::string>(), 0, 0, j.value("whole", false)};
    if (!body.whole) {
        body.x = j.at("x").get<double>();
        body.y = j.at("y").get<double>();
    }
}
struct LockedBody {
    std::string script;
};
void from_json(const nlohmann::json& j, LockedBody& body) { body.script = j.at("script").get<std::string>(); }
// One of the page's settings and its value; null removes it, and no value at all is refused.
struct SettingBody {
    std::string key;
    std::optional<nlohmann::json> value;
};
void from_json(const nlohmann::json& j, SettingBody& body) {
    body.key = j.at("key").get<std::string>();
    if (j.contains("value")) body.value = j.at("value");
}
// The page's clock: minutes on, or on to the next reload the system plans.
struct ClockBody {
    std::optional<double> minutes;
    bool next = false;
};
void from_json(const nlohmann::json& j, ClockBody& body) {
    if (j.contains("minutes")) body.minutes = j.at("minutes").get<double>();
    if (j.contains("next")) body.next = j.at("next").get<bool>();
}
// The host app asks for a reload of one kind (every widget without one), in the foreground or not.
struct ReloadBody {
    std::optional<std::string> kind;
    bool foreground = false;
};
void from_json(const nlohmann::json& j, ReloadBody& body) {
    if (j.contains("kind") && !j.at("kind").is_null()) body.kind = j.at("kind").get<std::string>();
    body.foreground = j.at("foreground").get<bool>();
}

// The page shows the phone as an IDE's preview does (drawn afresh on every change), or as the phone
// does (what the last reload drew).
enum class PageMode { preview, phone };
const std::vector<std::string> kModes = {"preview", "phone"};

nlohmann::json reloadJSON(const std::string& kind, const Reload& reload) {
    return {{"kind", kind}, {"at", reload.at.timeIntervalSince1970}, {"reason", reasonName(reload.reason)}, {"cost", reload.budgeted ? "budget" : "free"}};
}

class PhoneServer : public HttpApplication, public std::enable_shared_from_this<PhoneServer> {
public:
    // A server for the phone of `tool`, ready to run; why not, when an option or the phone is wrong.
    static Result<std::shared_ptr<PhoneServer>> make(const Tool& tool, const ServeOptions& options) {
        // A name the Host check can never match would leave the engineer's page refused without a word.
        for (const auto& name : options.allowedHosts)
            if (!hostNameOf(name))
                return failure("--allow-host \"" + name + "\" is not a host name (a name or a bracketed IPv6 address, with an optional :port)");
        auto server = std::shared_ptr<PhoneServer>(new PhoneServer(tool, options));
        server->m_scratch = TRY(makeTemporaryFolder("quorvel-serve"));
        std::error_code ec;
        fs::create_directories(fs::path(server->m_container) / "Library" / "Preferences", ec);  // a phone without it fails on first use, with the reason
        // A phone folder that cannot be resolved leaves the root empty, which the upload store refuses next.
        server->m_phoneRoot = fs::canonical(tool.context.deviceDirectory, ec);
        auto uploads = UploadStore::open((server->m_phoneRoot / "tmp").string(), options.limits.maxUploadBytesHeld);
        if (!uploads) return failure("cannot use the phone's tmp folder: " + uploads.error().localizedDescription);
        server->m_uploads.emplace(std::move(*uploads));
        // Uploads a killed server left; an hour old, so another server's upload in flight stays.
        server->m_uploads->removeStale(std::chrono::hours(1));
        server->m_http = std::make_unique<HttpServer>(
            *server, options.limits,
            HttpHeaders{{"Content-Security-Policy",
                         "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; connect-src 'self'; frame-ancestors 'none'"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cache-Control", "no-store"}});
        // Every open page hears of each change to the settings, whoever made it.
        const auto suite = fs::path(server->m_container) / "Library" / "Preferences" / (std::string(kAppGroup) + ".plist");
        server->m_watcher = std::make_unique<SettingsWatcher>(suite.string(), [http = server->m_http.get()](std::uint64_t generation) {
            http->publish("settings", std::to_string(generation));
        });
        // A build that writes an extension's program or bundle again redraws every page, as an IDE's
        // preview follows the code; the phone takes it as the extension installed again.
        const auto programs = fs::path(tool.context.executablePath(kWidgetExtension)).parent_path();
        std::vector<WatchedFolder> built = {{programs.string(), {}}};
        for (const char* extension : {kWidgetExtension, kShareExtension, kLockedExtension}) {
            built[0].names.insert(built[0].names.end(), {extension, std::string(extension) + ".bundle"});
            built.push_back({tool.context.bundlePath(extension), {}});
        }
        server->m_buildWatcher = std::make_unique<SettingsWatcher>(
            std::move(built), std::chrono::milliseconds(150), [http = server->m_http.get(), builds = &server->m_builds](std::uint64_t generation) {
                ++*builds;
                http->publish("build", std::to_string(generation));
            });
        // The host app's reloads from a terminal (`quorvel widget reload`) show on the pages in Phone mode.
        server->m_scheduleWatcher = std::make_unique<SettingsWatcher>(
            std::vector<WatchedFolder>{{tool.context.deviceDirectory, {WidgetCenter::kFileName}}}, std::chrono::milliseconds(0),
            [http = server->m_http.get()](std::uint64_t generation) { http->publish("schedule", std::to_string(generation)); });
        return server;
    }

    ~PhoneServer() override {
        // The watchers feed the server, so they go first; each looks every 250 ms whether to stop,
        // so they are all told before any is waited for.
        for (auto* watcher : {m_watcher.get(), m_buildWatcher.get(), m_scheduleWatcher.get()})
            if (watcher) watcher->requestStop();
        m_scheduleWatcher.reset();
        m_buildWatcher.reset();
        m_watcher.reset();
        // Ending the server ends its sessions and the disk work it never ran; the folders of their
        // uploads are gathered and removed together, as each removal waits for the disk.
        if (m_uploads) m_uploads->gatherRemovals();
        m_http.reset();
        if (m_uploads) m_uploads->removeGathered();
        if (!m_scratch.empty()) removeOwnedFolder(m_scratch);
    }

    // Serves until stop(); false when answers in progress were left running.
    Result<bool> run();
    void stop() { m_http->stop(); }

    Admission admit(const HttpRequest& head) override;
    HttpResponse answer(HttpRequest& request) override;
    HttpResponse refusal(int status, const std::string& reason) override { return errorResponse(status, reason); }

private:
    PhoneServer(const Tool& tool, const ServeOptions& options)
        : m_tool(tool), m_options(options), m_languages(shippedLanguages(tool)),
          m_container(Foundation::PhoneStorage(tool.context.deviceDirectory).containerPath(kAppGroup)),
          m_hostNames(acceptedHostNames(options.host, options.allowedHosts)) {
        m_tool.quiet = true;
    }

    Result<HttpResponse> route(HttpRequest& req);
    Result<Tool> requestTool(const HttpRequest& req) const;
    Result<std::string> appearanceOf(const HttpRequest& req, const Tool& tool) const;
    Result<nlohmann::json> objectBody(const HttpRequest& req, const std::vector<std::string_view>& members) const;
    Result<std::string> pictureURL(const Tool& tool, const std::string& extension, const nlohmann::json& nodes, double width, double height,
                                   RenderingMode mode = RenderingMode::fullColor);
    // The same of a surface drawn in its screen's look (the page draws the wallpaper itself).
    Result<std::string> pictureURL(const Tool& tool, SurfacePicture picture);
    Result<nlohmann::json> settingsValues() const;
    Result<std::vector<Protocol::ListItem>> widgetItems(const Tool& tool) const;

    Result<HttpResponse> phoneInfo(const HttpRequest& req);
    Result<HttpResponse> surfaces(const HttpRequest& req);
    Result<HttpResponse> tap(const HttpRequest& req);
    Result<HttpResponse> pressControl(const HttpRequest& req);
    Result<HttpResponse> share(HttpRequest& req);
    Result<HttpResponse> locked(const HttpRequest& req);
    Result<HttpResponse> writeSetting(const HttpRequest& req);
    Result<HttpResponse> phoneFile(const HttpRequest& req);
    Result<HttpResponse> moveClock(const HttpRequest& req);
    Result<HttpResponse> hostAppReload(const HttpRequest& req);
    // Every widget and the control drawn now: "home", "lock" and "control" of the page's answer.
    // `placeholders`: the kinds drawn from their placeholder entry, redacted, as a widget just added shows.
    Result<nlohmann::json> drawWidgets(const Tool& tool, const std::string& appearance, const std::set<std::string>& placeholders = {});
    // The phone's widgets as its last reloads drew them, with when and why each was drawn.
    // `pageChangedSystem`: the asking page's user changed its language, text size, appearance or
    // phone since its last drawing. Each page is a phone of its own, so another tab's different
    // phone is never a change of this one's. Under m_phone.
    Result<nlohmann::json> phoneWidgets(const Tool& tool, const std::string& appearance, const std::string& look, bool pageChangedSystem);

    Tool m_tool;
    ServeOptions m_options;
    std::vector<std::string> m_languages;
    std::string m_container;
    std::vector<std::string> m_hostNames;
    std::string m_scratch;
    fs::path m_phoneRoot;
    std::optional<UploadStore> m_uploads;
    std::mutex m_phone;  // one extension run or drawing at a time: there is one phone
    std::atomic<unsigned> m_pictures{0};
    // The server goes before the watcher that feeds it (members end in reverse order).
    std::unique_ptr<HttpServer> m_http;
    std::atomic<std::uint64_t> m_builds{0};  // builds of the extensions seen since the server started
    // What the page's Phone mode shows, under m_phone: for each phone a page showed lately (its
    // look), the drawing of each widget as its last reload drew it.
    struct PhoneDrawing {
        nlohmann::json widgets;                      // "home", "lock" and "control"
        std::map<std::string, std::string> reloads;  // the last reload of each kind the drawing shows
        std::uint64_t used = 0;                      // when a page last asked for it
    };
    static constexpr std::size_t kPhonesDrawn = 16;  // phones kept; the one asked for least lately goes
    std::map<std::string, PhoneDrawing> m_drawn;
    std::uint64_t m_drawingsAsked = 0;
    std::uint64_t m_buildsSeen = 0;  // by Phone mode
    std::unique_ptr<SettingsWatcher> m_watcher;
    std::unique_ptr<SettingsWatcher> m_buildWatcher;
    std::unique_ptr<SettingsWatcher> m_scheduleWatcher;
};

Admission PhoneServer::admit(const HttpRequest& head) {
    const auto found = std::find_if(kRoutes.begin(), kRoutes.end(), [&](const Route& r) {
        return r.path.ends_with('/') && r.path.size() > 1 ? head.path.starts_with(r.path) : head.path == r.path;
    });
    RequestHead policyHead{head.method,           head.header("Host"),         head.header("Origin"),
                           head.header("Referer"), head.header("Content-Type"), head.header("Sec-Fetch-Site")};
    // A path we do not serve is still judged, so a foreign page learns nothing from a 404.
    const RouteRule unknown{{"GET"}, RouteBody::none, RouteAudience::anyone};
    // The settings are read with GET and written with POST; only the write has a body.
    RouteRule rule = found == kRoutes.end() ? unknown : found->rule;
    if (found != kRoutes.end() && found->path == "/api/settings" && head.method != "POST") rule.body = RouteBody::none;
    if (found != kRoutes.end() && found->path == "/api/surfaces") {
        if (head.param("mode").value_or("") == "phone") rule.methods = {"POST"};
        if (head.method != "POST") rule.body = RouteBody::none;
    }
    Admission admission;
    if (const auto verdict = judgeRequest(policyHead, rule, m_hostNames); !verdict.allowed()) {
        admission.refusal = errorResponse(verdict.status, verdict.reason);
        if (verdict.status == 405) admission.refusal->headers.emplace_back("Allow", [&] {
            std::string allow;
            for (auto m : rule.methods) allow += (allow.empty() ? "" : ", ") + std::string(m) + (m == "GET" ? ", HEAD" : "");
            return allow;
        }());
        return admission;
    }
    if (found == kRoutes.end()) {
        admission.refusal = errorResponse(404, "no such page: " + head.path);
        return admission;
    }
    admission.body = rule.body;
    admission.answerOn = found->answerOn;
    // A HEAD of the event stream learns its type; only a GET subscribes.
    if (admission.answerOn == AnswerOn::eventStream && head.method == "HEAD") admission.answerOn = AnswerOn::networkThread;
    admission.maxBodyBytes = rule.body == RouteBody::upload ? m_options.limits.maxUploadBytes : m_options.limits.maxJsonBytes;
    if (rule.body == RouteBody::upload) {
        // A length that cannot fit beside the uploads the phone holds now is refused before a byte is written.
        if (head.contentLength && *head.contentLength > m_uploads->maxBytesHeld() - std::min(m_uploads->maxBytesHeld(), m_uploads->bytesHeld())) {
            admission.refusal = errorResponse(503, "the phone holds as many uploads as it takes; try again shortly");
            return admission;
        }
        // Runs on the disk thread: it holds the store (its folder and budget), never the server, so the
        // server always ends on the thread that owns it, cleaning up as it goes.
        admission.createUpload = [uploads = *m_uploads, name = sanitizedUploadName(head.param("name").value_or(""))]() -> Result<Upload> {
            return uploads.create(name);
        };
    }
    return admission;
}

HttpResponse PhoneServer::answer(HttpRequest& request) {
    try {
        auto routed = route(request);
        return routed ? std::move(*routed) : failureResponse(routed.error());
    } catch (const std::exception& e) {
        // Only what the standard library throws gets here (no memory, a file gone mid-walk):
        // our own failures are Results. The server goes on either way.
        return errorResponse(500, e.what());
    }
}

Result<HttpResponse> PhoneServer::route(HttpRequest& req) {
    const auto page = [](std::string_view body, const char* type) {
        HttpResponse response;
        response.contentType = type;
        response.body = std::string(body);
        return response;
    };
    const std::string& path = req.path;
    if (path == "/" || path == "/index.html") return page(kPageHTML, "text/html; charset=utf-8");
    if (path == "/app.js") return page(kPageScript, "text/javascript; charset=utf-8");
    if (path == "/style.css") return page(kPageStyle, "text/css; charset=utf-8");
    if (path == "/api/phone") return phoneInfo(req);
    if (path == "/api/events") return page("", "text/event-stream");
    if (path == "/api/settings" && req.method == "POST") return writeSetting(req);
    if (path == "/api/settings") {
        std::lock_guard phone(m_phone);
        return jsonResponse({{"values", TRY(settingsValues())}});
    }
    if (path == "/api/surfaces") return surfaces(req);
    if (path == "/api/tap") return tap(req);
    if (path == "/api/control") return pressControl(req);
    if (path == "/api/locked") return locked(req);
    if (path == "/api/share") return share(req);
    if (path == "/api/clock") return moveClock(req);
    if (path == "/api/reload") return hostAppReload(req);
    if (path.starts_with("/phone/")) return phoneFile(req);
    return errorResponse(404, "no such page: " + path);
}

// The first system of each appearance that not every system has, for the page to offer each only there.
nlohmann::json appearancesSince() {
    nlohmann::json since = nlohmann::json::object();
    for (const auto& appearance : kAppearances)
        if (const auto version = appearanceSince(appearance)) since[appearance] = *version;
    return since;
}

Result<HttpResponse> PhoneServer::phoneInfo(const HttpRequest& req) {
    const Tool tool = TRY(requestTool(req));
    std::vector<std::string> textSizes;
    for (auto size = int(CoreGraphics::DynamicTypeSize::xSmall); size <= int(CoreGraphics::kLargestDynamicTypeSize); ++size)
        textSizes.push_back(CoreGraphics::dynamicTypeSizeName(CoreGraphics::DynamicTypeSize(size)));
    // The phone the tool was started with is always one the page offers (a screen or system of
    // its own, a language the extensions do not ship): otherwise the page would show another.
    // Only a value a request may name, as the page will name it.
    const auto offering = [](std::vector<std::string> values, const std::string& own, bool askable) {
        if (askable && std::find(values.begin(), values.end(), own) == values.end()) values.push_back(own);
        return values;
    };
    Foundation::ScreenSize screen;
    return jsonResponse({{"languages", offering(m_languages, tool.context.language, isLanguageTag(tool.context.language))},
                         {"screens", offering(kScreens, tool.context.screenText, Foundation::ScreenSize::parse(tool.context.screenText, screen))},
                         {"systems", offering(kSystems, tool.context.osVersion, isSystemVersion(tool.context.osVersion))},
                         {"appearances", kAppearances},
                         {"appearanceSince", appearancesSince()},
                         {"textSizes", textSizes}, {"modes", kModes}, {"reloadBudget", tool.context.reloadBudget},
                         {"defaults", {{"lang", tool.context.language}, {"screen", tool.context.screenText}, {"os", tool.context.osVersion}}},
                         {"maxUploadBytes", m_options.limits.maxUploadBytes}, {"device", tool.context.deviceDirectory}});
}

Result<Tool> PhoneServer::requestTool(const HttpRequest& req) const {
    Tool tool = m_tool;
    if (const auto param = req.param("lang")) {
        const std::string& lang = *param;
        if (!isLanguageTag(lang)) return httpError(400, "lang must be a language tag such as en or zh-Hans");
        tool.context.language = lang;
    }
    if (const auto param = req.param("screen")) {
        const std::string& screen = *param;
        if (!Foundation::ScreenSize::parse(screen, tool.context.screen)) return httpError(400, "screen must be WIDTHxHEIGHT in points, e.g. 390x844");
        tool.context.screenText = screen;
    }
    if (const auto param = req.param("os")) {
        const std::string& os = *param;
        if (!isSystemVersion(os) || Foundation::OperatingSystemVersion::parse(os).majorVersion == 0)
            return httpError(400, "os must be a system version such as 18.0");
        tool.context.osVersion = os;
    }
    if (const auto param = req.param("text")) {
        if (!CoreGraphics::dynamicTypeSizeFromName(*param)) return httpError(400, "text must be a text size such as large or accessibility5");
        tool.context.textSize = *param;
    }
    return tool;
}

Result<std::string> PhoneServer::appearanceOf(const HttpRequest& req, const Tool& tool) const {
    const std::string appearance = req.param("appearance").value_or("light");
    if (std::find(kAppearances.begin(), kAppearances.end(), appearance) == kAppearances.end())
        return httpError(400, "appearance must be light, dark, tinted, clear-light or clear-dark");
    // A system older than the appearance shows its Home Screen light (before iOS 18, its only one).
    return appearanceRefusal(appearance, tool.context.osVersion) ? std::string("light") : appearance;
}

// The body as a JSON object whose members are among `members`: a member name outside them is
// refused as soon as it is read, before its value is parsed, and so is nesting no form sends.
Result<nlohmann::json> PhoneServer::objectBody(const HttpRequest& req, const std::vector<std::string_view>& members) const {
    using Event = nlohmann::json::parse_event_t;
    // The parser stops only when its callback throws; this is thrown and caught here alone.
    struct Refused {
        std::string why;
    };
    std::size_t values = 0;
    const auto check = [&](int depth, Event event, nlohmann::json& parsed) {
        const bool isValue = event == Event::value || event == Event::object_start || event == Event::array_start;
        if (isValue && ++values > kMaxJsonValues) throw Refused{"the request's body holds more values than any form sends"};
        if (depth > kMaxJsonDepth) throw Refused{"the request's body is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
        if (event == Event::key && depth == 1 && std::find(members.begin(), members.end(), parsed.get_ref<const std::string&>()) == members.end())
            throw Refused{"the request's body has a member \"" + Foundation::validUTF8(parsed.get<std::string>()) + "\" this address does not take"};
        return true;
    };
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(req.body, check, false);
    } catch (const Refused& refused) {
        return httpError(400, refused.why);
    }
    if (json.is_discarded() || !json.is_object()) return httpError(400, "the request's body is not a JSON object");
    return json;
}

Result<std::string> PhoneServer::pictureURL(const Tool& tool, const std::string& extension, const nlohmann::json& nodes, double width,
                                            double height, RenderingMode mode) {
    SurfacePicture picture;
    picture.extension = extension;
    picture.nodes = nodes;
    picture.width = width;
    picture.height = height;
    picture.mode = mode;
    return pictureURL(tool, std::move(picture));
}

Result<std::string> PhoneServer::pictureURL(const Tool& tool, SurfacePicture picture) {
    const auto path = fs::path(m_scratch) / (std::to_string(++m_pictures) + ".png");
    picture.file = path.string();
    TRY(writePicture(tool, picture));
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    fs::remove(path, ec);  // a picture left behind goes with the scratch folder when the server stops
    if (!in.good() && !in.eof()) return failure("cannot read the picture just drawn");
    return "data:image/png;base64," + Foundation::base64Encode(bytes);
}

// The suite's values; null when the phone has no app group. A suite that is there but cannot be
// read is an error, never shown as one without settings.
Result<nlohmann::json> PhoneServer::settingsValues() const {
    nlohmann::json values = nlohmann::json::object();
    auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup);
    if (!suite) return nlohmann::json();
    auto contents = Foundation::readSuiteFile(suite->path());
    if (!contents) return httpError(500, "cannot read the settings: " + contents.error().localizedDescription);
    for (const auto& [key, value] : contents->values) values[Foundation::validUTF8(key)] = plistToJSON(value);
    return values;
}

Result<std::vector<Protocol::ListItem>> PhoneServer::widgetItems(const Tool& tool) const {
    // Below the extension's minimum system version the system lists none of its widgets.
    if (tool.context.systemTooOldFor(kWidgetExtension)) return std::vector<Protocol::ListItem>{};
    return TRY(extensions::list(tool.context)).items;
}

// Every widget drawn as its screen shows it, and the control: what the page's phones show. In Phone
// mode the widgets are those the last reloads drew.
Result<HttpResponse> PhoneServer::surfaces(const HttpRequest& req) {
    const Tool tool = TRY(requestTool(req));
    const std::string appearance = TRY(appearanceOf(req, tool));
    const std::string modeName = req.param("mode").value_or("preview");
    if (std::find(kModes.begin(), kModes.end(), modeName) == kModes.end()) return httpError(400, "mode must be preview or phone");
    const PageMode mode = modeName == "phone" ? PageMode::phone : PageMode::preview;
    const ScreenLook home = homeScreenLook(appearance), lock = lockScreenLook();
    std::lock_guard phone(m_phone);
    nlohmann::json answer = {{"screen", {{"width", tool.context.screen.width}, {"height", tool.context.screen.height}}},
                             {"os", tool.context.osVersion}, {"language", tool.context.language}, {"appearance", appearance},
                             {"textSize", tool.context.textSize.empty() ? "large" : tool.context.textSize}, {"mode", modeName},
                             {"wallpaper", {{"home", home.wallpaper.hex().substr(0, 7)}, {"lock", lock.wallpaper.hex().substr(0, 7)}}},
                             {"settings", TRY(settingsValues())}};
    const std::string look = tool.context.language + "|" + tool.context.textSize + "|" + appearance + "|" + tool.context.screenText + "|" +
                             tool.context.osVersion;
    // The page says when its own user changed its phone: the server cannot tell that from the looks
    // of several tabs, each showing a phone of its own.
    const bool pageChangedSystem = req.param("change").value_or("") == "system";
    answer.update(mode == PageMode::phone ? TRY(phoneWidgets(tool, appearance, look, pageChangedSystem)) : TRY(drawWidgets(tool, appearance)));
    return jsonResponse(answer);
}

Result<nlohmann::json> PhoneServer::drawWidgets(const Tool& tool, const std::string& appearance, const std::set<std::string>& placeholders) {
    const ScreenLook home = homeScreenLook(appearance), lock = lockScreenLook();
    nlohmann::json answer = {{"home", nlohmann::json::array()}, {"lock", nlohmann::json::array()}, {"control", nullptr}};
    // Each widget's extension run and drawing is a piece of its own, on every core; the answer
    // lists them in bundle order all the same.
    struct Piece {
        Protocol::ListItem item;
        std::string family;  // none: the control
    };
    std::vector<Piece> pieces;
    for (const auto& item : TRY(widgetItems(tool))) {
        if (item.type == Protocol::ItemType::control) pieces.push_back({item, ""});
        else
            for (const auto& family : item.families) pieces.push_back({item, family});
    }
    TRY(runInOrder<nlohmann::json>(
        pieces.size(), Foundation::System::usableCores(),
        [&](std::size_t i) -> Result<nlohmann::json> {
            const auto& [item, family] = pieces[i];
            if (family.empty()) {
                double width = 0, height = 0;
                auto nodes = controlNodes(item, "", width, height);
                return nlohmann::json{{"kind", item.kind}, {"title", item.title}, {"width", width}, {"height", height},
                                      {"elements", spokenElements(controlElements(item, nodes), tool.context.language)},
                                      {"image", TRY(pictureURL(tool, kWidgetExtension, nodes, width, height))}};
            }
            const bool homeScreen = WidgetKit::isHomeScreenFamily(*WidgetKit::familyFromName(family));
            const auto& look = homeScreen ? home : lock;
            const bool placeholder = placeholders.contains(item.kind);
            const auto rendered = TRY(renderWidgetRequest(tool, item.kind, family, look.mode, look.scheme,
                                                          placeholder ? Protocol::TimelineKind::placeholder : Protocol::TimelineKind::timeline));
            const auto& surface = rendered.surface;
            const auto regions = WidgetKit::tapRegions(TRY(drawnWidget(rendered)));
            SurfacePicture picture;
            picture.extension = kWidgetExtension;
            picture.nodes = surface.nodes;
            picture.width = surface.width;
            picture.height = surface.height;
            picture.mode = drawingModeOf(rendered.renderingMode);
            applyLook(picture, look, family);
            picture.wallpaper.reset();
            return nlohmann::json{{"kind", item.kind}, {"family", family}, {"width", surface.width}, {"height", surface.height},
                                  {"renderingMode", rendered.renderingMode}, {"placeholder", placeholder}, {"links", linksOf(surface.nodes)},
                                  {"taps", tapRegionsJSON(regions)},
                                  {"elements", spokenElements(markIgnoredLinks(surface.elements, regions), tool.context.language)},
                                  {"image", TRY(pictureURL(tool, std::move(picture)))}};
        },
        [&](std::size_t i, nlohmann::json& drawn) -> Result<void> {
            const auto& family = pieces[i].family;
            if (family.empty()) answer["control"] = std::move(drawn);
            else answer[WidgetKit::isHomeScreenFamily(*WidgetKit::familyFromName(family)) ? "home" : "lock"].push_back(std::move(drawn));
            return {};
        },
        nullptr, ExtensionMemoryScope::handedToWorkers()));
    return answer;
}

Result<nlohmann::json> PhoneServer::phoneWidgets(const Tool& tool, const std::string& appearance, const std::string& look,
                                                 bool pageChangedSystem) {
    auto center = TRY(loadWidgetCenter(tool.context));
    const auto before = center.toJSON();
    std::set<std::string> known;  // the widgets the phone showed before this drawing
    for (const auto& [kind, record] : center.widgets()) known.insert(kind);
    const std::uint64_t builds = m_builds;
    // A new language, text size or appearance is a change of the system; a new build, the
    // extension installed again: every widget reloads, free. Otherwise whatever fell due reloads.
    const bool systemChanged = pageChangedSystem || builds != m_buildsSeen;
    m_buildsSeen = builds;
    if (systemChanged) (void)TRY(center.systemChanged());  // the drawings below show what it did
    else (void)TRY(center.settle());
    TRY(center.noteSettings());
    // A widget is drawn only as its last reload drew it. One this phone has not drawn since that
    // reload is drawn now, from the settings as they are: right while they are the ones the reload
    // read. A widget showing older settings cannot be drawn so; on a phone no page drew it on (a
    // second tab's language, a shared link), it is the change of the system that look is: every
    // widget reloads, free.
    auto drawn = m_drawn.find(look);
    auto reloads = lastReloads(center);
    const auto shown = [&](const std::string& kind) {
        if (drawn == m_drawn.end()) return false;
        const auto it = drawn->second.reloads.find(kind);
        return it != drawn->second.reloads.end() && it->second == reloads.at(kind);
    };
    if (!systemChanged) {
        const auto& widgets = center.widgets();
        if (std::any_of(widgets.begin(), widgets.end(), [&](const auto& w) { return w.second.staleSince && !shown(w.first); })) {
            (void)TRY(center.systemChanged());
            TRY(center.noteSettings());
            reloads = lastReloads(center);
        }
    }
    // Written only when it changed: the page hears of each write, and would ask again.
    if (center.toJSON() != before) TRY(center.save());
    std::set<std::string> fresh;  // the kinds reloaded since this phone drew them
    for (const auto& [kind, reload] : reloads)
        if (!shown(kind)) fresh.insert(kind);
    // A widget just added shows its placeholder until its first timeline is drawn: this drawing
    // shows the placeholder and leaves the widget to draw, so the page's next drawing shows the timeline.
    std::set<std::string> added;
    for (const auto& [kind, reload] : reloads)
        if (!known.contains(kind)) added.insert(kind);
    if (drawn == m_drawn.end() || !fresh.empty()) {
        auto widgets = TRY(drawWidgets(tool, appearance, added));
        if (drawn != m_drawn.end()) {
            // The others keep what this phone drew of them.
            for (const char* screen : {"home", "lock"})
                for (auto& widget : widgets[screen]) {
                    if (fresh.contains(widget.value("kind", ""))) continue;
                    for (const auto& kept : drawn->second.widgets[screen])
                        if (kept.value("kind", "") == widget.value("kind", "") && kept.value("family", "") == widget.value("family", "")) widget = kept;
                }
        } else {
            if (m_drawn.size() >= kPhonesDrawn)
                m_drawn.erase(std::min_element(m_drawn.begin(), m_drawn.end(), [](const auto& a, const auto& b) { return a.second.used < b.second.used; }));
            drawn = m_drawn.emplace(look, PhoneDrawing{}).first;
        }
        drawn->second.widgets = std::move(widgets);
        drawn->second.reloads = std::move(reloads);
        for (const auto& kind : added) drawn->second.reloads.erase(kind);
    }
    drawn->second.used = ++m_drawingsAsked;
    nlohmann::json answer = drawn->second.widgets;
    const Date now = center.now();
    nlohmann::json schedule = nlohmann::json::object();
    std::optional<Date> nextOfAll;
    for (const auto& [kind, record] : center.widgets()) {
        const auto last = record.schedule.lastReload();
        const auto next = record.schedule.nextReload();
        if (next && (!nextOfAll || next->at < *nextOfAll)) nextOfAll = next->at;
        schedule[kind] = {{"lastReload", last ? reloadJSON(kind, *last) : nlohmann::json()},
                          {"nextReload", next ? reloadJSON(kind, *next) : nlohmann::json()},
                          {"staleSince", record.staleSince ? nlohmann::json(record.staleSince->timeIntervalSince1970) : nlohmann::json()},
                          {"budgetUsed", record.schedule.budgetUsed(now)},
                          {"budget", record.schedule.perDay()}};
    }
    answer["clock"] = {{"now", now.timeIntervalSince1970}, {"offset", center.clockOffset().count()},
                       {"nextReload", nextOfAll ? nlohmann::json(nextOfAll->timeIntervalSince1970) : nlohmann::json()}};
    answer["schedule"] = schedule;
    return answer;
}

Result<HttpResponse> PhoneServer::moveClock(const HttpRequest& req) {
    const Tool tool = TRY(requestTool(req));
    const auto parsed = Protocol::decode<ClockBody>(TRY(objectBody(req, {"minutes", "next"})));
    constexpr double kLongestMove = 7 * 24 * 60;  // a week, in minutes
    if (!parsed || (parsed->minutes.has_value() == parsed->next) ||
        (parsed->minutes && !(std::isfinite(*parsed->minutes) && *parsed->minutes > 0 && *parsed->minutes <= kLongestMove)))
        return httpError(400, "move the clock by {\"minutes\": 1 to 10080} or to {\"next\": true} reload");
    std::lock_guard phone(m_phone);
    auto center = TRY(loadWidgetCenter(tool.context));
    auto done = TRY(center.settle());
    if (parsed->next) {
        std::optional<Date> next;
        for (const auto& [kind, record] : center.widgets())
            if (const auto planned = record.schedule.nextReload(); planned && (!next || planned->at < *next)) next = planned->at;
        if (!next) return httpError(409, "the system plans no reload: every widget's policy is never and nobody asked");
        center.moveClock(between(center.now(), *next));
    } else {
        center.moveClock(std::chrono::duration<double, std::ratio<60>>(*parsed->minutes));
    }
    for (auto& more : TRY(center.settle())) done.push_back(std::move(more));
    TRY(center.noteSettings());
    TRY(center.save());
    nlohmann::json reloaded = nlohmann::json::array();
    for (const auto& [kind, reload] : done) reloaded.push_back(reloadJSON(kind, reload));
    return jsonResponse({{"now", center.now().timeIntervalSince1970}, {"reloaded", reloaded}});
}

Result<HttpResponse> PhoneServer::hostAppReload(const HttpRequest& req) {
    const Tool tool = TRY(requestTool(req));
    const auto parsed = Protocol::decode<ReloadBody>(TRY(objectBody(req, {"kind", "foreground"})));
    if (!parsed || (parsed->kind && parsed->kind->size() > 200))
        return httpError(400, "ask for a reload with {\"foreground\": true or false} and, for one kind, {\"kind\": KIND}");
    std::lock_guard phone(m_phone);
    auto center = TRY(loadWidgetCenter(tool.context));
    auto done = center.hostAppAsked(parsed->kind.value_or(""), parsed->foreground ? AppState::foreground : AppState::background);
    if (!done && parsed->kind && !center.widgets().contains(*parsed->kind)) return httpError(404, done.error().localizedDescription);
    if (!done) return done.error();
    TRY(center.noteSettings());
    TRY(center.save());
    nlohmann::json reloaded = nlohmann::json::array();
    for (const auto& [kind, reload] : *done) reloaded.push_back(reloadJSON(kind, reload));
    nlohmann::json waiting = nlohmann::json::array();
    for (const auto& [kind, record] : center.widgets())
        if (const auto pending = record.schedule.pendingRequest(); pending && (!parsed->kind || *parsed->kind == kind))
            if (const auto next = record.schedule.nextReload()) waiting.push_back(reloadJSON(kind, *next));
    return jsonResponse({{"now", center.now().timeIntervalSince1970}, {"reloaded", reloaded}, {"waiting", waiting}});
}

Result<HttpResponse> PhoneServer::tap(const HttpRequest& req) {
    const Tool tool = TRY(requestTool(req));
    const auto parsed = Protocol::decode<TapBody>(TRY(objectBody(req, {"kind", "family", "x", "y", "whole"})));
    if (!parsed) return httpError(400, "a tap names its widget's kind and family and the point x, y in points, or \"whole\": true");
    const auto& [kind, family, x, y, whole] = *parsed;
    if (!std::isfinite(x) || !std::isfinite(y)) return httpError(400, "the point must be finite");
    std::lock_guard phone(m_phone);
    bool known = false;
    for (const auto& item : TRY(widgetItems(tool)))
        if (item.kind == kind && item.type == Protocol::ItemType::widget)
            known = known || std::find(item.families.begin(), item.families.end(), family) != item.families.end();
    if (!known) return httpError(404, "this phone has no widget " + kind + " in the family " + family);
    const auto widget = TRY(drawnWidget(TRY(renderWidgetRequest(tool, kind, family))));
    // The last region is the widget as a whole, off every link.
    const auto tapped = whole ? Result<WidgetKit::WidgetTap>(WidgetKit::tapRegions(widget).back().tap) : WidgetKit::whatATapOpens(widget, {x, y});
    if (!tapped) return httpError(400, tapped.error().localizedDescription);
    auto answer = tapJSON(*tapped);
    answer["said"] = tapSentence(*tapped);
    return jsonResponse(answer);
}

Result<HttpResponse> PhoneServer::pressControl(const HttpRequest& req) {
    const Tool tool = TRY(requestTool(req));
    std::lock_guard phone(m_phone);
    if (tool.context.systemTooOldFor(kWidgetExtension) || !Foundation::OperatingSystemVersion::parse(tool.context.osVersion).isAtLeast({18, 0, 0}))
        return httpError(409, "Control Center shows the control from iOS 18.0; this phone runs iOS " + tool.context.osVersion);
    return jsonResponse(TRY(extensions::pressControl(tool.context)));
}

// The uploaded file goes into the phone's own tmp folder, under a name that cannot leave it; the
// share extension takes it from there, as it takes a file another app offers.
Result<HttpResponse> PhoneServer::share(HttpRequest& req) {
    const Tool tool = TRY(requestTool(req));
    if (!req.upload) return httpError(400, "the upload did not arrive");
    const std::string path = req.upload->path();
    const std::string name = fs::path(path).filename().string();
    const std::uint64_t size = req.upload->size();
    // The extension copies the file into the inbox; then the upload's folder goes, whatever happened.
    struct Release {
        std::optional<Upload>& upload;
        ~Release() { upload.reset(); }
    } release{req.upload};

    std::lock_guard phone(m_phone);
    const auto answer = TRY(shareFiles(tool, {path}, {}));
    const auto& overlay = answer.surface;
    // The extension reports the overlay as last shown; each earlier message sat in the same label.
    nlohmann::json frames = nlohmann::json::array();
    const std::string last = answer.messages.empty() ? "" : answer.messages.back().text;
    for (const auto& message : answer.messages) {
        auto nodes = CoreGraphics::nodesFromJSON(overlay.nodes);
        for (auto& node : nodes)
            if (node.type == CoreGraphics::RenderNode::Type::text && node.text == last) node.text = message.text;
        frames.push_back({{"at", message.at}, {"key", message.key}, {"text", message.text},
                          {"image", TRY(pictureURL(tool, kShareExtension, CoreGraphics::nodesToJSON(nodes), overlay.width, overlay.height))}});
    }
    nlohmann::json record;
    if (auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup)) {
        auto contents = suite->contents();
        if (!contents) return httpError(500, "cannot read the settings: " + contents.error().localizedDescription);
        if (auto value = contents->values.find(quorvel::kPendingRecordKey); value != contents->values.end()) record = plistToJSON(value->second);
    }
    nlohmann::json inbox;
    if (answer.inboxFile) {
        const auto file = fs::path(m_container) / quorvel::kInboxDirectory / *answer.inboxFile;
        std::error_code ec;
        const auto relative = fs::relative(file, m_phoneRoot, ec);
        const auto bytes = fs::file_size(file, ec);
        if (ec) return httpError(500, "the share left " + *answer.inboxFile + " in the inbox, which cannot be read: " + ec.message());
        inbox = {{"name", *answer.inboxFile}, {"bytes", bytes}, {"url", "/phone/" + relative.generic_string()}};
    }
    return jsonResponse({{"uploaded", {{"name", name}, {"bytes", size}}}, {"chosenType", answer.chosenType}, {"frames", frames},
                         {"width", overlay.width}, {"height", overlay.height}, {"elements", spokenElements(overlay.elements, tool.context.language)}, {"opened", answer.opened}, {"completed", answer.completed},
                         {"inbox", inbox}, {"pendingRecord", record}});
}

Result<HttpResponse> PhoneServer::locked(const HttpRequest& req) {
    const Tool tool = TRY(requestTool(req));
    const auto parsed = Protocol::decode<LockedBody>(TRY(objectBody(req, {"script"})));
    if (!parsed || parsed->script.size() > 2000)
        return httpError(400, "name the view finder's events as a script, e.g. {\"script\":\"appear,unlock-fail\"}");
    const std::string& script = parsed->script;
    // An unknown event is the page's mistake: 400.
    if (auto events = LockedCameraCapture::parseScript(script); !events) return httpError(400, events.error().localizedDescription);
    std::lock_guard phone(m_phone);
    const auto answer = TRY(runLocked(tool, script));
    // The report without the screen's nodes, and the screen as a picture.
    nlohmann::json json = answer;
    json.erase("surface");
    json["image"] = TRY(pictureURL(tool, kLockedExtension, answer.surface.nodes, answer.width, answer.height));
    json["elements"] = spokenElements(answer.surface.elements, tool.context.language);
    return jsonResponse(json);
}

Result<HttpResponse> PhoneServer::writeSetting(const HttpRequest& req) {
    const auto parsed = Protocol::decode<SettingBody>(TRY(objectBody(req, {"key", "value"})));
    if (!parsed || std::find(kPageSettings.begin(), kPageSettings.end(), parsed->key) == kPageSettings.end())
        return httpError(400, "the page writes only kWidget_devices and kWidget_bg_color");
    if (!parsed->value) return httpError(400, "give the setting's value (null removes it)");
    const std::string& key = parsed->key;
    const nlohmann::json& value = *parsed->value;
    std::lock_guard phone(m_phone);
    auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup);
    if (!suite) return httpError(409, std::string("the phone has no app group \"") + kAppGroup + "\"");
    if (value.is_null()) {
        if (auto removed = suite->removeObjectForKey(key); !removed) return httpError(500, removed.error().localizedDescription);
    } else {
        auto converted = plistFromJSON(value, kValueDepthInSuite);
        if (!converted) return httpError(400, converted.error().localizedDescription + "; nothing was stored");
        if (auto stored = suite->setObject(*converted, key); !stored) return httpError(500, stored.error().localizedDescription);
    }
    return jsonResponse({{"values", TRY(settingsValues())}});
}

// A file of the phone, for a person to look at: nothing outside the phone's folder is served,
// whatever the path or a link inside the phone says.
Result<HttpResponse> PhoneServer::phoneFile(const HttpRequest& req) {
    const fs::path relative = fs::path(req.path.substr(std::string_view("/phone/").size())).lexically_normal();
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return httpError(403, "that path leads outside the phone");
    std::error_code ec;
    const auto file = fs::canonical(m_phoneRoot / relative, ec);
    if (ec) return httpError(404, "the phone has no file " + relative.generic_string());
    const auto inside = file.lexically_relative(m_phoneRoot);
    if (inside.empty() || *inside.begin() == "..") return httpError(403, "that path leads outside the phone");
    if (!fs::is_regular_file(file, ec)) return httpError(404, relative.generic_string() + " is not a file");
    struct stat info {};
    // The path was checked above, but a link put in its place since would be followed: the last part
    // is opened without following one, and what was opened must still lie inside the phone.
    auto opened = Foundation::System::openRegularFileForReading(file.string(), info, relative.generic_string(), Foundation::System::FollowLinks::no);
    if (!opened) return httpError(404, "cannot read " + relative.generic_string());
    const auto reached = fs::read_symlink("/proc/self/fd/" + std::to_string(opened->get()), ec);
    const auto reachedInside = ec ? fs::path("..") : reached.lexically_relative(m_phoneRoot);
    if (reachedInside.empty() || *reachedInside.begin() == "..") return httpError(403, "that path leads outside the phone");
    HttpResponse response;
    response.contentType = "application/octet-stream";
    response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + sanitizedUploadName(file.filename().string()) + "\"");
    response.file = std::move(*opened);
    response.fileSize = std::uint64_t(info.st_size);
    return response;
}

Result<bool> PhoneServer::run() {
    if (const auto cap = m_http->raiseDescriptorLimit(); cap < m_options.limits.maxConnections)
        std::cerr << "quorvel serve: the descriptor limit allows " << cap << " connections, not " << m_options.limits.maxConnections << std::endl;
    const auto port = m_http->bind(m_options.host, m_options.port);
    // The server names the address and the system's reason, once.
    if (!port) return port.error();
    const std::string shownHost = m_options.host.find(':') != std::string::npos ? "[" + m_options.host + "]" : m_options.host;
    const std::string url = "http://" + shownHost + ":" + std::to_string(*port) + "/";
    m_tool.print({{"url", url}, {"device", m_tool.context.deviceDirectory}},
                 "The phone is at " + url + " (phone folder " + m_tool.context.deviceDirectory + "); Ctrl-C stops the server.\n");
    std::cout << std::flush;
    if (!isLoopback(m_options.host))
        std::cerr << "quorvel serve: listening on " << m_options.host << ": anyone on the network can drive the phone (open it, tap, share, change its settings)" << std::endl;
    // Answers in progress get a moment to finish once their extensions are ended (runPhoneServer);
    // stopping never waits longer than that.
    return m_http->run(std::chrono::milliseconds(1500));
}

}  // namespace

Result<void> runPhoneServer(const Tool& tool, const ServeOptions& options, int, char**) {
    // Ctrl-C, SIGTERM, a closed terminal (SIGHUP) and SIGQUIT stop the server cleanly: every thread
    // leaves them to one that waits for them.
    // Blocked before the server starts its threads, which inherit the mask; one started earlier
    // would take the signal and end the process at once, leaving its scratch folder behind.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGQUIT);
    const sigset_t before = TRY(Foundation::System::blockSignals(signals));
    // These two fail only for values the C library does not know, and without them the server still
    // serves: a write to a gone client would end it, and memory would grow with the workers.
    (void)Foundation::System::ignoreBrokenPipes();
    // Each worker would otherwise keep an arena of its own, holding on to what its last request freed.
    (void)Foundation::System::limitAllocatorArenas(2);
    auto made = PhoneServer::make(tool, options);
    if (!made) {
        // No server: Ctrl-C ends the process as before. Putting back a mask it just read cannot fail.
        (void)Foundation::System::restoreSignalMask(before);
        return made.error();
    }
    auto server = std::move(*made);
    std::weak_ptr<PhoneServer> weak = server;
    // Set by this thread once the server is done; the stopper is joined before it goes.
    std::atomic<bool> over{false};
    std::thread stopper([weak, signals, &over] {
        // Either signal, or a wait that cannot be made (only for a set of no valid signals), stops it.
        (void)Foundation::System::waitForSignal(signals);
        if (over.load()) return;
        if (auto self = weak.lock()) self->stop();
        // The extensions that answers wait for are ended with all they started, and no new one starts
        // (an answer drawing every widget would start the next): nothing of the server runs on after it.
        Foundation::stopAllProcesses(Foundation::AfterStop::refuse);
    });
    const auto finished = server->run();
    over = true;
    // It can fail only once the stopper has ended, when it has nothing left to wait for.
    (void)Foundation::System::signalThread(stopper.native_handle(), SIGTERM);
    stopper.join();
    if (!finished) return finished.error();
    if (!*finished) {
        // A request is still being answered, though not by an extension (they were ended, and no new
        // one starts): the process ends without it.
        std::cerr << "quorvel serve: stopped while a request was still running" << std::endl;
        std::cout << std::flush;
        std::_Exit(0);
    }
    return {};
}

}  // namespace device
