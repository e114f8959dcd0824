#pragma once
// The work of a build that runs on several threads: the deltas, each chosen the smaller of a
// delta from the old content and one from nothing, made as tasks whose results do not depend on
// the order they finish in, with a count of them on standard error.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tools/ToolHost.h"

namespace orv {

// A delta as the build chose it, and whether it is one from the empty file.
struct ChosenDelta {
    std::vector<uint8_t> payload;
    bool fromEmpty = false;
};

// The smaller of a delta from oldContent (none: only from the empty file) and one from the empty
// file. Diff wins a tie. The delta from the old file comes first: the one from the empty file is
// then only made as far as it could still be smaller, which saves compressing the whole new file
// where the diff is small, and not at all for a large file whose diff is a small part of it
// (BuildTasks.cpp says why). False when a delta could not be made.
bool SmallerDelta(const std::span<const uint8_t>* oldContent, std::span<const uint8_t> newContent,
                  ChosenDelta& delta);

// A task makes one payload; false with a message, or with none when the delta could not be
// made (the library failed or memory ran out).
using BuildTask = std::function<bool(std::string& error)>;

// How many of the build's deltas are done, shown on standard error as they finish.
struct BuildProgress {
    size_t total = 0;
    std::atomic<size_t> done{0};
    std::mutex printing;
    const bool terminal = ErrorOutputIsTerminal();

    // Counts one delta done and shows the count.
    void OneDone();
};

// Runs the tasks on jobs threads; each task writes only its own result, so the output does not
// depend on the order in which they finish. When tasks fail, the message is the first failed
// task's, so that it too does not depend on that order.
bool RunTasks(const std::vector<BuildTask>& tasks, unsigned jobs, BuildProgress& progress,
              std::string& error);

}  // namespace orv
