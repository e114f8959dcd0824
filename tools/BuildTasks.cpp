#include "tools/BuildTasks.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "patching/write/DeltaWriter.h"
#include "patching/write/WorkerPool.h"

namespace orv {
namespace {

// The delta from the empty file is the new file bzip2-compressed, so it is smaller than the diff
// only where bzip2 packs the new file below the diff's size. Where the diff is under
// 1/kWholeFileRatio of a large file, that needs a ratio bzip2 reaches only on data made of runs
// and repeats, which the diff packs about as well: its bytes that match nothing go to its extra
// stream, compressed by the same bzip2, and matched runs cost its diff stream next to nothing.
// Finding out by compressing costs the build the time to compress that diff's size or more of
// output (for a class archive of 123 MB whose diff is 0.8 MB, a tenth of its build), so it is not
// tried there.
constexpr size_t kWholeFileRatio = 32;
constexpr size_t kLargeFile = size_t{1} << 20;

bool MayBeSmallerFromEmpty(size_t newSize, size_t diffSize) {
    return newSize < kLargeFile || diffSize >= newSize / kWholeFileRatio;
}

}  // namespace

bool SmallerDelta(const std::span<const uint8_t>* oldContent, std::span<const uint8_t> newContent,
                  ChosenDelta& delta) {
    if (oldContent == nullptr) {
        delta.fromEmpty = true;
        return MakeDelta({}, newContent, delta.payload);
    }
    if (!MakeDelta(*oldContent, newContent, delta.payload)) return false;
    delta.fromEmpty = false;
    if (!MayBeSmallerFromEmpty(newContent.size(), delta.payload.size())) return true;
    std::vector<uint8_t> replace;
    switch (MakeDeltaFromEmptyIfSmaller(newContent, delta.payload.size(), replace)) {
        case FromEmpty::Failed:
            return false;
        case FromEmpty::NotSmaller:
            return true;
        case FromEmpty::Smaller:
            break;
    }
    delta.payload = std::move(replace);
    delta.fromEmpty = true;
    return true;
}

void BuildProgress::OneDone() {
    const size_t finished = ++done;
    std::lock_guard<std::mutex> lock(printing);
    if (terminal) {
        std::fprintf(stderr, "\rdiffing %zu/%zu", finished, total);
        if (finished == total) std::fputc('\n', stderr);
    } else if (finished == total || finished % std::max<size_t>(1, total / 10) == 0) {
        std::fprintf(stderr, "diffing %zu/%zu\n", finished, total);
    }
}

// Runs the tasks on jobs threads; each task writes only its own result, so the output does not
// depend on the order in which they finish. When tasks fail, the message is the first failed
// task's, so that it too does not depend on that order.
bool RunTasks(const std::vector<BuildTask>& tasks, unsigned jobs, BuildProgress& progress,
              std::string& error) {
    std::vector<std::string> errors(tasks.size());
    const bool ok = ForEachPart(tasks.size(), jobs, [&](size_t i) {
        bool made = false;
        try {
            made = tasks[i](errors[i]);
        } catch (const std::exception&) {  // out of memory: this delta fails, the build stops
        }
        if (!made && errors[i].empty())
            errors[i] = "a delta could not be made (out of memory, or a file of 2 GiB or more)";
        progress.OneDone();
        return made;
    });
    if (!ok) error = *std::ranges::find_if(errors, [](const std::string& e) { return !e.empty(); });
    return ok;
}

}  // namespace orv
