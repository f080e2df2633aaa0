// Sharing files with the share extension, as the share sheet of another app does.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <sstream>

#include "ExtensionKit/Protocol.h"
#include "Foundation/Unicode.h"
#include "Gallery.h"
#include "Tool.h"

namespace device {

namespace fs = std::filesystem;
namespace Protocol = ExtensionKit::Protocol;

namespace {

// FILE or FILE:TYPE,TYPE; a colon is taken as the start of the types only when the part before it
// names an existing file. File-system errors (names too long, folders that cannot be searched)
// count as "no such file" here and are reported by the caller in one line.
Protocol::Attachment attachmentFor(const std::string& argument) {
    // The error_code overloads of exists do not throw; a file-system error reads as false.
    std::error_code ec;
    Protocol::Attachment attachment{argument, {}};
    auto colon = argument.rfind(':');
    // The last colon is used: "a:b.txt:public.text" gives the path "a:b.txt" when that file exists
    // and the whole argument does not; an existing file whose name has a colon is kept whole.
    if (colon != std::string::npos && !fs::exists(argument, ec) && fs::exists(argument.substr(0, colon), ec)) {
        attachment.path = argument.substr(0, colon);
        std::stringstream list(argument.substr(colon + 1));
        // Empty types are skipped: "x.txt:a,,b" gives a and b, and "x.txt:" gives no types.
        for (std::string type; std::getline(list, type, ',');)
            if (!type.empty()) attachment.types.push_back(type);
    }
    return attachment;
}

// Why a file cannot be shared, in one line; none when it can.
std::optional<std::string> unshareable(const std::string& path) {
    // The shown name is made first so the message about an invalid name can still print it.
    const std::string shown = Foundation::validUTF8(path);
    if (!Foundation::isValidUTF8(path)) return "cannot share " + shown + ": its name is not valid UTF-8";
    std::error_code ec;
    // status follows symbolic links, so a link to a regular file can be shared.
    const auto status = fs::status(path, ec);
    if (ec) return "cannot share " + shown + ": " + ec.message();
    if (!fs::is_regular_file(status)) return "cannot share " + shown + ": not a regular file";
    return std::nullopt;
}

}  // namespace

nlohmann::json shareFiles(const Tool& tool, const std::vector<std::string>& files, Protocol::ShareRequest request) {
    for (const auto& argument : files) {
        auto attachment = attachmentFor(argument);
        std::error_code ec;
        // When the path cannot be made absolute, it is sent as given.
        auto absolute = fs::absolute(attachment.path, ec);
        if (!ec) attachment.path = absolute.string();
        request.attachments.push_back(std::move(attachment));
    }
    const auto answer = tool.context.launch(kShareExtension, request).get<Protocol::ShareAnswer>();
    nlohmann::json json = answer;
    // The surface is handed on under the name "overlay", the key the share command's --out reads.
    json["overlay"] = json["surface"];
    json.erase("surface");
    return json;
}

std::string describeShare(const nlohmann::json& answer) {
    std::ostringstream text;
    // A null chosen type prints as "none".
    text << "chosen type: " << (answer["chosenType"].is_null() ? "none" : answer["chosenType"].get<std::string>()) << "\n";
    for (const auto& m : answer["messages"]) {
        char at[32];
        // Width 6 keeps the times in one column: 1.5 prints as " 1.500 s".
        std::snprintf(at, sizeof at, "%6.3f s", m["at"].get<double>());
        text << "  " << at << "  " << (m["key"].is_null() ? "?" : m["key"].get<std::string>()) << ": " << m["text"].get<std::string>() << "\n";
    }
    if (!answer["opened"].is_null()) text << "host app opened: " << answer["opened"].get<std::string>() << "\n";
    if (answer["completed"].is_null()) text << "the request was never completed\n";
    else {
        char at[32];
        std::snprintf(at, sizeof at, "%.3f s", answer["completed"]["at"].get<double>());
        // The item count is written as JSON.
        text << "request completed at " << at << " with " << answer["completed"]["items"] << " items\n";
    }
    if (!answer["inboxFile"].is_null()) text << "inbox file: shared_photos/" << answer["inboxFile"].get<std::string>() << "\n";
    return text.str();
}

void addShareCommand(CLI::App& app, Tool& tool) {
    static std::vector<std::string> files;
    // Static so the flags outlive this function for the callback and the action.
    static bool noHostApp = false, openFails = false, loadFails = false, noItems = false, realtime = false;
    static std::string out;
    auto* share = app.add_subcommand("share", "Share files with the share extension as another app's share sheet does");
    share->add_option("FILE", files, "A file to share, optionally FILE:TYPE,TYPE with the type identifiers it is offered as");
    share->add_flag("--no-host-app", noHostApp, "No application object in the responder chain");
    share->add_flag("--open-fails", openFails, "The system refuses to open the host app");
    share->add_flag("--load-fails", loadFails, "The item provider delivers no file");
    share->add_flag("--no-items", noItems, "An empty share");
    share->add_flag("--realtime", realtime, "Wait on the wall clock (by default waits are skipped and reported in `at`)");
    share->add_option("--out", out, "Draw the overlay as last shown to this PNG (or .svg) file");
    share->callback([&tool] {
        // Checked while the command line is read, so it fails as a command-line error before any
        // action runs.
        if (files.empty() && !noItems) throw CLI::ValidationError("FILE", "name at least one file to share (or --no-items)");
        tool.action = [&tool] {
            // Every file is checked before the extension is launched; attachmentFor strips a :TYPE
            // suffix first so only the path is tested.
            for (const auto& f : files)
                if (auto why = unshareable(attachmentFor(f).path)) throw ToolError(*why);
            // By default the virtual clock skips waits; --realtime waits on the wall clock.
            tool.context.virtualClock = !realtime;
            Protocol::ShareRequest request;
            request.noHostApp = noHostApp;
            request.openFails = openFails;
            request.loadFails = loadFails;
            request.noItems = noItems;
            request.overlay = !out.empty();  // only a picture needs the overlay laid out
            // With --no-items no attachments are sent, even when files were named.
            auto answer = shareFiles(tool, noItems ? std::vector<std::string>{} : files, request);
            std::string text = describeShare(answer);
            if (!out.empty()) {
                const auto& overlay = answer["overlay"];
                writePicture(tool, kShareExtension, overlay["nodes"], overlay["size"]["width"], overlay["size"]["height"], out);
                text += "overlay drawn to " + out + "\n";
            }
            nlohmann::json json = answer;
            // The printed document leaves out the overlay and openAttempted; describeShare has
            // already read what it needs.
            json.erase("overlay");
            json.erase("openAttempted");
            tool.print(json, text);
        };
    });
}

}  // namespace device
