// The widget extension: its bundle, timelines, rendered views and taps.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <iomanip>
#include <map>
#include <set>
#include <filesystem>
#include <sstream>

#include "ExtensionKit/Protocol.h"
#include "CoreGraphics/RenderNode.h"
#include "WidgetKit/WidgetFamily.h"
#include "phone/Extensions.h"
#include "commands/Commands.h"
#include "drawing/Pictures.h"
#include "phone/PhoneRequests.h"
#include "kit/PlistJSON.h"
#include "phone/Surfaces.h"
#include "drawing/Renderer.h"
#include "phone/WidgetCenter.h"
#include "phone/WidgetTaps.h"
#include "HostAppContract.h"
#include "kit/Words.h"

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

// What the widget draws as its background for each stored value, asked of the extension on a
// scratch phone holding that value: the value alone does not say what shows (the widget draws the
// same picture for every value but one). None for a widget that draws no picture.
Result<std::map<std::string, std::string>> backgroundPictures(const Tool& tool, const std::string& kind, const std::set<std::string>& values) {
    const auto scratch = TRY(ScratchPhone::make());
    Tool asked = tool;
    asked.context.deviceDirectory = scratch->deviceDirectory;
    std::map<std::string, std::string> pictures;
    for (const auto& value : values) {
        TRY(writeAppGroupSettings(scratch->deviceDirectory,
                                  value.empty() ? nlohmann::json::object() : nlohmann::json{{quorvel::kBackgroundColorKey, value}}));
        const auto rendered = TRY(renderWidgetRequest(asked, kind, ""));
        // The background is drawn first, under everything else.
        for (const auto& node : CoreGraphics::nodesFromJSON(rendered.surface.nodes))
            if (node.type == CoreGraphics::RenderNode::Type::image) {
                pictures[value] = node.name;
                break;
            }
    }
    return pictures;
}

// The picture the widget shows, with the stored value it was drawn from beside it.
std::string shown(const std::string& background, const std::map<std::string, std::string>& pictures) {
    const auto picture = pictures.find(background);
    const std::string stored = background.empty() ? "no background stored" : "stored background \"" + background + "\"";
    return (picture == pictures.end() ? std::string("no background picture") : picture->second) + " (" + stored + ")";
}

nlohmann::json reloadJSON(const Reload& reload) {
    return {{"at", reload.at.timeIntervalSince1970}, {"reason", reasonName(reload.reason)}, {"cost", reload.budgeted ? "budget" : "free"}};
}

// The families `kind` declares, when the extension lists it as a widget: a family it does not
// declare is refused with those it does, instead of an empty widget. A kind it does not list is
// left to the extension, which names it in its own refusal.
Result<void> requireDeclaredFamily(const Tool& tool, const std::string& kind, const std::string& family) {
    if (family.empty()) return {};
    const auto answer = TRY(extensions::list(tool.context));
    std::vector<std::string> kinds;
    for (const auto& item : answer.items)
        if (item.type == Protocol::ItemType::widget) kinds.push_back(item.kind);
    // A kind a few slips from one it lists is a typing mistake: said with what was meant.
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
        if (const auto meant = closestName(kind, kinds))
            return failure(std::string(kWidgetExtension) + " has no widget of kind '" + kind + "'; did you mean '" + *meant + "'?");
    for (const auto& item : answer.items) {
        if (item.kind != kind || item.type != Protocol::ItemType::widget) continue;
        if (std::find(item.families.begin(), item.families.end(), family) != item.families.end()) return {};
        std::string declared;
        for (const auto& f : item.families) declared += (declared.empty() ? "" : ", ") + f;
        return failure(kind + " does not offer the family " + family + "; it declares " + (declared.empty() ? std::string("none") : declared));
    }
    return {};
}

// What `widget reload` and `widget schedule` are asked for.
struct ScheduleOptions {
    double hours = 24;
    std::string kind = "Quorvel_Widget";
    std::vector<std::string> events;
    bool foreground = false;
};

std::vector<std::string> familyNames() {
    std::vector<std::string> names;
    for (auto family : WidgetKit::allWidgetFamilies()) names.push_back(WidgetKit::familyName(family));
    return names;
}

