// Lists the frames FFMS2 shows of a file's first video track, as a source
// filter built on it numbers them for a video editor: a line per frame with
// its number, its PTS in 90 kHz ticks and the picture number that the
// recording generator painted into its pixels (picture_code.h), or -1 where
// the pixels hold none.
//
// usage: ffms_frames FILE
// Exit status 0 after the listing; 1 with a line on standard error when
// FFMS2 cannot index or decode the file.
#include "picture_code.h"

#include <ffms.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

int fail(const char *what, const FFMS_ErrorInfo &error) {
    std::fprintf(stderr, "ffms_frames: %s: %s\n", what, error.Buffer);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ffms_frames FILE\n");
        return 1;
    }
    const char *file = argv[1];
    FFMS_Init(0, 0);
    char message[1024] = "";
    FFMS_ErrorInfo error;
    error.Buffer = message;
    error.BufferSize = sizeof message;
    error.ErrorType = FFMS_ERROR_SUCCESS;
    error.SubType = FFMS_ERROR_SUCCESS;

    FFMS_Indexer *indexer = FFMS_CreateIndexer(file, &error);
    if (indexer == nullptr) return fail("indexer", error);
    // Frees the indexer, whatever it returns.
    FFMS_Index *index = FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &error);
    if (index == nullptr) return fail("indexing", error);
    int status = 0;
    const int track_number = FFMS_GetFirstTrackOfType(index, FFMS_TYPE_VIDEO, &error);
    FFMS_VideoSource *video = nullptr;
    if (track_number < 0) {
        status = fail("no video track", error);
    } else {
        video = FFMS_CreateVideoSource(file, track_number, index, 1, FFMS_SEEK_NORMAL, &error);
        if (video == nullptr) status = fail("video source", error);
    }
    if (video != nullptr) {
        const FFMS_VideoProperties *properties = FFMS_GetVideoProperties(video);
        const FFMS_Frame *first = FFMS_GetFrame(video, 0, &error);
        const int pixel_formats[] = {FFMS_GetPixFmt("gray"), -1};
        if (first == nullptr || FFMS_SetOutputFormatV2(video, pixel_formats, first->EncodedWidth,
                                                       first->EncodedHeight, FFMS_RESIZER_POINT, &error) != 0)
            status = fail("output format", error);
        FFMS_Track *track = FFMS_GetTrackFromIndex(index, track_number);
        const FFMS_TrackTimeBase *time_base = FFMS_GetTimeBase(track);
        for (int n = 0; status == 0 && n < properties->NumFrames; ++n) {
            const FFMS_FrameInfo *info = FFMS_GetFrameInfo(track, n);
            const FFMS_Frame *frame = FFMS_GetFrame(video, n, &error);
            if (info == nullptr || frame == nullptr) {
                status = fail("frame", error);
                break;
            }
            // The time base gives milliseconds as PTS * Num / Den.
            const int64_t ticks = static_cast<int64_t>(
                static_cast<__int128>(info->PTS) * time_base->Num * 90 / time_base->Den);
            const int picture =
                read_picture_code(frame->Data[0], frame->Linesize[0],
                                  frame->ScaledWidth > 0 ? frame->ScaledWidth : frame->EncodedWidth,
                                  frame->ScaledHeight > 0 ? frame->ScaledHeight : frame->EncodedHeight);
            std::printf("%d %lld %d\n", n, static_cast<long long>(ticks), picture);
        }
        FFMS_DestroyVideoSource(video);
    }
    FFMS_DestroyIndex(index);
    FFMS_Deinit();
    return status;
}
