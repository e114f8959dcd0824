#pragma once
// Why applying a delta failed, and the one table of the texts that say so. The texts are those the
// update prints on its console where an entry's delta fails; the windowed program shows only the
// entry's result.

#include <string>
#include <utility>

namespace orv {

enum class DeltaError {
    None,
    CorruptPatch,         // the header, the patch's size or a stream's start is not a patch's
    ControlShort,         // a control tuple cannot be read whole
    DiffPastEnd,          // a tuple's diff length runs past the new size
    DiffShort,            // the diff stream ends inside a tuple's diff bytes
    ExtraPastEnd,         // a tuple's extra length runs past the new size
    ExtraShort,           // the extra stream ends inside a tuple's extra bytes
    ControlLeftOver,      // the control stream holds more than the tuples of the new size
    DiffLeftOver,         // the diff stream holds more than the tuples take
    ExtraLeftOver,        // the extra stream holds more than the tuples take
    StreamUnreadable,     // bzip2 reports damage inside a stream
    StreamUnopened,       // bzip2 cannot start on a stream; the subject is its status
    ContainerUnopened,    // the file that holds the patch cannot be opened; the subject is its path
    ContainerUnseekable,  // ... cannot be positioned at a stream
    PatchOutside,         // the patch does not lie inside its container
    ContainerShort,       // the container reads short
    ContainerUnclosed,    // the container does not close
    OldFileUnread,        // the old file cannot be read whole; the subject is its path
    NewFileUnwritten,     // the new file cannot be written or put in place; the subject is its path
    NegativeNewSize,      // the header names a new size below zero
    OutOfMemory,          // the memory for the old image or the decoding cannot be had
    StreamsUnclosed,      // a stream's file does not close after the new image is made
    WriteRefused,         // the caller, asked before the first write, said no
};

struct DeltaResult {
    DeltaError error = DeltaError::None;
    std::string subject;  // the path or library status that the text names, when it names one

    bool ok() const { return error == DeltaError::None; }
};

inline DeltaResult DeltaFailure(DeltaError error, std::string subject = {}) {
    return {error, std::move(subject)};
}

// What the console shows for the result, exactly; the empty text for success and for the
// failures that say nothing (no memory, a negative new size, closed streams, a refused write).
std::string DeltaErrorText(const DeltaResult& result);

}  // namespace orv
