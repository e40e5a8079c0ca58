/*
 * Keeps one process-wide flag, false until set_plain changes it, for plain to report.
 */
#include "engine/io_mode.h"

namespace engine_io {

namespace {
bool g_plain = false;
}  // namespace

void set_plain(bool on) { g_plain = on; }
bool plain() { return g_plain; }

}  // namespace engine_io
