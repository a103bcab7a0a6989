#!/usr/bin/env python3
"""Writes the alarm sound "БКС.wav" into this folder.

Usage: python3 make_alarm.py [output-file]

1.2 s of two alternating tones, 880 Hz and 660 Hz, 0.15 s each, as 16-bit PCM
mono at 22050 Hz.  Each beep has short raised-cosine edges so that it does not
click, and the whole sound fades in and out.  Moderate level: peaks about -12 dBFS.
The result is byte-for-byte the same on every run.
"""

import math
import os
import struct
import sys
import wave

RATE = 22050
DURATION = 1.2          # s
BEEP = 0.15             # s per tone
TONES = (880.0, 660.0)  # Hz, alternating
PEAK = 0.316            # amplitude scale of the tone sum
EDGE = 0.008            # s, raised-cosine edge of each beep
FADE = 0.03             # s, fade in and out of the whole sound


def ramp(t, length):
    """0..1 raised-cosine ramp over length seconds."""
    if t >= length:
        return 1.0
    return 0.5 - 0.5 * math.cos(math.pi * t / length)


def samples():
    total = int(round(DURATION * RATE))
    per_beep = int(round(BEEP * RATE))
    phase = 0.0
    for n in range(total):
        beep, k = divmod(n, per_beep)
        freq = TONES[beep % len(TONES)]
        phase += 2.0 * math.pi * freq / RATE
        t = k / RATE
        env = min(ramp(t, EDGE), ramp(BEEP - t - 1.0 / RATE, EDGE))
        env *= min(ramp(n / RATE, FADE), ramp((total - 1 - n) / RATE, FADE))
        # a touch of the third harmonic makes the tone carry on small speakers
        s = math.sin(phase) + 0.18 * math.sin(3.0 * phase)
        yield int(round(PEAK / 1.18 * env * s * 32767))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "БКС.wav")
    data = b"".join(struct.pack("<h", v) for v in samples())
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data)


if __name__ == "__main__":
    main()
