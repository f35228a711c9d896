// Files flushed beside the writing on Windows: FlushFileBuffers waits for
// the disk, and one file at a time it made an install of 100,000 small files
// several times slower. A few threads flush and close what CloseFile hands
// them; the one wait, before the journal's commit mark, is for all of them.
#ifndef SAFETREE_FLUSHES_WIN32_H
#define SAFETREE_FLUSHES_WIN32_H

namespace host {

// Hands the descriptor over: a thread flushes it to the disk and closes it.
// Waits while the handed-over files are at their bound (handles stay
// bounded); flushes and closes it here when no thread can be had. False
// (errno) when that close fails.
bool FlushAndClose(int fd);
// Waits until every descriptor handed over is flushed and closed and the
// threads have ended; then whether every flush and close since the last
// report held (else false, errno EIO).
bool ReportFlushes();

} // namespace host

#endif
