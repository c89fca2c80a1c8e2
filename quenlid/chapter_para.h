// quenlid: finds the silences of a PCM WAVE file and writes one chapter time
// per silence. The job record, which main fills and the core reads, and the
// core itself; what differs between Linux and Windows is in platform.h.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "platform.h"

// The forms of the chapter file (-f). Plain: one clock text per line. ogm:
// CHAPTERnn= and CHAPTERnnNAME= lines, as mkvmerge reads them. ffmeta:
// ffmpeg's metadata file, a [CHAPTER] section with START and END per chapter.
enum chapter_form { plain_chapters, ogm_chapters, ffmeta_chapters, unknown_chapter_form };

// The job, filled by main and only read by the core.
struct chapter_para {
    wchar_t in_name[text_field_size];   // input RIFF WAVE file
    wchar_t out_name[text_field_size];  // chapter text file
    int32_t threshold;                  // largest absolute sample value that is silent
    int32_t min_silence_ms;             // shortest silence that yields a chapter
    int32_t position;                   // 0 start, 1 middle, 2 end of the silence
    chapter_form form;                  // of the chapter file; unknown: a word -f lacks
    int32_t delay_ms;                   // added to every chapter time (-d, or the input name's)
    bool has_delay;                     // -d given, or a delay in the input name: the DELAY line
};

// ---- the core (quenlid.cpp) ---------------------------------------------------

// Opens the input (standard input for "-") and the chapter file, unless that
// is the input itself, walks the RIFF WAVE chunks and scans every data chunk
// of a format that passes the format tests. Returns 1 after the whole file, 0
// after printing a failure message. Always closes and frees what it opened.
int find_silence_chapters(const chapter_para *para);
