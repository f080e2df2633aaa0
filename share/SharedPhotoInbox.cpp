// The shared-photo inbox: "shared_photos" in the app group's container, and the pending record
// that names the newest file for the host app.
#include <algorithm>
#include <array>
#include <cctype>

#include "Foundation/Bundle.h"
#include "Foundation/Date.h"
#include "Foundation/FileManager.h"
#include "Foundation/Strings.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "ShareViewController.h"
#include "UniformTypeIdentifiers/UTType.h"

namespace share {

using namespace Foundation;
using UniformTypeIdentifiers::UTType;

namespace {

constexpr const char* kAppGroup = "group.quorvel";
constexpr const char* kInboxDirectory = "shared_photos";
constexpr const char* kPendingRecordKey = "pending_shared_photo";
constexpr double kStaleAfterSeconds = 3600;

// Built on first use, once, also when two threads ask together.
const std::array<std::string, 28>& rawFileExtensions() {
    static const std::array<std::string, 28> extensions{"dng", "nef", "nrw", "cr2", "cr3", "crw", "arw", "srf", "sr2", "raf",
                                                        "rw2", "raw", "3fr", "fff", "rwl", "x3f", "orf", "pef", "ptx", "srw",
                                                        "iiq", "cap", "mrw", "mef", "erf", "dcr", "kdc", "k25"};
    return extensions;
}

std::string lowerCased(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string writeFailure(const Error& error) {
    return formatString(NSLocalizedString("share_write_failed_format"), {error.localizedDescription});
}

}  // namespace

bool isRawFileExtension(const std::string& lowerCaseExtension) {
    const auto& set = rawFileExtensions();
    return std::find(set.begin(), set.end(), lowerCaseExtension) != set.end();
}

bool isRawImage(const std::string& typeIdentifier, const std::string& fileName) {
    if (!typeIdentifier.empty()) {
        if (typeIdentifier == "com.adobe.raw-image") return true;
        auto type = UTType::typeWithIdentifier(typeIdentifier);
        if (type && type->conformsTo(UTType::rawImage())) return true;
    }
    return isRawFileExtension(lowerCased(pathExtensionOf(fileName)));
}

void removeStaleSharedPhotos(const URL& inbox, const FileManager& files) {
    auto entries = files.contentsOfDirectory(inbox);
    if (!entries) return;
    const Date cutoff = Date::now().addingTimeInterval(-kStaleAfterSeconds);
    for (const auto& entry : entries.value()) {
        auto modified = files.contentModificationDate(entry);
        if (!modified) continue;  // no date: the entry stays
        if (*modified < cutoff) (void)files.removeItem(entry);  // a failed removal is ignored
    }
}

ImportOutcome ShareViewController::importSharedFile(const URL& fileURL, const std::string& typeIdentifier) {
    auto& files = FileManager::defaultManager();
    auto container = files.containerURLForSecurityApplicationGroupIdentifier(kAppGroup);
    if (!container) return ImportOutcome::failure(NSLocalizedString("share_appgroup_unavailable"));

    const URL inbox = container->appendingPathComponent(kInboxDirectory, PathKind::directory);
    (void)files.createDirectory(inbox, IntermediateDirectories::create);  // it may exist already; later steps tell if it is unusable
    removeStaleSharedPhotos(inbox);

    const std::string deliveredName = fileURL.lastPathComponent();
    const std::string extension = fileURL.pathExtension();
    if (!isRawImage(typeIdentifier, extension.empty() ? std::string("file") : "file." + extension))
        return ImportOutcome::failure(NSLocalizedString("share_needs_raw"));

    const std::string uuid = UUID().uuidString();
    const std::string inboxName = extension.empty() ? uuid : uuid + "." + extension;
    const URL destination = inbox.appendingPathComponent(inboxName);
    if (files.fileExistsAtPath(destination.path())) {
        if (auto removed = files.removeItem(destination); !removed) return ImportOutcome::failure(writeFailure(removed.error()));
    }
    // The copy goes to a hidden name first and takes its inbox name only once complete, so the
    // host app never finds half a photo under an inbox name; a failed copy leaves nothing behind.
    const URL partial = inbox.appendingPathComponent("." + uuid + ".partial");
    if (auto copied = files.copyItem(fileURL, partial); !copied) {
        (void)files.removeItem(partial);
        return ImportOutcome::failure(writeFailure(copied.error()));
    }
    if (auto moved = files.moveItem(partial, destination); !moved) {
        (void)files.removeItem(partial);
        return ImportOutcome::failure(writeFailure(moved.error()));
    }

    PlistDictionary record{
        {"filename", PlistValue(inboxName)},
        {"is_raw", PlistValue(true)},
        {"original_name", PlistValue(deliveredName)},
        {"timestamp", PlistValue(Date::now().timeIntervalSince1970)},
    };
    if (auto defaults = UserDefaults::initWithSuiteName(kAppGroup)) (void)defaults->setObject(PlistValue(record), kPendingRecordKey);
    return ImportOutcome::handOffToHostApp();
}

}  // namespace share
