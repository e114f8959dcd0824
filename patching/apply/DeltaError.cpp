#include "patching/apply/DeltaError.h"

namespace orv {
namespace {

// Each text is what stands before the subject and what follows it. The numbered ones give the
// step of the tuple loop that failed; "7:" has always been written without its blank.
struct ErrorText {
    DeltaError error;
    const char* before;
    const char* after;
};

constexpr ErrorText kErrorTexts[] = {
    {DeltaError::CorruptPatch, "Corrupt patch\n", ""},
    {DeltaError::ControlShort, "1: Corrupt patch\n", ""},
    {DeltaError::DiffPastEnd, "2: Corrupt patch\n", ""},
    {DeltaError::DiffShort, "3: Corrupt patch\n", ""},
    {DeltaError::ExtraPastEnd, "4: Corrupt patch\n", ""},
    {DeltaError::ExtraShort, "5: Corrupt patch\n", ""},
    {DeltaError::ControlLeftOver, "6: Corrupt patch\n", ""},
    {DeltaError::DiffLeftOver, "7:Corrupt patch\n", ""},
    {DeltaError::ExtraLeftOver, "8: Corrupt patch\n", ""},
    {DeltaError::StreamUnreadable, "bzread\n", ""},
    {DeltaError::StreamUnopened, "", "bzreadopen"},
    {DeltaError::ContainerUnopened, "problem read ", ""},
    {DeltaError::ContainerUnseekable, "problem seek ", ""},
    {DeltaError::PatchOutside, "Problem patchsize ", ""},
    {DeltaError::ContainerShort, "Error reading ", ""},
    {DeltaError::ContainerUnclosed, "Problem closing ", ""},
    {DeltaError::OldFileUnread, "", ""},
    {DeltaError::NewFileUnwritten, "", ""},
};

}  // namespace

std::string DeltaErrorText(const DeltaResult& result) {
    for (const ErrorText& text : kErrorTexts)
        if (text.error == result.error) return text.before + result.subject + text.after;
    return std::string();
}

}  // namespace orv
