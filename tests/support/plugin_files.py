"""Files the host tests hand a plug-in or read from one, on Linux and under Wine alike: WAV files
of 32-bit floats, the test signal the audio pass-through is checked with, and a VST3 bundle's
module info."""

import re
import struct
from pathlib import Path


def write_wav(path, frames, channels=2, rate=48000):
    """A WAV file of 32-bit floats; frames are tuples of one value per channel."""
    samples = [value for frame in frames for value in frame]
    data = struct.pack(f"<{len(samples)}f", *samples)
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    Path(path).write_bytes(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_wav(path):
    """(format tag, channels, rate, bits, data bytes) of a WAV file, the format's extension read through."""
    raw = Path(path).read_bytes()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", f"{path} is no WAV file"
    chunks, offset = {}, 12
    while offset + 8 <= len(raw):
        size = struct.unpack_from("<I", raw, offset + 4)[0]
        chunks[raw[offset:offset + 4]] = raw[offset + 8:offset + 8 + size]
        offset += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", chunks[b"fmt "])
    if tag == 0xFFFE:  # WAVE_FORMAT_EXTENSIBLE: the real tag leads the sub-format's GUID
        tag = struct.unpack_from("<H", chunks[b"fmt "], 24)[0]
    return tag, channels, rate, bits, chunks[b"data"]


def stereo_test_signal(length):
    """Stereo frames whose left channel holds floats of every size below 1, denormal ones among
    them, with alternating signs, and whose right channel is a ramp from -0.5 to 0.5."""
    return [(struct.unpack("<f", struct.pack("<I", (i * 2654435761) & 0x3F7FFFFF))[0] * (-1) ** i,
             (i - length / 2) / length) for i in range(length)]


def vst3_classes(bundle):
    """(class id, category, name) of each class a bundle's module info lists, as hosts read it
    when they scan. The file is JSON5 (trailing commas), so only this is read of it."""
    text = (Path(bundle) / "Contents" / "Resources" / "moduleinfo.json").read_text()
    return re.findall(r'"CID":\s*"([0-9A-F]{32})",\s*"Category":\s*"([^"]+)",\s*"Name":\s*"([^"]+)"', text)
