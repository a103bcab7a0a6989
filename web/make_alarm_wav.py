#!/usr/bin/env python3
"""Writes src/alarm.wav, the page's short alarm sound: two beeps, 880 Hz then 660 Hz, 0.18 s
each with a short gap, 8-bit PCM mono at 8000 Hz (about 4 KB), with soft edges so that it does
not click. The result is the same on every run; it is committed, so building needs no Python.

Usage: python3 make_alarm_wav.py [output-file]
"""

import math
import os
import sys
import wave

RATE = 8000
BEEPS = ((880.0, 0.18), (0.0, 0.06), (660.0, 0.18))  # Hz (0: silence), seconds
EDGE = 0.01  # s, raised-cosine edge of each beep
LEVEL = 0.5  # of full scale


def samples():
    for freq, length in BEEPS:
        n = int(RATE * length)
        for i in range(n):
            t = i / RATE
            if freq == 0.0:
                yield 128
                continue
            edge = min(1.0, t / EDGE, (length - t) / EDGE)
            gain = 0.5 - 0.5 * math.cos(math.pi * max(0.0, edge))
            yield 128 + round(127 * LEVEL * gain * math.sin(2 * math.pi * freq * t))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "src", "alarm.wav")
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(1)
        w.setframerate(RATE)
        w.writeframes(bytes(samples()))


if __name__ == "__main__":
    main()
