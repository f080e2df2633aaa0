// The host app's side: its settings in the app group's suite, and the app group itself.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

#include "Foundation/PhoneStorage.h"
#include "Foundation/Unicode.h"
#include "Foundation/UserDefaults.h"
#include "kit/PlistJSON.h"
#include "commands/Commands.h"

namespace device {

namespace {

Result<std::unique_ptr<Foundation::UserDefaults>> openSuite() {
    auto suite = Foundation::UserDefaults::initWithSuiteName(kAppGroup);
    if (!suite) return failure(std::string("the phone has no app group \"") + kAppGroup + "\" (quorvel appgroup create gives it back)");
    return suite;
}

std::string line(const std::string& key, const nlohmann::json& value) { return key + " = " + value.dump() + "\n"; }

// What the suite holds; a suite that is there but cannot be read ends the command with the reason.
// (A damaged one reads as empty and says why: that is an answer, not a failure.)
Result<Foundation::SuiteContents> readContents(const Foundation::UserDefaults& suite) {
    auto contents = suite.contents();
    if (!contents) return failure("cannot read the suite: " + contents.error().localizedDescription);
    return contents;
}

nlohmann::json damageJSON(const Foundation::UserDefaults& suite, const std::string& reason) { return {{"path", suite.path()}, {"reason", reason}}; }

enum class Grant { appGroup, suite };
enum class Change { give, takeAway };

// The phone grants the app group (container and suite) and, separately, lets its suite open.
Result<void> setGrant(const DeviceContext& context, Grant grant, Change change) {
    Foundation::PhoneStorage phone(context.deviceDirectory);
    auto config = phone.configuration();
    // The suite is taken away by listing it as unavailable; the group by leaving it out of the grants.
    auto& list = grant == Grant::suite ? config.suitesUnavailable : config.appGroups;
    const bool listed = grant == Grant::suite ? change == Change::takeAway : change == Change::give;
    list.erase(std::remove(list.begin(), list.end(), kAppGroup), list.end());
    if (listed) list.push_back(kAppGroup);
    if (auto saved = phone.saveConfiguration(config); !saved) return failure("cannot write the phone's configuration: " + saved.error().localizedDescription);
    return {};
}

// The value of `settings set`, or what is wrong with it and where: the hint fits the mistake
// (a word without quotes, a bracket left open, a stray character), never one guess for all.
Result<nlohmann::json> parseValue(const std::string& text) {
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        // nlohmann says "[json.exception.parse_error.101] parse error at line 1, column 10: syntax
        // error while parsing array - unexpected end of input; expected ']'": kept from "while".
        std::string what = e.what();
        if (auto at = what.find("while parsing "); at != std::string::npos) what = what.substr(at + 14);
        else if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
        std::string where;
        if (auto dash = what.find(" - "); dash != std::string::npos) {
            where = "in " + (what.substr(0, dash) == "array" ? std::string("an array") : what.substr(0, dash) == "object" ? "an object" : "a value") + ", ";
            what = what.substr(dash + 3);
        }
        where += e.byte > text.size() ? "at its end, after byte " + std::to_string(text.size())
                                      : "at byte " + std::to_string(e.byte) + " of " + std::to_string(text.size());
        std::string reason = "the value is not valid JSON: " + Foundation::validUTF8(what) + " (" + where + ")";
        const auto first = text.find_first_not_of(" \t\r\n");
        const bool bareWord = first != std::string::npos && std::string("{[\"-0123456789").find(text[first]) == std::string::npos &&
                              what.find("invalid literal") != std::string::npos;
        if (bareWord) reason += "; strings need quotes: '\"2\"'";
        return failure(reason);
    } catch (const nlohmann::json::exception& e) {
        // Valid JSON that nlohmann will not hold, such as a number past a double (1e999).
        std::string what = e.what();
        if (auto bracket = what.find("] "); bracket != std::string::npos) what = what.substr(bracket + 2);
        return failure("the value cannot be read: " + Foundation::validUTF8(what));
    }
}

}  // namespace

