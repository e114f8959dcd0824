#pragma once
// What a built patcher holds, for the publisher who checks it before shipping: a JSON summary
// for scripts and a plain-text table of what changes for people.

#include <string>

#include "tools/PackageBuilder.h"

namespace orv {

// The text as a JSON string literal, quotes included. text is UTF-8.
std::string JsonString(const std::string& text);

// Every entry with its method, name (UTF-8), sizes and digests, every member of a rebuilt
// archive, and the totals.
std::string PatchSummaryJson(const BuildResult& result);

// One line for each entry that changes something, then the totals.
std::string ChangeTable(const BuildResult& result);

}  // namespace orv
