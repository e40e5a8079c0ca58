// The old sets read straight from their files, for the proof after a run:
// no reader, index or engine object of the conversion is used.
#pragma once
