// The RIFF WAVE chunk walk: the header, the chunks in order, the format
// tests, and the scan of each data chunk.
#pragma once

#include "chapter_para.h"
#include "chapter_writer.h"
#include "platform.h"

// Walks the chunks of an opened input, from its first byte, to the end of the
// file, writing the chapters to `chapter`. 1 when it got there, 0 after a
// failure message; a read error anywhere, or a file that shrank while it was
// read, is a failure, never an end.
int walk_wave_file(input_file *in, const chapter_para *para, chapter_writer *chapter);
