#pragma once
// Every surface the phone can show, as a list of jobs that each draw one picture: each widget in
// each of its families (the Home Screen's in each appearance), the control, the share overlay
// importing and failing, the view finder prompting and failed. The gallery, the snapshots and the
// live page all draw from this one list.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CoreGraphics/Style.h"
#include "Foundation/ProcessInfo.h"
#include "ExtensionKit/Protocol.h"
#include "phone/ExtensionMemory.h"
#include "phone/RenderingMode.h"
#include "phone/Tool.h"
#include "WidgetKit/WidgetTap.h"

namespace device {

// A button on a surface: the URL it opens, where it is, and what a person reads on it.
struct SurfaceLink {
    std::string url;
    ExtensionKit::Protocol::Frame frame;
    std::string label;
};
void to_json(nlohmann::json& j, const SurfaceLink& link);

// One drawn surface: what it shows, at what size, the links on it and its node list.
struct SurfacePicture {
    std::string file;       // where the picture goes
    std::string surface;    // e.g. "Quorvel_Widget", "control", "share overlay", "view finder"
    std::string variant;    // family or state, with the appearance for Home Screen widgets
    std::string language;
    double width = 0, height = 0;  // points
    std::vector<SurfaceLink> links;
    // A widget's: what a tap opens on each part of it, topmost first (WidgetKit::tapRegions).
    std::vector<WidgetKit::TapRegion> taps;
    nlohmann::json nodes = nlohmann::json::array();
    nlohmann::json elements = nlohmann::json::array();  // what VoiceOver visits, in its order
    // How it is drawn: the extension whose bundle has its pictures (none: nothing to draw), the
    // rendering mode and the wallpaper beneath; kept so that it can be drawn again (the audit measures it).
    std::string extension;
    RenderingMode mode = RenderingMode::fullColor;
    std::optional<CoreGraphics::Color> wallpaper;
    CoreGraphics::Color tint = CoreGraphics::Color::white();  // the accented mode's colour
    std::optional<GlassLook> glass;                           // the clear Home Screen's, where the container background was
    // The peak memory of the extension run that described it, beside its kind's limit.
    std::optional<ExtensionMemory> memory;
};


struct SurfaceJob {
    std::string surface, variant;
    std::function<Result<void>(const Tool&, SurfacePicture&)> describe;  // asks the extension; fills all but the picture
};

// How the Home Screen or the Lock Screen shows a widget: its rendering, appearance and wallpaper.
struct ScreenLook {
    std::string appearance;  // one of kAppearances on the Home Screen; empty on the Lock Screen
    std::optional<ExtensionKit::Protocol::RenderingMode> mode;
    ExtensionKit::Protocol::ColorScheme scheme = ExtensionKit::Protocol::ColorScheme::light;
    CoreGraphics::Color wallpaper;
    CoreGraphics::Color tint = {1.0, 0.85, 0.6, 1.0};  // what the accented mode tints with: the tinted Home Screen's amber
    std::optional<CoreGraphics::Color> glassTint;      // clear: the tint laid over the blurred wallpaper
};
inline const std::vector<std::string> kAppearances = {"light", "dark", "tinted", "clear-light", "clear-dark"};
// The first system version whose Home Screen has `appearance` ("18.0" for dark and tinted, "26.0"
// for the clear ones); none for light, which every version has.
std::optional<std::string> appearanceSince(const std::string& appearance);
// Why this phone's Home Screen cannot show `appearance`, naming the version that can; none when it can.
std::optional<std::string> appearanceRefusal(const std::string& appearance, const std::string& osVersion);
// How a widget of `family` at `width` x `height` is drawn on `look`: the mode's tint, the wallpaper
// and, on the clear Home Screen, the glass in the widget's shape.
void applyLook(SurfacePicture& picture, const ScreenLook& look, const std::string& family);
inline const std::vector<std::string> kDefaultScreens = {"375x667", "390x844", "430x932"};  // a small, a middle and a large phone
// Whether a screen is no larger than the largest phone the tool knows (430x932 points, either way
// up): what is drawn on a larger one is no phone's, and costs memory past any phone's.
bool fitsTheLargestPhone(const Foundation::ScreenSize& size);

// A comma-separated list of a command line ("a,b,c"), empty items left out.
std::vector<std::string> splitList(const std::string& text);
// Why a list of screens (WxH,...) or of Home Screen appearances is wrong; empty when it is right.
std::string screenListProblem(const std::string& text);
std::string appearanceListProblem(const std::string& text);
// The Home Screen in `appearance`, or the Lock Screen.
ScreenLook homeScreenLook(const std::string& appearance);
ScreenLook lockScreenLook();

// Where share and view-finder runs happen, so they never touch the real phone's inbox or record:
// a new folder of the tool's own in the temporary folder, removed again at the end.
struct ScratchPhone {
    static Result<std::unique_ptr<ScratchPhone>> make();
    ~ScratchPhone();
    ScratchPhone(const ScratchPhone&) = delete;
    ScratchPhone& operator=(const ScratchPhone&) = delete;
    std::string scratch, deviceDirectory, samples, raw, jpeg;

private:
    ScratchPhone() = default;
};

// The jobs for this phone; `appearances` picks the Home Screen's (all the system offers by default).
Result<std::vector<SurfaceJob>> phoneSurfaces(const Tool& tool, const ScratchPhone& scratch,
                                      const std::vector<std::string>& appearances = kAppearances);
// The share overlay's and the view finder's states, each a surface of its own.
inline constexpr const char* kShareVariants[] = {"importing", "failed: not a RAW photo"};
inline constexpr const char* kViewFinderVariants[] = {"prompting", "failed"};
// The (surface, variant) pairs phoneSurfaces leaves out for this phone's version, as far as they
// are known without starting the extension (the widgets' come from the extension's own list).
std::vector<std::pair<std::string, std::string>> surfaceVariantsLeftOut(const Tool& tool);
// One line for each extension the system would not start on this phone's version, naming the
// surfaces phoneSurfaces leaves out for it; none when every extension starts.
std::vector<std::string> surfacesLeftOut(const Tool& tool);
// The languages any of the extensions ships, sorted.
std::vector<std::string> shippedLanguages(const Tool& tool);
// A file name made of the job's names: letters, digits and '-' kept, anything else '_'.
std::string surfaceSlug(const std::string& surface, const std::string& variant, const std::string& language);

// Text made safe to put into HTML, in an element or an attribute.
std::string htmlEscape(const std::string& text);

// The links of a node list, each with its frame and the text drawn inside it as its label.
std::vector<SurfaceLink> linksOf(const nlohmann::json& nodes);
// The control as Control Center shows it: a round button with the symbol, the title beneath.
nlohmann::json controlNodes(const ExtensionKit::Protocol::ListItem& control, const std::string& opened, double& width, double& height);
// Elements as JSON with what VoiceOver says for each ("spoken", in `language`) beside the rest.
nlohmann::json spokenElements(const nlohmann::json& elements, const std::string& language = "en");
// What VoiceOver finds on the control as Control Center shows it.
nlohmann::json controlElements(const ExtensionKit::Protocol::ListItem& control, const nlohmann::json& nodes);

}  // namespace device
