#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: a few small valid inputs of
each kind, each behind the option bytes that its target reads first (see the
layout at the top of tolvane_fuzz.cpp and quenlid_fuzz.cpp).

Run from anywhere: python3 fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Modes of an int32 option (pick_int32): 0 default, 1 int8, 2 int16,
# 3 uint16, 4 INT32_MIN, 5 INT32_MAX, 6 negative, 7 raw int32.
def int_option(mode, value=0):
    return bytes([mode]) + struct.pack('<I', value & 0xFFFFFFFF)


# ---- ADTS ----------------------------------------------------------------

def adts_frame(config, rate_index=3, body=b'\x21\x00', crc=False):
    length = 7 + len(body)
    b1 = 0xF0 if crc else 0xF1          # protection_absent 0 carries a CRC
    b2 = (1 << 6) | (rate_index << 2) | (config >> 2)
    b3 = ((config & 3) << 6) | (length >> 11)
    b4 = (length >> 3) & 0xFF
    b5 = ((length & 7) << 5) | 0x1F
    return bytes([0xFF, b1, b2, b3, b4, b5, 0xFC]) + body


def frames(config, count, **kw):
    return b''.join(adts_frame(config, **kw) for _ in range(count))


def tolvane_seed(target, aac_out, delay, stream, long_texts=False, resync=False):
    flags = (1 if aac_out else 0) | (2 if long_texts else 0) | (4 if resync else 0)
    return bytes([(target + 1) % 10, flags]) + delay + stream


def tolvane_seeds():
    stereo_51_stereo = frames(2, 4) + frames(6, 3) + frames(2, 4)
    return {
        'survey_stereo_51_stereo': tolvane_seed(-1, False, int_option(0), stereo_51_stereo),
        'survey_aac_delay_minus_100': tolvane_seed(-1, True, int_option(2, -100), stereo_51_stereo),
        'target_2_delay_minus_5': tolvane_seed(2, True, int_option(1, -5), stereo_51_stereo),
        'rate_change_delay_120': tolvane_seed(
            -1, False, int_option(2, 120), frames(2, 3, rate_index=3) + frames(6, 2, rate_index=4)),
        'crc_frames_and_fragment': tolvane_seed(
            6, True, int_option(0), frames(6, 2, crc=True, body=b'\x00\x00\x21\x00') + b'\xFF\xF1\x50'),
        'longest_and_shortest_frame': tolvane_seed(
            -1, True, int_option(0), adts_frame(1, body=bytes(8191 - 7)) + adts_frame(1, body=b'')),
        'config_0_only_long_texts': tolvane_seed(-1, False, int_option(0), frames(0, 3), long_texts=True),
        'delay_int32_min': tolvane_seed(2, True, int_option(4), stereo_51_stereo),
        'target_8_rates_12_to_15': tolvane_seed(
            8, True, int_option(0), b''.join(adts_frame(2, rate_index=i) for i in range(12, 16))),
        # -r: stray bytes, a frame with a damaged length, a cut last frame.
        'resync_survey_damage': tolvane_seed(
            -1, True, int_option(2, -30),
            b'\x17' * 5 + frames(2, 3) + adts_frame(6, body=b'\x21') + b'\xFF\xF1\x50\x80\x00' +
            frames(6, 2) + frames(2, 2) + adts_frame(2, body=bytes(40))[:20], resync=True),
        'resync_target_no_frame': tolvane_seed(2, True, int_option(0), b'\xFF\xF1' * 40, resync=True),
        # 88.2, 44.1, 22.05 and 11.025 kHz: times at the exact rate.
        'rates_88_44_22_11_delay_minus_1000': tolvane_seed(
            -1, True, int_option(2, -1000),
            b''.join(frames(2 + (i % 2) * 4, 3, rate_index=r) for i, r in enumerate((1, 4, 7, 10)))),
        'target_2_at_44100_delay_minus_120': tolvane_seed(
            2, True, int_option(1, -120), frames(2, 5, rate_index=4) + frames(6, 2, rate_index=4)),
        # Transport streams: the audio's PES packets, a video start picture,
        # a lost packet, and 192-byte packets.
        'ts_survey_mpeg2_lost_packet': tolvane_seed(-1, True, int_option(0), transport_stream(lose=True)),
        'ts_target_6_h264_m2ts': tolvane_seed(6, True, int_option(0), transport_stream(video_type=0x1B, m2ts=True)),
    }


