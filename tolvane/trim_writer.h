// The trim text: (first, last) video frame pairs as a chain of AviSynth
// trim(first,last) joined by "++", or of VapourSynth slices clip[first:last+1]
// joined by " + ", with the -s and -e texts behind the numbers.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tlv_para.h"

struct trim_chain {
    FILE *file;
    trim_form form;
    const wchar_t *after_first;  // -s
    const wchar_t *after_last;   // -e
    int32_t elements;            // written so far
};

void start_trim_chain(trim_chain *chain, FILE *file, const tlv_para *para);

// Appends the element of the frames first..last, behind the separator when
// elements stand before it; false when the pair gives none (a VapourSynth
// slice of no frame, which is an error there).
bool add_trim(trim_chain *chain, int64_t first, int64_t last);
