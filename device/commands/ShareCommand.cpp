// Sharing files with the share extension, as the share sheet of another app does.
#include <chrono>
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>

#include "ExtensionKit/Protocol.h"
#include "Foundation/Unicode.h"
#include "phone/Extensions.h"
#include "commands/Commands.h"
#include "drawing/Pictures.h"
#include "phone/PhoneRequests.h"
#include "phone/Surfaces.h"
#include "kit/Words.h"

namespace device {

namespace fs = std::filesystem;
namespace Protocol = ExtensionKit::Protocol;

namespace {

// Why a file cannot be shared, in one line; none when it can.
std::optional<std::string> unshareable(const std::string& path) {
    const std::string shown = Foundation::validUTF8(path);
    if (!Foundation::isValidUTF8(path)) return "cannot share " + shown + ": its name is not valid UTF-8";
    std::error_code ec;
    const auto status = fs::status(path, ec);
    if (ec) return "cannot share " + shown + ": " + ec.message();
    if (!fs::is_regular_file(status)) return "cannot share " + shown + ": not a regular file";
    return std::nullopt;
}

}  // namespace

// What became of the share, in plain words: each file named with its fate (the extension takes the
// first attachment only), what the extension showed, whether the host app was opened, and how the
// request ended. The extension's times are on the phone's clock, virtual unless --realtime: the
// wall-clock time the share took is said apart.
std::string describeShare(const Protocol::ShareAnswer& answer, const std::vector<std::string>& files, bool virtualClock, double wallSeconds) {
    std::ostringstream text;
    // The extension's own failure, if it showed one: any message after "importing".
    std::optional<std::string> failureShown;
    for (const auto& m : answer.messages)
        if (m.key.value_or("") != "share_importing") failureShown = m.text;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = Foundation::validUTF8(fs::path(attachmentFor(files[i]).path).filename().string());
        if (i > 0) text << name << ": not imported: the share extension takes only the first file\n";
        else if (answer.inboxFile) text << name << ": imported as shared_photos/" << *answer.inboxFile << "\n";
        else text << name << ": not imported" << (failureShown ? ": " + *failureShown : std::string()) << "\n";
    }
    if (files.empty()) text << "no files shared" << (failureShown ? ": " + *failureShown : std::string()) << "\n";
    text << "offered as: " << answer.chosenType.value_or("no type the extension takes") << "\n";
    text << "the share extension showed:\n";
    for (const auto& m : answer.messages) {
        char at[32];
        std::snprintf(at, sizeof at, "%6.3f s", m.at);
        text << "  " << at << "  " << m.text << "  (" << m.key.value_or("?") << ")\n";
    }
    if (answer.opened) text << "host app: opened with " << *answer.opened << "\n";
    else if (answer.openAttempted) text << "host app: not opened: the system refused to open it (the photo stays in the inbox)\n";
    else if (answer.inboxFile) text << "host app: not opened: the extension found no application to open it through\n";
    else text << "host app: not opened: nothing was imported\n";
    if (!answer.completed) text << "the share never finished: the sharing app would wait for it\n";
    else {
        std::ostringstream at;
        at << std::fixed << std::setprecision(3) << answer.completed->at << " s";
        if (virtualClock) at << " on the phone's virtual clock (its waits skipped; " << wallSeconds << " s of wall-clock time)";
        else at << " on the wall clock";
        const std::string items = answer.completed->items == 0 ? "returning nothing to the sharing app"
                                                               : "returning " + counted(answer.completed->items, "item") + " to the sharing app";
        text << "the share " << (answer.inboxFile ? "finished" : "ended, having failed,") << " at " << at.str() << ", " << items << "\n";
    }
    return text.str();
}

// This run's share options.
struct ShareOptions {
    std::vector<std::string> files;
    bool noHostApp = false, openFails = false, loadFails = false, noItems = false, realtime = false;
    std::string out;
};

void addShareCommand(CLI::App& app, Tool& tool) {
    auto options = std::make_shared<ShareOptions>();
    auto* share = app.add_subcommand("share", "Share files with the share extension as another app's share sheet does");
    share->add_option("FILE", options->files, "A file to share, optionally FILE:TYPE,TYPE with the type identifiers it is offered as");
    share->add_flag("--no-host-app", options->noHostApp, "No application object in the responder chain");
    share->add_flag("--open-fails", options->openFails, "The system refuses to open the host app");
    share->add_flag("--load-fails", options->loadFails, "The item provider delivers no file");
    share->add_flag("--no-items", options->noItems, "An empty share");
    share->add_flag("--realtime", options->realtime, "Wait on the wall clock (by default waits are skipped and reported in `at`)");
    share->add_option("--out", options->out, "Draw the overlay as last shown to this PNG (or .svg) file")->check(pictureNameProblem);
    share->callback([&tool, options] {
        if (options->files.empty() && !options->noItems) throw CLI::ValidationError("FILE", "name at least one file to share (or --no-items)");
        tool.action = [&tool, options]() -> Result<void> {
            for (const auto& f : options->files)
                if (auto why = unshareable(attachmentFor(f).path)) return failure(*why);
            tool.context.virtualClock = !options->realtime;
            Protocol::ShareRequest request;
            request.noHostApp = options->noHostApp;
            request.openFails = options->openFails;
            request.loadFails = options->loadFails;
            request.noItems = options->noItems;
            request.overlay = !options->out.empty() || tool.context.json;  // a picture and the elements need the overlay laid out
            const auto started = std::chrono::steady_clock::now();
            const auto answer = TRY(shareFiles(tool, options->noItems ? std::vector<std::string>{} : options->files, request));
            const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::string text = describeShare(answer, options->noItems ? std::vector<std::string>{} : options->files, tool.context.virtualClock, wallSeconds);
            if (!options->out.empty()) {
                TRY(writePicture(tool, kShareExtension, answer.surface.nodes, answer.surface.width, answer.surface.height, options->out));
                text += "overlay drawn to " + options->out + "\n";
            }
            // What the share did, without the overlay's nodes and the system's own bookkeeping.
            nlohmann::json json = answer;
            json.erase("surface");
            json.erase("openAttempted");
            json["elements"] = spokenElements(answer.surface.elements, tool.context.language);
            json["clock"] = tool.context.virtualClock ? "virtual" : "wall";
            json["wallClockSeconds"] = wallSeconds;
            tool.print(json, text);
            return {};
        };
    });
}

}  // namespace device
