/*
 * Declares the two intents that open the host app and the two-case enum that LaunchAppIntent
 * targets. LaunchAppEnum values exist only as its static constants or the results of fromRawValue,
 * because its constructor is private. LaunchAppIntent holds one parameter; target() reads that
 * parameter's wrapped value, and forEachParameter reports it under the name "target".
 * URLLaunchAppIntent has no parameters and does its work in perform.
 */
#pragma once
// The intents that open the host app: LaunchAppIntent (an open intent on a host-app screen) and
// URLLaunchAppIntent (opens "quorvelapp://widget_open"; the camera control's action).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AppIntents/AppEnum.h"
#include "AppIntents/AppIntent.h"

namespace quorvel {

class LaunchAppEnum {
public:
    enum class Case { timer, history };
    static const LaunchAppEnum timer;
    static const LaunchAppEnum history;

    static std::vector<LaunchAppEnum> allCases();
    static std::optional<LaunchAppEnum> fromRawValue(const std::string& raw);  // exact, case-sensitive
    std::string rawValue() const;
    static const AppIntents::TypeDisplayRepresentation& typeDisplayRepresentation();
    static const std::map<LaunchAppEnum, AppIntents::DisplayRepresentation>& caseDisplayRepresentations();

    Case value() const { return m_case; }
    // The defaulted comparison compares m_case, so timer orders before history; this ordering lets
    // the type key the std::map of case display representations.
    auto operator<=>(const LaunchAppEnum&) const = default;

private:
    constexpr explicit LaunchAppEnum(Case c) : m_case(c) {}
    Case m_case;
};

struct LaunchAppIntent : AppIntents::OpenIntentTag {
    static constexpr const char* intentName = "LaunchAppIntent";
    static const AppIntents::LocalizedStringResource& title();

    AppIntents::IntentParameter<LaunchAppEnum> parameter;

    LaunchAppIntent();
    // The open intent's target: the parameter's wrapped value.
    const std::optional<LaunchAppEnum>& target() const { return parameter.wrappedValue(); }
    std::optional<LaunchAppEnum>& target() { return parameter.wrappedValue(); }

    template <typename F>
    void forEachParameter(F&& f) { f("target", parameter); }
};

struct URLLaunchAppIntent {
    static constexpr const char* intentName = "URLLaunchAppIntent";
    static constexpr bool openAppWhenRun = true;
    static constexpr bool isDiscoverable = true;
    static const AppIntents::LocalizedStringResource& title();

    Foundation::Result<AppIntents::IntentResult> perform() const;
};

}  // namespace quorvel
