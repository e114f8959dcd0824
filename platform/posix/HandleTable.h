#pragma once
// The process's table of open handles, made large enough once, at the start.
//
// Linux grows the table as handles are opened: 64, 128, 256 and so on. Once the process has more
// than one thread, every growth first waits until every core has passed a quiet point, which was
// seen to stall the opening thread for 10 ms. An update of many small files holds some hundred
// handles at once (files waiting to be freed, held folders, a batch being flushed), so the table
// is grown to that size while the process has one thread, where it costs nothing.

namespace orv {

// Grows the handle table to the handle limit or 1024 handles, whichever is fewer; call before any
// thread is started. Nothing happens when it cannot.
void ReserveHandleTable();

}  // namespace orv
