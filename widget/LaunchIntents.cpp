#include "LaunchIntents.h"

#include "DeviceList.h"

namespace quorvel {

using namespace AppIntents;

const LaunchAppEnum LaunchAppEnum::timer{Case::timer};
const LaunchAppEnum LaunchAppEnum::history{Case::history};

std::vector<LaunchAppEnum> LaunchAppEnum::allCases() { return {timer, history}; }

std::optional<LaunchAppEnum> LaunchAppEnum::fromRawValue(const std::string& raw) {
    if (raw == "timer") return timer;
    if (raw == "history") return history;
    return std::nullopt;
}

std::string LaunchAppEnum::rawValue() const { return m_case == Case::timer ? "timer" : "history"; }

const TypeDisplayRepresentation& LaunchAppEnum::typeDisplayRepresentation() {
    static const TypeDisplayRepresentation representation{LocalizedStringResource("Productivity Timer's app screens")};
    return representation;
}

const std::map<LaunchAppEnum, DisplayRepresentation>& LaunchAppEnum::caseDisplayRepresentations() {
    static const std::map<LaunchAppEnum, DisplayRepresentation> representations{
        {timer, DisplayRepresentation{LocalizedStringResource("Timer")}},
        {history, DisplayRepresentation{LocalizedStringResource("History")}},
    };
    return representations;
}

LaunchAppIntent::LaunchAppIntent()
    : parameter(LocalizedStringResource("澄屿相机"),
                IntentParameter<LaunchAppEnum>::Options{.description = std::nullopt,
                                                        .defaultValue = std::nullopt,
                                                        .requestValueDialog = std::nullopt,
                                                        .disambiguationDialog = std::nullopt,
                                                        .inputConnectionBehavior = InputConnectionBehavior::defaultBehavior,
                                                        .supportedValues = std::vector<LaunchAppEnum>{LaunchAppEnum::timer, LaunchAppEnum::history}}) {}

const LocalizedStringResource& LaunchAppIntent::title() {
    static const LocalizedStringResource resource("启动");
    return resource;
}

const LocalizedStringResource& URLLaunchAppIntent::title() {
    static const LocalizedStringResource resource("澄屿相机");
    return resource;
}

Foundation::Result<IntentResult> URLLaunchAppIntent::perform() const {
    auto url = Foundation::URL::fromString(kWidgetOpenURL);
    VERIFY(url.has_value());  // a fixed literal
    return IntentResult::result(OpenURLIntent(*url));
}

}  // namespace quorvel
