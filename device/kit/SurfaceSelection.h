#pragma once
// Which surfaces a run draws: those whose name matches one of --only's patterns, and of those the
// ones in this run's shard. A shard is one of N parts of the whole set, as CI machines split a
// suite: --shard K/N, or the shard a test runner names in the environment.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/Result.h"

namespace device {

struct Shard {
    std::size_t index = 0;  // from 0
    std::size_t total = 1;
};

struct SurfaceSelection {
    std::vector<std::string> only;  // shell patterns ('*' also spans '/'); empty: every surface
    std::optional<Shard> shard;
    std::string shardStatusFile;  // touched when the shard came from a test runner that asks for it
    // The names a set recorded narrowed holds, when it holds only those: no other name is drawn.
    std::optional<std::vector<std::string>> within;

    bool narrowed() const { return !only.empty() || (shard && shard->total > 1); }
    bool matchesOnly(const std::string& name) const;
    // The names, in their order, that this run draws. Every name is matched against --only first;
    // the shards then split what matched, sorted by name and dealt in turn, so that the N shards
    // together are the whole set, each name in exactly one, and no shard has more than one name
    // beyond any other. A pattern that matches no name is an error that names it, unless it matches
    // one of `leftOut` (surfaces of the run that this system version does not show): then it is
    // put in `patternsLeftOut` when given, for the run to say so.
    Foundation::Result<std::vector<std::string>> select(const std::vector<std::string>& names, const std::vector<std::string>& leftOut = {},
                                                        std::vector<std::string>* patternsLeftOut = nullptr) const;
};

// "K/N", K from 1 to N: the shard, or why the text is not one.
Foundation::Result<Shard> parseShard(const std::string& text);
// The shard a test runner asks for: TEST_TOTAL_SHARDS and TEST_SHARD_INDEX (from 0), else
// GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX; none when neither pair is set. A value that is not a
// shard is an error naming the variable. TEST_SHARD_STATUS_FILE, when set, is kept to be touched.
Foundation::Result<SurfaceSelection> selectionFromEnvironment();
// The selection of a command line: --only's patterns (comma-separated) and --shard, or the
// environment's shard when --shard is not given (whose status file is touched then).
Foundation::Result<SurfaceSelection> makeSelection(const std::string& only, const std::string& shard);
// Touches the shard status file a test runner asked for, saying the shards are honoured.
Foundation::Result<void> acknowledgeShard(const SurfaceSelection& selection);

}  // namespace device