void addListCommand(CLI::App& widget, Tool& tool) {
    widget.add_subcommand("list", "The widgets (and, from iOS 18.0, the control) in bundle order")->callback([&tool] {
        tool.action = [&tool]() -> Result<void> {
            // Below the extension's minimum system version the system lists none of its widgets: said,
            // as an answer, so that an empty list is not taken for a broken extension.
            const auto tooOld = tool.context.systemTooOldFor(kWidgetExtension);
            if (tooOld) tool.note(*tooOld + ": the phone lists none of its widgets");
            const auto answer = tooOld ? Protocol::ListAnswer{} : TRY(extensions::list(tool.context));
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
}

void addTimelineCommand(CLI::App& widget, Tool& tool, const std::shared_ptr<WidgetOptions>& options) {
    auto* timeline = widget.add_subcommand("timeline", "A placeholder, snapshot or timeline of a widget");
    timeline->add_option("--kind", options->kind, "The widget's kind, e.g. Quorvel_Widget")->required();
    timeline->add_option("--family", options->family, "The widget family (default: the widget's first)")->check([](const std::string& text) { return notOneOf(text, familyNames(), "a family"); });
    timeline->add_option("--request", options->request, "placeholder, snapshot or timeline (default timeline)")
        ->check([](const std::string& text) { return notOneOf(text, {"placeholder", "snapshot", "timeline"}, "a request"); });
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
}

void addRenderCommand(CLI::App& widget, Tool& tool, const std::shared_ptr<WidgetOptions>& options) {
    auto* render = widget.add_subcommand("render", "Lay a widget's current entry out at its family's size on this screen");
    render->add_option("--kind", options->kind, "The widget's kind")->required();
    render->add_option("--family", options->family, "The widget family, e.g. systemMedium")->required()->check([](const std::string& text) { return notOneOf(text, familyNames(), "a family"); });
    render->add_option("--out", options->out, "Also draw it to this .png (or .svg) file, on the wallpaper its screen shows beneath it")
        ->check(pictureNameProblem);
    render->add_flag("--no-backdrop", options->noBackdrop, "Draw the widget alone, without the wallpaper beneath it (with --out)")
        ->needs("--out");
    render->add_option("--rendering", options->rendering, "fullColor, accented or vibrant (default: vibrant on the Lock Screen, else full colour)")
        ->check([](const std::string& text) { return notOneOf(text, {"fullColor", "accented", "vibrant"}, "a rendering mode"); });
    render->add_option("--appearance", options->appearance,
                       "The Home Screen's appearance: light, dark or tinted from iOS 18, clear-light or clear-dark from iOS 26 (default light)")
        ->check([](const std::string& text) { return notOneOf(text, kAppearances, "an appearance"); });
    render->add_option("--request", options->request,
                       "The entry drawn: timeline (the current one), snapshot, or placeholder (drawn redacted, as the system draws it) (default timeline)")
        ->check([](const std::string& text) { return notOneOf(text, {"placeholder", "snapshot", "timeline"}, "a request"); });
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
            const auto regions = WidgetKit::tapRegions(TRY(drawnWidget(answer)));
            json.update({{"kind", answer.kind}, {"family", answer.family}, {"request", options->request}, {"renderingMode", answer.renderingMode},
                         {"widgetURL", answer.widgetURL ? nlohmann::json(*answer.widgetURL) : nlohmann::json()},
                         {"elements", spokenElements(markIgnoredLinks(answer.surface.elements, regions), tool.context.language)}});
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
}

void addScheduleCommand(CLI::App& widget, Tool& tool) {
    auto schedule = std::make_shared<ScheduleOptions>();
    auto* day = widget.add_subcommand("schedule", "Play the phone's reloads of a widget over hours on a virtual clock: when, why, and what it shows");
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
            std::ostringstream hours;
            hours << std::setprecision(6) << schedule->hours;
            text << schedule->kind << " over " << hours.str() << " " << (hours.str() == "1" ? "hour" : "hours") << ": timelines of "
                 << counted(long(answer.entries.size()), "entry", "entries") << ", reload policy " << policyName << "; a budget of "
                 << counted(budget, "reload") << " a day, spread one per " << spread << " min\n";
            std::set<std::string> backgrounds;
            for (const auto& step : played.steps) backgrounds.insert(step.shows);
            const auto pictures = TRY(backgroundPictures(tool, schedule->kind, backgrounds));
            nlohmann::json steps = nlohmann::json::array();
            std::deque<TimeInterval> window;  // budgeted reloads of the last 24 hours, for the running count
            for (const auto& step : played.steps) {
                text << "  " << std::setw(8) << dayTime(step.at) << "  ";
                const auto picture = pictures.find(step.shows);
                nlohmann::json json = {{"at", step.at.count()}, {"shows", step.shows},
                                       {"picture", picture == pictures.end() ? nlohmann::json() : nlohmann::json(picture->second)}};
                if (step.reload) {
                    const auto& reload = *step.reload;
                    while (!window.empty() && window.front() <= step.at - ReloadSchedule::kWindow) window.pop_front();
                    if (reload.budgeted) window.push_back(step.at);
                    const std::string cost = reload.budgeted ? "budget " + std::to_string(window.size()) + "/" + std::to_string(budget) : "free";
                    text << "reload (" << reasonName(reload.reason) << ", " << cost << "): now shows " << shown(step.shows, pictures) << "\n";
                    json.update({{"type", "reload"}, {"reason", reasonName(reload.reason)}, {"cost", reload.budgeted ? "budget" : "free"}});
                } else {
                    text << step.what << (step.stale ? "; the widget still shows " + shown(step.shows, pictures) : std::string()) << "\n";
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
}

void addReloadCommand(CLI::App& widget, Tool& tool) {
    auto schedule = std::make_shared<ScheduleOptions>();
    auto* reload = widget.add_subcommand("reload", "The host app asks the system to reload the widgets' timelines (every widget, or one kind)");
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
}

// The point of --at, X,Y in points, or a wrong command line.
CoreGraphics::CGPoint pointOf(const std::string& text) {
    double x = 0, y = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%lf,%lf%c", &x, &y, &tail) != 2 || !std::isfinite(x) || !std::isfinite(y))
        throw CLI::ValidationError("--at", "expected X,Y in points, e.g. 60,79");
    return {x, y};
}

// The system's rule for each family, as `--help` shows it.
std::string tapRulesText() {
    std::string text = "What a tap opens, by the widget's family (the system's rule, not the view's):\n";
    for (auto family : WidgetKit::allWidgetFamilies()) text += "  " + WidgetKit::linkRuleInWords(family) + "\n";
    return text + "Off every Link it honours, a tap opens the widget's widgetURL, or launches the host app with a user activity naming the "
                  "widget's kind and family. A point outside the widget is a wrong command line.";
}

void addTapCommand(CLI::App& widget, Tool& tool, const std::shared_ptr<WidgetOptions>& options) {
    auto* tap = widget.add_subcommand("tap", "Tap a rendered widget at a point and see what the system opens");
    tap->add_option("--kind", options->kind, "The widget's kind")->required();
    tap->add_option("--family", options->family, "The widget family")->required()->check([](const std::string& text) { return notOneOf(text, familyNames(), "a family"); });
    tap->add_option("--at", options->at, "The point X,Y in points from the widget's top-left corner")->required();
    tap->footer(tapRulesText());
    tap->callback([&tool, options] {
        const auto point = pointOf(options->at);
        tool.action = [&tool, options, point]() -> Result<void> {
            TRY(requireDeclaredFamily(tool, options->kind, options->family));
            const auto widget = TRY(drawnWidget(TRY(renderWidgetRequest(tool, options->kind, options->family))));
            const auto tapped = WidgetKit::whatATapOpens(widget, point);
            if (!tapped) {
                tool.failureStatus = 2;  // the point lies off the widget: a mistake in the command line
                return tapped.error();
            }
            tool.print(tapJSON(*tapped), tapSentence(*tapped) + "\n  because " + tapped->rule + "\n");
            return {};
        };
    });
}

}  // namespace

void addWidgetCommands(CLI::App& app, Tool& tool) {
    // The options of this run; the command's callbacks keep them as long as the command line lives.
    auto options = std::make_shared<WidgetOptions>();
    auto* widget = app.add_subcommand("widget", "Ask the widget extension for its widgets, timelines and views");
    widget->require_subcommand(1);
    addListCommand(*widget, tool);
    addTimelineCommand(*widget, tool, options);
    addRenderCommand(*widget, tool, options);
    addScheduleCommand(*widget, tool);
    addReloadCommand(*widget, tool);
    addTapCommand(*widget, tool, options);
}

}  // namespace device
