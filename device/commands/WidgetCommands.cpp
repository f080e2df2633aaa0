// The widget extension: its bundle, timelines, rendered views and taps.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <iomanip>
#include <filesystem>
#include <sstream>

#include "ExtensionKit/Protocol.h"
#include "CoreGraphics/RenderNode.h"
#include "WidgetKit/WidgetFamily.h"
#include "phone/Extensions.h"
#include "commands/Commands.h"
#include "drawing/Pictures.h"
#include "phone/PhoneRequests.h"
#include "phone/Surfaces.h"
#include "drawing/Renderer.h"
#include "phone/WidgetCenter.h"
#include "HostAppContract.h"

namespace device {

namespace Protocol = ExtensionKit::Protocol;

namespace {

struct WidgetOptions {
    std::string kind;
    std::string family;
    std::string request = "timeline";
    std::string out;
    std::string at;
    std::string rendering;            // empty: as the system draws the family
    std::string appearance = "light"; // the Home Screen's, from iOS 18
    bool noBackdrop = false;          // the widget alone, without the wallpaper the screen shows beneath it
};

std::string describeNodes(const nlohmann::json& nodes) {
    std::ostringstream text;
    for (const auto& node : CoreGraphics::nodesFromJSON(nodes)) {
        const auto& f = node.frame;
        // Numbers as JSON writes them, as the node list shows them.
        text << "  " << CoreGraphics::typeName(node.type) << " at (" << nlohmann::json(f.x) << ", " << nlohmann::json(f.y) << ") "
             << nlohmann::json(f.width) << "x" << nlohmann::json(f.height);
        if (node.type == CoreGraphics::RenderNode::Type::link) text << "  -> " << node.url;
        if (node.type == CoreGraphics::RenderNode::Type::text) text << "  \"" << node.text << "\"";
        if (node.type == CoreGraphics::RenderNode::Type::image || node.type == CoreGraphics::RenderNode::Type::symbol) text << "  " << node.name;
        text << "\n";
    }
    return text.str();
}

// Hours and minutes since the day began ("9:36", "25:12"), with seconds when there are any.
std::string dayTime(TimeInterval since) {
    const long total = std::lround(since.count());
    char text[32];
    if (total % 60) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    else std::snprintf(text, sizeof text, "%ld:%02ld", total / 3600, total / 60 % 60);
    return text;
}

// A date on the phone's clock as a person reads it there, local time.
std::string clockTime(Date date) {
    // The phone's record holds dates up to the year 5000; anything else is shown as the latest.
    const std::time_t seconds = std::time_t(std::clamp(date.timeIntervalSince1970, 0.0, 95'000'000'000.0));
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%a %H:%M", &local);
    return text;
}

std::string shown(const std::string& background) { return background.empty() ? "the first background (no choice saved)" : "background \"" + background + "\""; }

nlohmann::json reloadJSON(const Reload& reload) {
    return {{"at", reload.at.timeIntervalSince1970}, {"reason", reasonName(reload.reason)}, {"cost", reload.budgeted ? "budget" : "free"}};
}

// The families `kind` declares, when the extension lists it as a widget: a family it does not
// declare is refused with those it does, instead of an empty widget. A kind it does not list is
// left to the extension, which names it in its own refusal.
Result<void> requireDeclaredFamily(const Tool& tool, const std::string& kind, const std::string& family) {
    if (family.empty()) return {};
    const auto answer = TRY(extensions::list(tool.context));
    for (const auto& item : answer.items) {
        if (item.kind != kind || item.type != Protocol::ItemType::widget) continue;
        if (std::find(item.families.begin(), item.families.end(), family) != item.families.end()) return {};
        std::string declared;
        for (const auto& f : item.families) declared += (declared.empty() ? "" : ", ") + f;
        return failure(kind + " does not offer the family " + family + "; it declares " + (declared.empty() ? std::string("none") : declared));
    }
    return {};
}

std::vector<std::string> familyNames() {
    std::vector<std::string> names;
    for (auto family : WidgetKit::allWidgetFamilies()) names.push_back(WidgetKit::familyName(family));
    return names;
}

}  // namespace

void addWidgetCommands(CLI::App& app, Tool& tool) {
    // The options of this run; the command's callbacks keep them as long as the command line lives.
    auto options = std::make_shared<WidgetOptions>();
    auto* widget = app.add_subcommand("widget", "Ask the widget extension for its widgets, timelines and views");
    widget->require_subcommand(1);

    widget->add_subcommand("list", "The widgets (and, from iOS 18.0, the control) in bundle order")->callback([&tool] {
        tool.action = [&tool]() -> Result<void> {
            // Below the extension's minimum system version the system lists none of its widgets.
            const auto answer = tool.context.systemTooOldFor(kWidgetExtension) ? Protocol::ListAnswer{} : TRY(extensions::list(tool.context));
            std::ostringstream text;
            for (const auto& item : answer.items) {
                text << item.kind << " (" << nlohmann::json(item.type).get<std::string>() << ")\n"
                     << "  " << item.displayName << ": " << item.description << "\n";
                if (item.type == Protocol::ItemType::widget) {
                    text << "  families:";
                    for (const auto& f : item.families) text << " " << f;
                    text << "\n";
                } else {
                    text << "  button: " << item.title << " [" << item.systemImage << "]\n";
                }
            }
            tool.print(answer, text.str());
            return {};
        };
    });

    auto* timeline = widget->add_subcommand("timeline", "A placeholder, snapshot or timeline of a widget");
    timeline->add_option("--kind", options->kind, "The widget's kind, e.g. Quorvel_Widget")->required();
    timeline->add_option("--family", options->family, "The widget family (default: the widget's first)")->check(CLI::IsMember(familyNames()));
    timeline->add_option("--request", options->request, "placeholder, snapshot or timeline (default timeline)")
        ->check(CLI::IsMember({"placeholder", "snapshot", "timeline"}));
    timeline->callback([&tool, options] {
        tool.action = [&tool, options]() -> Result<void> {
            TRY(requireDeclaredFamily(tool, options->kind, options->family));
            Protocol::TimelineRequest request;
            request.kind = options->kind;
            if (!options->family.empty()) request.family = options->family;
            request.timelineRequest = nlohmann::json(options->request).get<Protocol::TimelineKind>();
            const auto answer = TRY(extensions::timeline(tool.context, request));
            std::ostringstream text;
            text << options->request << " of " << options->kind << " (" << answer.family << ")\n";
            for (const auto& entry : answer.entries) text << "  entry " << entry.dump() << "\n";
            text << "  reload policy: " << answer.policy.value_or("none") << "\n";
            tool.print(answer, text.str());
            return {};
        };
    });

    auto* render = widget->add_subcommand("render", "Lay a widget's current entry out at its family's size on this screen");
    render->add_option("--kind", options->kind, "The widget's kind")->required();
    render->add_option("--family", options->family, "The widget family, e.g. systemMedium")->required()->check(CLI::IsMember(familyNames()));
    render->add_option("--out", options->out, "Also draw it to this .png (or .svg) file, on the wallpaper its screen shows beneath it")
        ->check(pictureNameProblem);
    render->add_flag("--no-backdrop", options->noBackdrop, "Draw the widget alone, without the wallpaper beneath it (with --out)")
        ->needs("--out");
    render->add_option("--rendering", options->rendering, "fullColor, accented or vibrant (default: vibrant on the Lock Screen, else full colour)")
        ->check(CLI::IsMember({"fullColor", "accented", "vibrant"}));
    render->add_option("--appearance", options->appearance,
                       "The Home Screen's appearance: light, dark or tinted from iOS 18, clear-light or clear-dark from iOS 26 (default light)")
        ->check(CLI::IsMember(kAppearances));
    render->add_option("--request", options->request,
                       "The entry drawn: timeline (the current one), snapshot, or placeholder (drawn redacted, as the system draws it) (default timeline)")
        ->check(CLI::IsMember({"placeholder", "snapshot", "timeline"}));
    render->callback([&tool, options] {
        tool.action = [&tool, options]() -> Result<void> {
            if (auto why = appearanceRefusal(options->appearance, tool.context.osVersion)) return failure(*why);
            TRY(requireDeclaredFamily(tool, options->kind, options->family));
            // The screen the family lives on, as the gallery and the snapshots show it: the Home
            // Screen in its appearance (tinted draws accented over dark), or the Lock Screen.
            const bool homeScreen = WidgetKit::isHomeScreenFamily(*WidgetKit::familyFromName(options->family));
            auto look = homeScreen ? homeScreenLook(options->appearance) : lockScreenLook();
            if (!options->rendering.empty()) look.mode = nlohmann::json(options->rendering).get<Protocol::RenderingMode>();
            const auto entry = nlohmann::json(options->request).get<Protocol::TimelineKind>();
            const auto answer = TRY(renderWidgetRequest(tool, options->kind, options->family, look.mode, look.scheme, entry));
            // The surface's size and nodes beside the widget's names.
            nlohmann::json json = answer.surface;
            json.update({{"kind", answer.kind}, {"family", answer.family}, {"request", options->request}, {"renderingMode", answer.renderingMode},
                         {"elements", spokenElements(answer.surface.elements, tool.context.language)}});
            std::string text = options->kind + " " + options->family + " " + nlohmann::json(answer.surface.width).dump() + "x" +
                               nlohmann::json(answer.surface.height).dump() + " points, " + options->request + " entry" +
                               (entry == Protocol::TimelineKind::placeholder ? " (redacted)" : "") + ", drawn " +
                               nlohmann::json(answer.renderingMode).get<std::string>() + "\n" + describeNodes(answer.surface.nodes);
            if (!options->out.empty()) {
                SurfacePicture picture;
                picture.file = options->out;
                picture.width = answer.surface.width;
                picture.height = answer.surface.height;
                picture.nodes = answer.surface.nodes;
                picture.extension = kWidgetExtension;
                picture.mode = drawingModeOf(answer.renderingMode);
                applyLook(picture, look, options->family);
                // The glass is the container background, the widget's own: it stays without the wallpaper.
                if (options->noBackdrop) picture.wallpaper.reset();
                TRY(writePicture(tool, picture));
                const std::string screen = homeScreen ? "the " + options->appearance + " Home Screen's wallpaper" : std::string("the Lock Screen's wallpaper");
                json["out"] = options->out;
                json["backdrop"] = options->noBackdrop ? nlohmann::json() : nlohmann::json(homeScreen ? "homeScreen-" + options->appearance : "lockScreen");
                text += "drawn to " + options->out + (options->noBackdrop ? ", the widget alone (--no-backdrop)" : ", on " + screen + " as the snapshots show it") + "\n";
            }
            tool.print(json, text);
            return {};
        };
    });

    struct ScheduleOptions {
        double hours = 24;
        std::string kind = "Quorvel_Widget";
        std::vector<std::string> events;
        bool foreground = false;
    };
    auto schedule = std::make_shared<ScheduleOptions>();
    auto* day = widget->add_subcommand("schedule", "Play the phone's reloads of a widget over hours on a virtual clock: when, why, and what it shows");
    // CLI11's range lets NaN through (every comparison with it is false), and a day of NaN hours never ends.
    day->add_option("--hours", schedule->hours, "How many hours to play (default 24)")
        ->check([](const std::string& text) {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            return std::isfinite(value) ? std::string() : "'" + text.substr(0, 40) + "' is not a finite number of hours";
        })
        ->check(CLI::Range(0.0, 24.0 * 31));
    day->add_option("--kind", schedule->kind, "The widget's kind (default Quorvel_Widget)");
    day->add_option("--event", schedule->events,
                    "What the host app or the user does, H:MM=WHAT since the day began, WHAT one of settings[:BACKGROUND], "
                    "reload-foreground, reload-background, language, text-size, appearance; repeat it or separate with commas")
        ->delimiter(',');
    day->callback([&tool, schedule] {
        std::vector<DayEvent> events;
        for (const auto& text : schedule->events) {
            auto event = parseDayEvent(text);
            if (!event) throw CLI::ValidationError("--event", event.error().localizedDescription);
            if (event->at.count() > schedule->hours * 3600) throw CLI::ValidationError("--event", text + " comes after the day played (--hours)");
            events.push_back(*event);
        }
        tool.action = [&tool, schedule, events]() -> Result<void> {
            // The extension answers once, as it will at every reload: its policy, and how far its
            // last entry lies ahead; the rest of the day is the system's rules.
            Protocol::TimelineRequest request;
            request.kind = schedule->kind;
            const Date asked = Date::now();
            const auto answer = TRY(extensions::timeline(tool.context, request));
            double lastEntry = asked.timeIntervalSince1970;
            std::string background;
            for (const auto& entry : answer.entries) {
                if (!entry.is_object()) continue;
                // Beyond a century the day could not reach it anyway.
                if (entry.contains("date") && entry["date"].is_number())
                    lastEntry = std::clamp(entry["date"].get<double>(), lastEntry, asked.timeIntervalSince1970 + 100 * 365 * 86400.0);
                if (entry.contains(quorvel::kEntryBackgroundKey) && entry[quorvel::kEntryBackgroundKey].is_string())
                    background = entry[quorvel::kEntryBackgroundKey].get<std::string>();
            }
            const std::string policyName = answer.policy.value_or("atEnd");
            const auto policy = policyName == "never"   ? WidgetKit::TimelineReloadPolicy::never()
                                : policyName == "after" ? WidgetKit::TimelineReloadPolicy::after(Date{lastEntry})
                                                        : WidgetKit::TimelineReloadPolicy::atEnd();
            const int budget = tool.context.reloadBudget;
            const auto played = playDay(schedule->hours, budget, policy, between(asked, Date{lastEntry}), background, events);

            std::ostringstream text;
            const long spread = std::lround(ReloadSchedule::kWindow.count() / budget / 60);
            text << schedule->kind << " over " << std::setprecision(6) << schedule->hours << " hours: " << answer.entries.size()
                 << " entr" << (answer.entries.size() == 1 ? "y" : "ies") << " a timeline, reload policy " << policyName << "; a budget of "
                 << budget << " reloads a day, spread one per " << spread << " min\n";
            nlohmann::json steps = nlohmann::json::array();
            std::deque<TimeInterval> window;  // budgeted reloads of the last 24 hours, for the running count
            for (const auto& step : played.steps) {
                text << "  " << std::setw(8) << dayTime(step.at) << "  ";
                nlohmann::json json = {{"at", step.at.count()}, {"shows", step.shows}};
                if (step.reload) {
                    const auto& reload = *step.reload;
                    while (!window.empty() && window.front() <= step.at - ReloadSchedule::kWindow) window.pop_front();
                    if (reload.budgeted) window.push_back(step.at);
                    const std::string cost = reload.budgeted ? "budget " + std::to_string(window.size()) + "/" + std::to_string(budget) : "free";
                    text << "reload (" << reasonName(reload.reason) << ", " << cost << "): now shows " << shown(step.shows) << "\n";
                    json.update({{"type", "reload"}, {"reason", reasonName(reload.reason)}, {"cost", reload.budgeted ? "budget" : "free"}});
                } else {
                    text << step.what << (step.stale ? "; the widget still shows " + shown(step.shows) : std::string()) << "\n";
                    json.update({{"type", "event"}, {"event", step.what}, {"stale", step.stale}});
                }
                steps.push_back(std::move(json));
            }
            text << "reloads: " << played.reloads << " (" << played.budgetedReloads << " from the budget, " << played.reloads - played.budgetedReloads
                 << " free); the longest the widget showed old settings: " << dayTime(played.longestStale);
            if (played.staleAtEnd) text << " (still showing them at the end, for " << dayTime(*played.staleAtEnd) << ")";
            text << "\n";
            tool.print({{"kind", schedule->kind},
                        {"hours", schedule->hours},
                        {"budget", budget},
                        {"policy", policyName},
                        {"steps", steps},
                        {"reloads", played.reloads},
                        {"budgetedReloads", played.budgetedReloads},
                        {"longestStale", played.longestStale.count()},
                        {"staleAtEnd", played.staleAtEnd ? nlohmann::json(played.staleAtEnd->count()) : nlohmann::json()}},
                       text.str());
            return {};
        };
    });

    auto* reload = widget->add_subcommand("reload", "The host app asks the system to reload the widgets' timelines (every widget, or one kind)");
    reload->add_option("--kind", schedule->kind, "Only the widgets of this kind (default: every widget)");
    reload->add_flag("--foreground", schedule->foreground, "Asked while the host app is in the foreground: at once and free (default: from the background, out of the budget)");
    reload->callback([&tool, schedule, reload] {
        const std::string kind = reload->get_option("--kind")->count() ? schedule->kind : "";
        tool.action = [&tool, schedule, kind]() -> Result<void> {
            auto center = TRY(WidgetCenter::load(tool.context));
            for (const auto& note : center.notes()) tool.note(note);
            const auto done = TRY(center.hostAppAsked(kind, schedule->foreground ? AppState::foreground : AppState::background));
            TRY(center.save());
            std::ostringstream text;
            nlohmann::json reloaded = nlohmann::json::array(), widgets = nlohmann::json::array();
            for (const auto& [name, reload] : done) {
                text << name << ": reloaded at " << clockTime(reload.at) << " (" << reasonName(reload.reason) << ", " << (reload.budgeted ? "budget" : "free") << ")\n";
                auto json = reloadJSON(reload);
                json["kind"] = name;
                reloaded.push_back(std::move(json));
            }
            const Date now = center.now();
            for (const auto& [name, record] : center.widgets()) {
                if (!kind.empty() && name != kind) continue;
                const auto next = record.schedule.nextReload();
                const int used = record.schedule.budgetUsed(now);
                text << name << ": " << (next ? "next reload " + clockTime(next->at) + " (" + reasonName(next->reason) + ")" : std::string("no reload planned (policy never)"))
                     << ", " << used << " of " << record.schedule.perDay() << " budgeted reloads used in the last 24 hours\n";
                widgets.push_back({{"kind", name},
                                   {"lastReload", record.schedule.lastReload() ? reloadJSON(*record.schedule.lastReload()) : nlohmann::json()},
                                   {"nextReload", next ? reloadJSON(*next) : nlohmann::json()},
                                   {"budgetUsed", used},
                                   {"budget", record.schedule.perDay()}});
            }
            tool.print({{"reloaded", reloaded}, {"widgets", widgets}, {"now", now.timeIntervalSince1970}}, text.str());
            return {};
        };
    });

    auto* tap = widget->add_subcommand("tap", "Tap a rendered widget at a point and see what the system opens");
    tap->add_option("--kind", options->kind, "The widget's kind")->required();
    tap->add_option("--family", options->family, "The widget family")->required()->check(CLI::IsMember(familyNames()));
    tap->add_option("--at", options->at, "The point X,Y in points from the widget's top-left corner")->required();
    tap->callback([&tool, options] {
        double x = 0, y = 0;
        char tail = 0;
        if (std::sscanf(options->at.c_str(), "%lf,%lf%c", &x, &y, &tail) != 2 || !std::isfinite(x) || !std::isfinite(y)) throw CLI::ValidationError("--at", "expected X,Y in points, e.g. 60,79");
        tool.action = [&tool, options, x, y]() -> Result<void> {
            TRY(requireDeclaredFamily(tool, options->kind, options->family));
            const auto answer = TRY(renderWidgetRequest(tool, options->kind, options->family));
            const auto nodes = CoreGraphics::nodesFromJSON(answer.surface.nodes);
            const auto* link = CoreGraphics::linkAt(nodes, {x, y});
            nlohmann::json opened = link ? nlohmann::json(link->url) : nlohmann::json();
            tool.print({{"opened", opened}}, link ? "opened " + link->url + "\n" : "nothing to open there\n");
            return {};
        };
    });
}

}  // namespace device