// This run's settings options.
struct SettingsOptions {
    std::string key, valueText;
    bool suiteOnly = false;
};

void addSettingsCommands(CLI::App& app, Tool& tool) {
    auto options = std::make_shared<SettingsOptions>();
    auto* settings = app.add_subcommand("settings", "Read and write the host app's settings in the app group's suite");
    settings->require_subcommand(1);

    settings->add_subcommand("show", "Show every key of the suite, and whether its file is damaged")->callback([&tool] {
        tool.action = [&tool]() -> Result<void> {
            auto suite = TRY(openSuite());
            // A binary file is shown where it lies: its values, built, would take several times its size.
            auto file = Foundation::viewSuiteFile(suite->path());
            if (!file) return failure("cannot read the suite: " + file.error().localizedDescription);
            const auto& contents = file->contents;
            const auto copies = Foundation::damagedCopies(suite->path());
            const Foundation::PlistValue values(std::move(file->contents.values));
            const std::optional<PlistInPlace> inPlace =
                file->binary ? std::optional(PlistInPlace{&*file->binary, file->binary->top()}) : std::nullopt;
            if (tool.context.json) {
                std::map<std::string, JSONMember> members = {{"suite", kAppGroup}, {"values", inPlace ? JSONMember(*inPlace) : JSONMember(&values)}, {"damagedCopies", copies}};
                if (contents.damage) members.emplace("damaged", damageJSON(*suite, *contents.damage));
                writeJSONObject(std::cout, members, 2);
                std::cout << std::endl;
                return {};
            }
            std::cout << "suite " << kAppGroup << "\n";
            if (contents.damage)
                std::cout << "the suite's file is damaged (" << *contents.damage << "): it reads as empty, and the next write keeps it beside the suite as "
                          << std::filesystem::path(suite->path()).filename().string() << ".damaged-<time>\n";
            for (const auto& copy : copies) std::cout << "a damaged earlier file is kept at " << copy << "\n";
            bool empty = true;
            const auto show = [&](std::string_view key, const auto& value) {
                empty = false;
                std::cout << Foundation::validUTF8(key) << " = ";
                writePlistJSON(std::cout, value);
                std::cout << "\n";
            };
            if (inPlace) forEachEntry(*inPlace, KeyOrder::stored, show);
            else
                for (const auto& [key, value] : *values.get<Foundation::PlistDictionary>()) show(key, value);
            if (empty) std::cout << "(no settings)\n";
            std::cout << std::flush;
            return {};
        };
    });

    auto* get = settings->add_subcommand("get", "Show one key's value (null when absent)");
    get->add_option("KEY", options->key, "The settings key")->required();
    get->callback([&tool, options] {
        tool.action = [&tool, options]() -> Result<void> {
            auto suite = TRY(openSuite());
            const auto contents = TRY(readContents(*suite));
            const auto found = contents.values.find(options->key);
            const Foundation::PlistValue* value = found == contents.values.end() ? nullptr : &found->second;
            const std::string shownKey = Foundation::validUTF8(options->key);
            if (tool.context.json) {
                std::map<std::string, JSONMember> members = {{"key", shownKey}, {"value", value ? JSONMember(value) : JSONMember(nlohmann::json())}};
                if (contents.damage) members.emplace("damaged", damageJSON(*suite, *contents.damage));
                writeJSONObject(std::cout, members, 2);
                std::cout << std::endl;
                return {};
            }
            std::cout << shownKey << " = ";
            if (value) writePlistJSON(std::cout, *value);
            else std::cout << "null";
            if (contents.damage) std::cout << " (the suite's file is damaged: " << *contents.damage << ")";
            std::cout << std::endl;
            return {};
        };
    });

    auto* set = settings->add_subcommand("set", "Store a property-list value given as JSON, e.g. set kWidget_devices '[\"0.5\",\"1\",\"2\"]'");
    set->add_option("KEY", options->key, "The settings key")->required();
    set->add_option("JSON", options->valueText,
                    "The value as JSON; a date is {\"date\":SECONDS}, data is {\"data\":BASE64}; - reads it from standard input "
                    "(for values longer than a command line takes)")
        ->required();
    set->callback([&tool, options] {
        if (options->valueText == "-") options->valueText.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        // Every value refused is a wrong command line, refused before the suite is touched: a key
        // the platform could not read back, JSON that is not valid, or JSON no property list holds.
        if (!Foundation::isValidUTF8(options->key)) throw CLI::ValidationError("KEY", "the key is not valid UTF-8; nothing was stored");
        auto parsed = parseValue(options->valueText);
        if (!parsed) throw CLI::ValidationError("JSON", parsed.error().localizedDescription + "; nothing was stored");
        const nlohmann::json json = std::move(*parsed);
        auto converted = plistFromJSON(json, kValueDepthInSuite);
        if (!converted) throw CLI::ValidationError("JSON", converted.error().localizedDescription + "; nothing was stored");
        tool.action = [&tool, options, json, value = std::move(*converted)]() -> Result<void> {
            auto suite = TRY(openSuite());
            TRY(suite->setObject(value, options->key));
            tool.print({{"key", options->key}, {"value", json}}, "set " + line(options->key, json));
            return {};
        };
    });

    auto* unset = settings->add_subcommand("unset", "Remove a key from the suite");
    unset->add_option("KEY", options->key, "The settings key")->required();
    unset->callback([&tool, options] {
        tool.action = [&tool, options]() -> Result<void> {
            auto suite = TRY(openSuite());
            // Absent already is what was asked for: said so, with the file left as it was. A damaged
            // suite could hold the key unread: it is kept aside and the suite starts afresh.
            const auto write = TRY(suite->removeObjectForKeyIfPresent(options->key));
            const std::string shown = Foundation::validUTF8(options->key);
            if (write.damage) {
                tool.print({{"key", shown}, {"value", nullptr}, {"removed", nullptr}, {"damaged", Foundation::validUTF8(*write.damage)},
                            {"keptAs", write.keptAs ? nlohmann::json(*write.keptAs) : nlohmann::json()}},
                           "the settings suite " + suite->path() + " was damaged (" + Foundation::validUTF8(*write.damage) + "), so " + shown +
                               " could have been in it unread; " +
                               (write.keptAs ? "its bytes were kept aside as " + *write.keptAs : std::string("it was empty")) +
                               " and the suite starts afresh without " + shown + "\n");
                return {};
            }
            tool.print({{"key", shown}, {"value", nullptr}, {"removed", write.changed}},
                       write.changed ? "removed " + shown + "\n" : shown + " was not set; nothing changed\n");
            return {};
        };
    });

    auto* group = app.add_subcommand("appgroup", "Take the app group away from the phone or give it back (its data is kept)");
    group->require_subcommand(1);
    auto* remove = group->add_subcommand("remove", "No shared container and no suite: what a build without the entitlement sees");
    remove->add_flag("--suite-only", options->suiteOnly, "Keep the container but make the settings suite fail to open");
    remove->callback([&tool, options] {
        tool.action = [&tool, options]() -> Result<void> {
            TRY(setGrant(tool.context, options->suiteOnly ? Grant::suite : Grant::appGroup, Change::takeAway));
            tool.print({{"appGroup", kAppGroup}, {"present", false}, {"suiteOnly", options->suiteOnly}},
                       std::string("app group ") + kAppGroup + (options->suiteOnly ? ": suite made unavailable\n" : " removed\n"));
            return {};
        };
    });
    group->add_subcommand("create", "Give the app group back, with the settings and files it had")->callback([&tool] {
        tool.action = [&tool]() -> Result<void> {
            TRY(setGrant(tool.context, Grant::appGroup, Change::give));
            TRY(setGrant(tool.context, Grant::suite, Change::give));
            tool.print({{"appGroup", kAppGroup}, {"present", true}}, std::string("app group ") + kAppGroup + " present\n");
            return {};
        };
    });
}

}  // namespace device
