#pragma once
// Names of entries and archive members come from downloaded files. Before one is joined to the
// install directory it must be a plain relative path that names the same ordinary file on every
// host, so that nothing outside the install directory is ever created, written or deleted, and
// nothing is written to a device.

#include <string>

namespace orv {

// What makes a name unsafe; the first fault found, from the left.
enum class EntryNameFault {
    None,
    Empty,
    Rooted,              // starts with a separator
    ForbiddenCharacter,  // ':' (a drive, or a stream of a file), <>"|?* or a character below 0x20
    ParentComponent,     // ".."
    TrailingDotOrSpace,  // Windows drops those, so the name would reach another file
    DeviceName,          // CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, CONIN$, CONOUT$, any case,
                         // also with an extension: Windows opens the device
};

// Checks a name as it stands in a package or an archive. Both '\' and '/' count as separators
// (Windows takes either); a 0x5C trail byte inside a double-byte character does not.
EntryNameFault CheckEntryName(const std::string& name);

// True when CheckEntryName finds no fault: a non-empty relative path that names the same
// ordinary file below the install directory on every host.
bool IsSafeEntryName(const std::string& name);

}  // namespace orv
