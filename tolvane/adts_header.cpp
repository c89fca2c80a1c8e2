// The ADTS header test and decode; see adts_header.h.
#include "adts_header.h"

// The fixed header, seven bytes, most significant bit first:
//
//   byte 0  SSSS SSSS  syncword bits 11-4, all ones
//   byte 1  SSSS ILLP  syncword bits 3-0, all ones; ID; layer; protection_absent
//   byte 2  OOFF FFRC  profile; sampling_frequency_index; private_bit;
//                      channel_configuration bit 2
//   byte 3  CCHh iiLL  channel_configuration bits 1-0; original_copy; home;
//                      copyright_identification_bit, _start;
//                      aac_frame_length bits 12-11
//   byte 4  LLLL LLLL  aac_frame_length bits 10-3
//   byte 5  LLLB BBBB  aac_frame_length bits 2-0; adts_buffer_fullness bits 10-6
//   byte 6  BBBB BBNN  adts_buffer_fullness bits 5-0;
//                      number_of_raw_data_blocks_in_frame
//
// Only the syncword is tested; the frame length covers a CRC, so a frame with
// one is read whole without looking at protection_absent.
bool decode_adts_header(const unsigned char *bytes, adts_header *header) {
    if (bytes[0] != 0xFF || (bytes[1] & 0xF0) != 0xF0) return false;
    header->sampling_frequency_index = (bytes[2] >> 2) & 0x0F;
    header->channel_configuration = ((bytes[2] & 0x01u) << 2) | (bytes[3] >> 6);
    header->aac_frame_length = ((bytes[3] & 0x03u) << 11) | (bytes[4] << 3) | (bytes[5] >> 5);
    // A length below the header's own size describes no frame.
    return header->aac_frame_length >= adts_header_size;
}

bool sound_header_follows(const unsigned char *frame, size_t length, size_t available) {
    adts_header next;
    return available >= length + adts_header_size && decode_adts_header(frame + length, &next);
}
