// The shared-photo inbox: "shared_photos" in the app group's container, and the pending record
// that names the newest file for the host app.
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "Foundation/Bundle.h"
#include "Foundation/Date.h"
#include "Foundation/FileErrors.h"
#include "Foundation/FileManager.h"
#include "Foundation/System.h"
#include "Foundation/Strings.h"
#include "Foundation/UUID.h"
#include "Foundation/UserDefaults.h"
#include "HostAppContract.h"
#include "ShareViewController.h"
#include "UniformTypeIdentifiers/UTType.h"

namespace share {

using namespace Foundation;
using UniformTypeIdentifiers::UTType;

namespace {

using quorvel::kAppGroup;
using quorvel::kInboxDirectory;
using quorvel::kPendingRecordKey;
constexpr double kStaleAfterSeconds = 3600;
// A copy still under its hidden name after this long belongs to a share that was killed: no share
// runs this long (the system ends extensions far sooner).
constexpr double kAbandonedCopyAfterSeconds = 600;

bool isPartialCopyName(const std::string& name) { return name.starts_with(".") && name.ends_with(".partial"); }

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

// An error about the hidden copy, told about the file the user shared instead.
Error aboutSharedFile(const Error& error, const std::string& sharedName) {
    return error.posixCode ? posixError(error.posixCode, sharedName) : error;
}

// The clean-up, on the inbox held open: links are removed as links, nothing outside is touched.
void removeStaleEntries(const System::Directory& inbox, const FileManager& files) {
    auto names = inbox.entryNames();
    if (!names) return;
    const Date now = Date::now();
    for (const auto& name : *names) {
        auto modified = files.contentModificationDate(URL::fileURLWithPath((std::filesystem::path(inbox.path()) / name).string()));
        if (!modified) continue;  // no date: the entry stays
        const double limit = isPartialCopyName(name) ? kAbandonedCopyAfterSeconds : kStaleAfterSeconds;
        if (*modified < now.addingTimeInterval(-limit)) (void)inbox.removeEntry(name);  // a failed removal is ignored
    }
}

// The imported copy belongs to the share's user, who read the source and whose host app must read
// the copy; group and others read it only where they could read the shared file.
mode_t importedFileMode(const struct stat& source) { return (source.st_mode & 0044) | 0600; }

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
    if (auto folder = System::Directory::open(inbox.path())) removeStaleEntries(*folder, files);
}

ImportOutcome ShareViewController::importSharedFile(const URL& fileURL, const std::string& typeIdentifier) {
    auto& files = FileManager::defaultManager();
    auto container = files.containerURLForSecurityApplicationGroupIdentifier(kAppGroup);
    if (!container) return ImportOutcome::failure(NSLocalizedString("share_appgroup_unavailable"));
    auto containerFolder = System::Directory::open(container->path());
    if (!containerFolder) return ImportOutcome::failure(NSLocalizedString("share_appgroup_unavailable"));

    // The inbox is reached from the container without following links: a link put in its place
    // fails the share, and nothing outside the container is written or removed.
    auto inbox = containerFolder->openOrCreateSubdirectory(kInboxDirectory);
    if (!inbox) return ImportOutcome::failure(writeFailure(inbox.error()));
    removeStaleEntries(*inbox, files);

    const std::string deliveredName = fileURL.lastPathComponent();
    const std::string extension = fileURL.pathExtension();
    if (!isRawImage(typeIdentifier, extension.empty() ? std::string("file") : "file." + extension))
        return ImportOutcome::failure(NSLocalizedString("share_needs_raw"));

    // Only a regular file is imported; a FIFO or a device is refused without waiting on it.
    struct stat sourceInfo {};
    auto source = System::openRegularFileForReading(fileURL.path(), sourceInfo, deliveredName);
    if (!source) return ImportOutcome::failure(writeFailure(source.error()));

    const std::string uuid = UUID().uuidString();
    const std::string inboxName = extension.empty() ? uuid : uuid + "." + extension;
    if (inbox->entryStatus(inboxName)) {
        if (auto removed = inbox->removeEntry(inboxName); !removed) return ImportOutcome::failure(writeFailure(aboutSharedFile(removed.error(), deliveredName)));
    }
    // The copy goes to a hidden name first and takes its inbox name only once complete and checked,
    // so the host app never finds half a photo under an inbox name; a failed copy leaves nothing.
    // Its data and then the inbox are flushed before the record names it, so that after a power cut
    // the record never names a file that is empty or missing.
    const std::string partial = "." + uuid + ".partial";
    auto copied = [&]() -> Result<void> {
        auto out = TRY(inbox->createFile(partial, importedFileMode(sourceInfo)));
        TRY(System::copyWholeFile(source->get(), sourceInfo, out.get(), deliveredName));
        TRY(System::syncFile(out.get(), (std::filesystem::path(inbox->path()) / partial).string()));
        TRY(out.close(partial));
        TRY(inbox->renameEntry(partial, inboxName));
        return inbox->sync();
    }();
    if (!copied) {
        // Best effort: the hidden copy may already be gone or never made, and the clean-up of a
        // later share removes what stays.
        (void)inbox->removeEntry(partial);
        return ImportOutcome::failure(writeFailure(aboutSharedFile(copied.error(), deliveredName)));
    }
    setWrittenFileName(inboxName);

    PlistDictionary record{
        {"filename", PlistValue(inboxName)},
        {"is_raw", PlistValue(true)},
        {"original_name", PlistValue(deliveredName)},
        {"timestamp", PlistValue(Date::now().timeIntervalSince1970)},
    };
    // A suite that will not open is passed over; a record that cannot be written is a failure: the
    // host app would be opened to find nothing. The photo stays for the clean-up.
    if (auto defaults = UserDefaults::initWithSuiteName(kAppGroup))
        if (auto written = defaults->setObject(PlistValue(record), kPendingRecordKey); !written)
            return ImportOutcome::failure(writeFailure(written.error()));
    return ImportOutcome::handOffToHostApp();
}

}  // namespace share
