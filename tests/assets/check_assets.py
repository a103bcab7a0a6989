#!/usr/bin/env python3
"""Checks the drawings and the alarm sound in assets/.

Usage: python3 check_assets.py ASSETS_DIR

- every drawing that a picture list of the mimic diagram names exists, under
  its exact name, at the size of the element that shows it;
- the drawings use only what Qt SVG renders: no text, no raster images, no
  filters, no foreign objects, no style sheets, no references outside the file;
- the blank drawings show nothing;
- the alarm sound is short 16-bit PCM that does not clip.
"""

import os
import sys
import wave
import xml.etree.ElementTree as ET

NS = "{http://www.w3.org/2000/svg}"

# base name -> (width, height) of the element that shows it
DRAWINGS = {
    "Общий вид — копия": (1230, 720),
    "Текстура температура1": (430, 230),
    "Текстура температура2": (201, 100),
    "Текстура температура3": (201, 272),
    "Карточка _прозрачная": (201, 272),
    "будни": (190, 100),
    "122x145": (122, 145),
    "Котел": (122, 145),
    "Котел с 1 горелкой": (122, 145),
    "Котел с 2 горелками": (122, 145),
    "83x62": (83, 62),
    "Насос чб": (83, 62),
    "Насос": (83, 62),
    "Насос раб": (83, 62),
    "Насос пр": (83, 62),
    "Насос раб ярк": (83, 62),
    "Резервный котел не выбран 2": (200, 230),
    "Резервный котел не работает 2": (200, 230),
    "Резервный котел работает 2": (200, 230),
    "Клапан_подпитки_не работает": (235, 90),
    "Клапан_подпитки_работает": (235, 90),
    "2хх пр": (72, 92),
    "2хх чб": (72, 92),
    "2хх синий ярк": (72, 92),
    "2хх красный ярк": (72, 92),
    "3хх чб": (72, 92),
    "3хх": (72, 92),
    "3хх синий ярк": (72, 92),
    "3хх красный ярк": (72, 92),
    "Бойлер чб": (72, 92),
    "Бойлер": (72, 92),
    "ГВС ярк": (72, 92),
    "Рециркуляция ГВС ярк": (72, 92),
}

BLANK = {"122x145", "83x62", "Насос пр", "2хх пр", "Карточка _прозрачная"}

FORBIDDEN = {"text", "tspan", "image", "filter", "foreignObject", "style", "mask",
             "clipPath", "marker", "script"}
SHAPES = {"path", "rect", "circle", "ellipse", "line", "polyline", "polygon"}


def check_drawing(path, size, blank, errors):
    name = os.path.basename(path)
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as e:
        errors.append(f"{name}: not well-formed XML: {e}")
        return
    w, h = size
    if root.tag != NS + "svg":
        errors.append(f"{name}: root is not an svg element")
    if (root.get("width"), root.get("height")) != (str(w), str(h)):
        errors.append(f"{name}: width/height {root.get('width')}x{root.get('height')}, want {w}x{h}")
    if root.get("viewBox") != f"0 0 {w} {h}":
        errors.append(f"{name}: viewBox {root.get('viewBox')!r}, want '0 0 {w} {h}'")
    visible = 0
    for el in root.iter():
        tag = el.tag.replace(NS, "")
        if tag in FORBIDDEN:
            errors.append(f"{name}: uses <{tag}>")
        for key, value in el.attrib.items():
            if key.endswith("href") and not value.startswith("#"):
                errors.append(f"{name}: refers outside the file: {value}")
            if "url(" in value and "url(#" not in value:
                errors.append(f"{name}: refers outside the file: {value}")
            if key in ("filter", "style", "mask", "clip-path"):
                errors.append(f"{name}: uses the attribute {key}")
        if tag in SHAPES and not (el.get("fill") == "none" and el.get("stroke") in (None, "none")):
            visible += 1
    if blank and visible:
        errors.append(f"{name}: should be blank but draws {visible} shapes")
    if not blank and not visible:
        errors.append(f"{name}: draws nothing")


def check_sound(path, errors):
    try:
        with wave.open(path) as w:
            if w.getsampwidth() != 2 or w.getnchannels() != 1:
                errors.append("БКС.wav: want 16-bit mono PCM")
            seconds = w.getnframes() / w.getframerate()
            if not 0.5 <= seconds <= 3.0:
                errors.append(f"БКС.wav: {seconds:.2f} s long, want 0.5..3 s")
            frames = w.readframes(w.getnframes())
    except (OSError, wave.Error) as e:
        errors.append(f"БКС.wav: cannot read: {e}")
        return
    peak = max(abs(int.from_bytes(frames[i:i + 2], "little", signed=True))
               for i in range(0, len(frames), 2))
    if not 1000 < peak < 32767:
        errors.append(f"БКС.wav: peak {peak}, want audible and not clipping")


def main():
    assets = sys.argv[1]
    errors = []
    present = {f[:-4] for f in os.listdir(assets) if f.endswith(".svg")}
    for base, size in DRAWINGS.items():
        if base not in present:
            errors.append(f"missing drawing: {base}.svg")
            continue
        check_drawing(os.path.join(assets, base + ".svg"), size, base in BLANK, errors)
    for extra in sorted(present - DRAWINGS.keys()):
        errors.append(f"drawing no picture list names: {extra}.svg")
    check_sound(os.path.join(assets, "БКС.wav"), errors)
    for e in errors:
        print(e)
    print(f"{len(DRAWINGS)} drawings checked, {len(errors)} problems")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
