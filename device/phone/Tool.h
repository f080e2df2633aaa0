#pragma once
// One run of the device tool on its phone: the phone's context, where the answer and the progress
// notes go, and what the run ends with. Every room takes it; the commands fill it in.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "Foundation/Result.h"
#include "phone/DeviceContext.h"

namespace device {

using Foundation::Error;
using Foundation::Result;

// An expected failure of the tool (not of the command line): the one line the user will read.
inline Error failure(std::string text) { return Error::withDescription(std::move(text)); }

struct Tool {
    DeviceContext context;
    bool quiet = false;  // no progress notes
    // What the command does once the command line is read; an error ends the tool with status 1.
    std::function<Result<void>()> action;
    int exitStatus = 0;  // what the process ends with when the action returns (a check that found differences: 1)

    // Prints `json` as one document with --json, otherwise `text`.
    void print(const nlohmann::json& json, const std::string& text) const;
    // Progress and commentary for a person; never mixed into --json output.
    void note(const std::string& text) const;
};

}  // namespace device
