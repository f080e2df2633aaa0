#pragma once
// A user-defaults suite of an app group, kept where the phone keeps it:
// Library/Preferences/<suite>.plist in the group's container.
//
// Every read sees the file as it is now, since the host app writes it from another process. Every
// write is a read-modify-write under a file lock, then an atomic replace (temporary file in the
// same folder, flushed, renamed over the old one): a reader never sees half a file and writers of
// different keys never lose each other's values. A missing or damaged file reads as an empty suite,
// but a write never replaces a damaged file silently: it is kept beside the suite first, as
// "<suite>.plist.damaged-<UTC time>", so nothing the host app stored is lost.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/PhoneStorage.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Result.h"

namespace Foundation {

struct SuiteContents;

// What a write did: whether it changed the file (a removal of an absent key changes nothing), and
// for a damaged file, why it was damaged and the name its bytes were kept under before it was
// replaced afresh.
struct SuiteWrite {
    bool changed = false;
    std::optional<std::string> damage, keptAs;
};

class UserDefaults {
public:
    // None when the phone has no such app group (or will not open its suite), and for the names
    // a suite may never have: the running bundle's own identifier and the global domain.
    static std::unique_ptr<UserDefaults> initWithSuiteName(const std::string& suiteName);
    // The same suite on the phone in `phone`, whichever phone this process runs on: the tool fills
    // a scratch phone's suite before its extensions run there.
    static std::unique_ptr<UserDefaults> initWithSuiteName(const std::string& suiteName, const PhoneStorage& phone);

    // The platform's getters: none for a key that is absent and also when the file cannot be read
    // or is damaged, as the phone answers. contents() tells these apart.
    std::optional<PlistValue> objectForKey(const std::string& key) const;
    // A string as it is, a number as its text, none for anything else.
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<PlistArray> arrayForKey(const std::string& key) const;
    PlistDictionary dictionaryRepresentation() const;
    // Every key, and why the file is damaged if it is; an error when the file is there but cannot
    // be read.
    Result<SuiteContents> contents() const;

    Result<void> setObject(const PlistValue& value, const std::string& key);
    Result<void> removeObjectForKey(const std::string& key);
    // Whether the key was there to remove: an absent key leaves a readable file as it is. A damaged
    // file, where the key may lie unread, is kept aside and replaced afresh, as every write does.
    Result<SuiteWrite> removeObjectForKeyIfPresent(const std::string& key);

    const std::string& path() const { return m_path; }

    // How long a write waits for another writer's lock on the suite before it is refused, for every
    // suite of this process: the tool sets it from its extensions' timeout, as it bounds the wait
    // for the phone's widget record.
    static void setLockWait(std::chrono::milliseconds wait);
    static std::chrono::milliseconds lockWait();

private:
    UserDefaults(std::string suite, std::string path) : m_suite(std::move(suite)), m_path(std::move(path)) {}
    Result<SuiteWrite> update(const std::string& key, const std::optional<PlistValue>& value);
    Result<SuiteWrite> replaceValue(const std::string& key, const std::optional<PlistValue>& value);

    std::string m_suite;
    std::string m_path;
};

// What a suite's file holds. A missing or empty file is an empty suite; a file that is not a
// property list with a dictionary at the top is damaged, and `damage` says why.
struct SuiteContents {
    PlistDictionary values;
    std::optional<std::string> damage;
};
// Fails only when the file is there but cannot be read (no permission, an I/O error, not a regular
// file, or too large for the memory at hand).
Result<SuiteContents> readSuiteFile(const std::string& path);
// A suite's file for showing, which may be large: a binary file is checked and then read where it
// lies, with none of its values built; any other file is read as readSuiteFile reads it.
struct SuiteFileView {
    SuiteContents contents;                        // the values when not read in place, or the damage
    std::optional<BinaryPropertyListView> binary;  // a sound binary file with a dictionary at the top
    std::shared_ptr<const void> bytes;             // what `binary` reads
};
Result<SuiteFileView> viewSuiteFile(const std::string& path);
// The copies of damaged files that writes kept beside the suite, oldest first.
std::vector<std::string> damagedCopies(const std::string& path);
std::string numberText(double value);

}  // namespace Foundation
