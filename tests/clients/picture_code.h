// The picture number that the recording generator paints into every video
// picture, and its reading back from a decoded picture's luma: 12 blocks of
// 16x16 pixels side by side, bit b of the number in block b (white 235 for
// 1, black 16 for 0), on a picture of 192x32. Flat blocks survive every
// codec at the quality the generator asks for, in frames and in fields.
#pragma once

#include <cstdint>
#include <string>

constexpr int picture_width = 192, picture_height = 32;
constexpr int picture_code_bits = 12, picture_code_block = 16;

// The geq expression of the luma: the frame number N of the lavfi source.
inline std::string picture_code_luma() {
    return "if(mod(floor(N/pow(2,floor(X/" + std::to_string(picture_code_block) + "))),2),235,16)";
}

// The number, or -1 where a block is neither clearly white nor clearly black
// (a picture decoded without its references) or the picture is too small.
inline int read_picture_code(const uint8_t *luma, int stride, int width, int height) {
    if (width < picture_code_bits * picture_code_block || height < picture_code_block) return -1;
    int number = 0;
    for (int bit = 0; bit < picture_code_bits; ++bit) {
        // The middle 8x8 of the block: no ringing from the block's edges.
        int sum = 0;
        for (int y = 4; y < 12; ++y)
            for (int x = bit * picture_code_block + 4; x < bit * picture_code_block + 12; ++x)
                sum += luma[y * stride + x];
        const int mean = sum / 64;
        if (mean > 60 && mean < 190) return -1;
        if (mean >= 190) number |= 1 << bit;
    }
    return number;
}
