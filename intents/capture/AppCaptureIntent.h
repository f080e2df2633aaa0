#pragma once
// The host app's camera-capture intent. Both the widget extension and the locked camera capture
// extension compile it in and declare it; the system performs it, which opens
// "quorvelapp://widget_open".
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "AppIntents/AppIntent.h"

namespace quorvel {

struct AppCaptureIntent : AppIntents::CameraCaptureIntentTag {
    // The capture context: an empty record that encodes to an empty keyed container and accepts
    // any payload when decoded.
    struct AppContext {
        enum class CodingKeys {};  // no keys: making one from a string or an integer gives none
        static std::optional<CodingKeys> codingKey(const std::string&) { return std::nullopt; }
        static std::optional<CodingKeys> codingKey(int) { return std::nullopt; }

        void encode(nlohmann::json& encoder) const;
        static AppContext decode(const nlohmann::json& decoder);
    };

    static constexpr const char* intentName = "AppCaptureIntent";
    static constexpr bool isMainActor = true;
    static const AppIntents::LocalizedStringResource& title();

    Foundation::Result<AppIntents::IntentResult> perform() const;
};

}  // namespace quorvel