# ---- transport stream ------------------------------------------------------

def psi_crc(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def ts_packets(pid, payload, counters):
    out = b''
    for at in range(0, max(len(payload), 1), 184):
        part = payload[at:at + 184]
        cc = counters.get(pid, 0)
        counters[pid] = (cc + 1) & 15
        head = bytes([0x47, (0x40 if at == 0 else 0) | (pid >> 8), pid & 0xFF])
        if len(part) < 184:
            stuffing = 183 - len(part)
            out += head + bytes([0x30 | cc, stuffing]) + (b'\x00' + b'\xFF' * (stuffing - 1) if stuffing else b'') + part
        else:
            out += head + bytes([0x10 | cc]) + part
    return out


def section(body):
    return b'\x00' + body + struct.pack('>I', psi_crc(body))


def pes(stream_id, pts, data):
    optional = bytes([0x80, 0x80, 5, 0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF,
                      ((pts >> 14) & 0xFE) | 1, (pts >> 7) & 0xFF, ((pts << 1) & 0xFE) | 1])
    return b'\x00\x00\x01' + bytes([stream_id]) + struct.pack('>H', len(optional) + len(data)) + optional + data


def transport_stream(video_type=0x02, lose=False, m2ts=False):
    counters = {}
    pat = section(b'\x00\xB0\x0D\x00\x01\xC1\x00\x00\x00\x01\xF0\x00')
    pmt = section(b'\x02\xB0\x17\x00\x01\xC1\x00\x00\xE1\x00\xF0\x00' +
                  bytes([video_type]) + b'\xE1\x00\xF0\x00\x0F\xE1\x01\xF0\x00')
    picture = (b'\x00\x00\x01\x00\x00\x08' if video_type == 0x02 else b'\x00\x00\x01\x65\x88') + b'\x11' * 8
    out = ts_packets(0, pat, counters) + ts_packets(0x1000, pmt, counters)
    out += ts_packets(0x100, pes(0xE0, 90000, picture), counters)
    for n in range(8):
        data = frames(2 if n < 4 else 6, 6)
        packets = ts_packets(0x101, pes(0xC0, 99000 + n * 6 * 1920, data), counters)
        if lose and n == 2:
            packets = b''  # its counter moved on: a lost packet
        out += packets
    out += ts_packets(0x100, pes(0xE0, 90000 + 3003 * 30, picture), counters)
    if m2ts:
        out = b''.join(b'\x00\x00\x00\x00' + out[i:i + 188] for i in range(0, len(out), 188))
    return out


# ---- RIFF WAVE -------------------------------------------------------------

def chunk(ident, data, size=None):
    size = len(data) if size is None else size
    pad = b'\x00' if len(data) % 2 else b''
    return ident + struct.pack('<I', size) + data + pad


def fmt(rate=1000, channels=2, bits=16, tag=1, extra=b''):
    avg = rate * channels * bits // 8
    body = struct.pack('<HHIIHH', tag, channels, rate, avg, channels * bits // 8, bits)
    return chunk(b'fmt ', body + extra)


def samples(*runs):
    """runs of (count, left, right) sample frames."""
    return b''.join(struct.pack('<hh', l, r) * n for n, l, r in runs)


def riff(*chunks):
    body = b'WAVE' + b''.join(chunks)
    return b'RIFF' + struct.pack('<I', len(body)) + body


PCM_GUID = bytes.fromhex('0100000000001000800000aa00389b71')
FLOAT_GUID = bytes.fromhex('0300000000001000800000aa00389b71')


def extensible_fmt(rate=1000, channels=2, bits=16, guid=PCM_GUID, extra=b''):
    avg = rate * channels * bits // 8
    body = struct.pack('<HHIIHH', 0xFFFE, channels, rate, avg, channels * bits // 8, bits)
    ext = struct.pack('<HHI', 22 + len(extra), bits, 3) + guid + extra
    return chunk(b'fmt ', body + ext)


def layout_frames(tag, channels, bits, runs):
    """runs of (count, value) frames, every channel at value: an integer
    (8 bits stored as value + 128) or a float."""
    out = b''
    for n, value in runs:
        if tag == 3:
            sample = struct.pack('<f' if bits == 32 else '<d', value)
        elif bits == 24:
            sample = struct.pack('<i', int(value))[:3]
        else:
            sample = struct.pack({8: '<B', 16: '<h', 32: '<i'}[bits], int(value) + (128 if bits == 8 else 0))
        out += sample * channels * n
    return out


def rf64(form, *chunks):
    return form + b'\xff\xff\xff\xff' + b'WAVE' + b''.join(chunks)


def ds64(data_size, riff_size=0):
    return chunk(b'ds64', struct.pack('<QQQI', riff_size, data_size, data_size // 4, 0))


def quenlid_seed(threshold, minimum, position, wave, block=0, rate=0, layout=0):
    return threshold + minimum + bytes([position, block, rate, layout]) + wave


def quenlid_seeds():
    # 1000 Hz: one sample frame per millisecond, so minimums are frame counts.
    quiet_gaps = samples((20, 900, -900), (30, 0, 0), (10, -32768, 5), (5, 0, 1), (20, 700, 700))
    return {
        'two_silences_min_25ms': quenlid_seed(
            int_option(0), int_option(1, 25), 0, riff(fmt(), chunk(b'data', quiet_gaps)), block=7),
        'list_chunk_and_threshold': quenlid_seed(
            int_option(3, 5), int_option(1, 3), 1,
            riff(chunk(b'LIST', b'INFOISFT\x03\x00\x00\x00ab\x00'), fmt(), chunk(b'data', quiet_gaps)),
            block=64, rate=0x20),
        'fmt_18_two_data_chunks': quenlid_seed(
            int_option(0), int_option(1, 0), 2,
            riff(fmt(extra=b'\x00\x00'), chunk(b'data', quiet_gaps), fmt(rate=2000),
                 chunk(b'data', quiet_gaps + b'\x01\x02\x03'))),
        'data_longer_than_file': quenlid_seed(
            int_option(0), int_option(1, 10), 0,
            riff(fmt(), chunk(b'data', quiet_gaps, size=0x7FFFFFF0))),
        'float_format': quenlid_seed(
            int_option(0), int_option(0), 0, riff(fmt(tag=3, bits=32), chunk(b'data', quiet_gaps))),
        'unknown_chunk_past_end': quenlid_seed(
            int_option(5), int_option(4), 0, riff(fmt(), chunk(b'ju\x00k', b'abc', size=0xFFFFFFFF))),
        # 48000 Hz: a silence that spans a boundary of the scan's 16384-frame blocks.
        'silence_across_scan_block': quenlid_seed(
            int_option(0), int_option(1, 2), 1,
            riff(fmt(rate=48000), chunk(b'data', samples((16300, 100, 100), (200, 0, 0), (50, 100, 100)))),
            rate=11),
        # Rate byte 26: the second check at 176400 bytes per second (44100 Hz).
        'extensible_pcm_44100': quenlid_seed(
            int_option(0), int_option(1, 0), 1,
            riff(extensible_fmt(rate=44100, extra=b'ab'), chunk(b'data', quiet_gaps)), rate=26),
        'extensible_float': quenlid_seed(
            int_option(0), int_option(0), 0,
            riff(extensible_fmt(bits=32, guid=FLOAT_GUID), chunk(b'data', quiet_gaps))),
        'streamed_data_size': quenlid_seed(
            int_option(0), int_option(1, 5), 2,
            riff(fmt(), chunk(b'data', quiet_gaps + b'\x01\x02', size=0xFFFFFFFF)), rate=24),
        'rf64_ds64_and_list': quenlid_seed(
            int_option(0), int_option(1, 5), 0,
            rf64(b'RF64', ds64(len(quiet_gaps)), fmt(rate=22050),
                 chunk(b'data', quiet_gaps, size=0xFFFFFFFF), chunk(b'LIST', b'INFO')), rate=28),
        # Layouts other than 16-bit stereo, four frames per millisecond; the
        # second check of each in another layout.
        'u8_mono_threshold_256': quenlid_seed(
            int_option(3, 256), int_option(1, 2), 0,
            riff(fmt(rate=4000, channels=1, bits=8),
                 chunk(b'data', layout_frames(1, 1, 8, ((20, 90), (12, 1), (3, -1), (20, -128), (9, 0), (5, 3))))),
            layout=1),
        's16_51_odd_size': quenlid_seed(
            int_option(0), int_option(1, 1), 1,
            riff(fmt(rate=4000, channels=6), chunk(b'data', layout_frames(1, 6, 16, ((9, 700), (8, 0), (2, -5))) + b'\x01\x02\x03'),
                 chunk(b'LIST', b'ab')), block=5, layout=4),
        's24_stereo_edges': quenlid_seed(
            int_option(1, 1), int_option(1, 1), 2,
            riff(fmt(rate=4000, channels=2, bits=24),
                 chunk(b'data', layout_frames(1, 2, 24, ((6, -8388608), (5, 256), (4, 257), (8, -256), (2, 9000))))),
            block=3, layout=6),
        's32_extensible': quenlid_seed(
            int_option(3, 2), int_option(1, 1), 0,
            riff(extensible_fmt(rate=4000, bits=32),
                 chunk(b'data', layout_frames(1, 2, 32, ((6, 1 << 30), (5, 131072), (4, 131073), (8, 0), (2, -1 << 31))))),
            layout=8),
        'f32_stereo_nan_and_zeros': quenlid_seed(
            int_option(1, 1), int_option(1, 1), 1,
            riff(fmt(rate=4000, channels=2, bits=32, tag=3), chunk(b'fact', b'\x10\x00\x00\x00'),
                 chunk(b'data', layout_frames(3, 2, 32, ((6, 0.5), (5, -0.0), (4, float('nan')), (8, 1 / 32768), (2, float('inf')))))),
            layout=9),
        'f64_extensible_mono': quenlid_seed(
            int_option(0), int_option(1, 1), 2,
            riff(extensible_fmt(rate=4000, channels=1, bits=64, guid=FLOAT_GUID),
                 chunk(b'data', layout_frames(3, 1, 64, ((6, -1.0), (9, 0.0), (1, 5e-324), (8, -0.0), (2, 0.25))))),
            block=2, layout=11),
        'bw64_short_ds64_streamed': quenlid_seed(
            int_option(1, 3), int_option(1, 2), 1,
            rf64(b'BW64', chunk(b'ds64', b'\x00' * 12), fmt(),
                 chunk(b'data', quiet_gaps + b'\x05', size=0xFFFFFFFF)), rate=31),
    }


def write_corpus(name, seeds):
    folder = os.path.join(HERE, 'corpus', name)
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for seed_name, data in seeds.items():
        with open(os.path.join(folder, seed_name), 'wb') as f:
            f.write(data)


write_corpus('tolvane', tolvane_seeds())
write_corpus('quenlid', quenlid_seeds())
