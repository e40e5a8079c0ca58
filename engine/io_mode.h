// How the engine moves bytes between its files and memory.
//
// The buffered path (the default) keeps changed index nodes in a bounded
// cache and writes each once, at close or when the cache must make room; keeps
// an index's nodes past its close, taken up again when the same file is opened
// unchanged; and reads sequential records several at a time. The plain path
// writes every node and record when it changes, keeps nothing past a close and
// reads one record per call. Both leave the same bytes in every file at every
// close; the plain path is kept to compare against.
#pragma once

namespace engine_io {

void set_plain(bool on);
bool plain();

}  // namespace engine_io
