#!/usr/bin/env python3
"""Writes the mimic diagram's drawings (SVG) into this folder.

Usage: python3 make_drawings.py [output-folder]

Every drawing is exactly the size of the element that shows it (viewBox and
width/height in px), so it is drawn 1:1 and stays crisp at 100 %.  Even stroke
widths sit on whole coordinates, odd ones on half coordinates.

Only what Qt SVG (SVG Tiny 1.2) renders is used: shapes, paths, linear and
radial gradients, opacity.  No text, no filters, no markers, no clip paths,
no CSS, no external references.

Look: calm greys; colour only for state - green running, red opening,
blue closing, orange flame, orange-red hot water.
"""

import os
import sys

# --- palette ------------------------------------------------------------------

BG = "#C2CAD2"                           # page background
BAND = "#BDC6CF"                         # top band behind clock and alarms
BAND_LINE = "#A7B1BB"
WELL, WELL_LINE = "#D4DBE1", "#A9B3BD"   # recessed text boxes in the top band
TITLE, TITLE_LINE = "#2F3B47", "#24303B" # dark title block (white texts on it)
SLOT, SLOT_LINE = "#B3BCC6", "#9AA5B0"   # empty place of a circuit card

PANEL_HI, PANEL_LO = "#F3F5F7", "#E4E8EC"
PANEL_LINE = "#95A1AC"
HEAD = "#DCE2E8"                         # header band of a panel
HEAD_LINE = "#C3CBD3"

INK = "#46525E"          # outlines of equipment in service
INK_SOFT = "#66717C"
GREY_INK = "#858F99"     # outlines of grey (inactive) equipment
GREY_FILL = "#DADFE4"
GHOST = "#A6B0BA"        # equipment not selected
FILL = "#F6F8FA"
METAL_HI, METAL_LO = "#F4F6F8", "#D6DCE2"

SUPPLY = "#65717D"       # heating supply pipes, 4 px
RETURN = "#7D8893"       # heating return pipes, 2 px
COLD = "#7891A8"         # cold water pipes, 2 px

GREEN, GREEN_DK = "#2E9E4F", "#1F7A3A"
GREEN_BR, GREEN_BR_DK = "#22C35B", "#17903F"
RED, RED_DK = "#E5392E", "#B0261D"
BLUE, BLUE_DK = "#2476E6", "#1A56AA"
FLAME_OUT, FLAME_MID, FLAME_CORE = "#F26B1D", "#FF9A2E", "#FFD76A"
HOT, HOT_DK = "#EE5A24", "#B8401A"
CHAMBER = "#3A4550"
CHAMBER_LIT = "#4A362C"


# --- svg helpers --------------------------------------------------------------

def svg(w, h, body):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
        f'width="{w}" height="{h}" viewBox="0 0 {w} {h}">\n'
        f"{body}"
        "</svg>\n"
    )


def fmt(v):
    return ("%.2f" % v).rstrip("0").rstrip(".")


def attrs(**kw):
    out = []
    for k, v in kw.items():
        if v is None:
            continue
        k = k.rstrip("_").replace("_", "-")
        out.append(f'{k}="{fmt(v) if isinstance(v, float) else v}"')
    return " ".join(out)


def rect(x, y, w, h, **kw):
    return f'<rect {attrs(x=x, y=y, width=w, height=h, **kw)}/>\n'


def path(d, **kw):
    return f'<path {attrs(d=d, **kw)}/>\n'


def circle(cx, cy, r, **kw):
    return f'<circle {attrs(cx=cx, cy=cy, r=r, **kw)}/>\n'


def ellipse(cx, cy, rx, ry, **kw):
    return f'<ellipse {attrs(cx=cx, cy=cy, rx=rx, ry=ry, **kw)}/>\n'


def line(points, color, width, **kw):
    d = "M" + " L".join(f"{fmt(x)},{fmt(y)}" for x, y in points)
    return path(d, fill="none", stroke=color, stroke_width=width,
                stroke_linejoin="round", **kw)


def lingrad(gid, stops, x1=0, y1=0, x2=0, y2=1):
    s = "".join(f'<stop offset="{o}" stop-color="{c}"/>' for o, c in stops)
    return (f'<linearGradient id="{gid}" x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}">'
            f"{s}</linearGradient>\n")


def radgrad(gid, stops, cx=0.5, cy=0.5, r=0.5):
    s = "".join(
        f'<stop offset="{o}" stop-color="{c}" stop-opacity="{a}"/>' for o, c, a in stops)
    return f'<radialGradient id="{gid}" cx="{cx}" cy="{cy}" r="{r}">{s}</radialGradient>\n'


def defs(*items):
    return "<defs>\n" + "".join(items) + "</defs>\n"


def pipe(points, kind, halo=None):
    """A pipe; with halo (a colour) it cuts a gap into pipes drawn before it."""
    width = {"supply": 4, "return": 2, "cold": 2}[kind]
    color = {"supply": SUPPLY, "return": RETURN, "cold": COLD}[kind]
    out = ""
    if halo:
        out += line(points, halo, width + 6, stroke_linecap="butt")
    return out + line(points, color, width, stroke_linecap="butt")


def chevron(x, y, direction, color, size=4):
    """A small filled arrowhead with its tip at (x, y)."""
    dx, dy = {"left": (1, 0), "right": (-1, 0), "up": (0, 1), "down": (0, -1)}[direction]
    bx, by = x + dx * size * 1.6, y + dy * size * 1.6
    px, py = -dy * size, dx * size
    d = f"M{fmt(x)},{fmt(y)} L{fmt(bx + px)},{fmt(by + py)} L{fmt(bx - px)},{fmt(by - py)} Z"
    return path(d, fill=color)


def panel(w, h, gid, header=None, x=0, rx=6):
    """A light panel filling the drawing; header = height of a tinted top band."""
    out = defs(lingrad(gid, [(0, PANEL_HI), (1, PANEL_LO)]))
    out += rect(x + 0.5, 0.5, w - x - 1, h - 1, rx=rx, fill=f"url(#{gid})",
                stroke=PANEL_LINE, stroke_width=1)
    if header:
        out += path(f"M{x + 1},{header} L{x + 1},{rx + 1} Q{x + 1},1 {x + rx + 1},1 "
                    f"L{w - rx - 1},1 Q{w - 1},1 {w - 1},{rx + 1} L{w - 1},{header} Z",
                    fill=HEAD)
        out += rect(x + 1, header, w - x - 2, 1, fill=HEAD_LINE)
    return out


def blank(w, h):
    # Nothing to show: a fully transparent drawing of the element's size.
    return svg(w, h, rect(0, 0, w, h, fill="none"))


# --- flames -------------------------------------------------------------------

def flame(cx, base, height, width):
    """A flame standing on (cx, base): outer orange, middle, yellow core."""
    def tongue(h, w, color):
        top = base - h
        return path(
            f"M{fmt(cx)},{fmt(top)} "
            f"C{fmt(cx + w * 0.15)},{fmt(top + h * 0.3)} {fmt(cx + w * 0.55)},{fmt(top + h * 0.45)} "
            f"{fmt(cx + w * 0.5)},{fmt(base - h * 0.25)} "
            f"C{fmt(cx + w * 0.48)},{fmt(base - h * 0.05)} {fmt(cx + w * 0.2)},{fmt(base)} {fmt(cx)},{fmt(base)} "
            f"C{fmt(cx - w * 0.2)},{fmt(base)} {fmt(cx - w * 0.48)},{fmt(base - h * 0.05)} "
            f"{fmt(cx - w * 0.5)},{fmt(base - h * 0.25)} "
            f"C{fmt(cx - w * 0.55)},{fmt(top + h * 0.5)} {fmt(cx - w * 0.1)},{fmt(top + h * 0.35)} "
            f"{fmt(cx)},{fmt(top)} Z",
            fill=color)
    return (tongue(height, width, FLAME_OUT)
            + tongue(height * 0.7, width * 0.68, FLAME_MID)
            + tongue(height * 0.4, width * 0.38, FLAME_CORE))


# --- boiler ---------------------------------------------------------------------

def boiler_body(x, y, w, h, stages, lit, look, gid):
    """Boiler: casing, heat-exchanger ribs, combustion chamber, stage lamps.

    stages: number of burner stage lamps (0 = none); lit: stages burning.
    look: "normal", "ghost" (not selected).
    """
    out = ""
    ghost = look == "ghost"
    ink = GHOST if ghost else INK
    chamber_w, chamber_h = w - 20, int(h * 0.38)
    cx0, cy0 = x + 10, y + h - chamber_h - (16 if stages else 10)
    gdefs = [lingrad(gid + "c", [(0, METAL_HI), (1, METAL_LO)], x2=1, y2=0)]
    if lit:
        gdefs.append(radgrad(gid + "g", [(0, "#FF9A2E", 0.55), (1, "#FF9A2E", 0)],
                             cy=0.75, r=0.6))
    out += defs(*gdefs)
    # casing
    out += rect(x + 1, y + 1, w - 2, h - 2, rx=5,
                fill="none" if ghost else f"url(#{gid}c)", stroke=ink, stroke_width=2,
                stroke_dasharray="5,3" if ghost else None)
    # heat-exchanger ribs in the upper part
    rib_top, rib_bottom = y + 10, cy0 - 8
    n = max(2, int((rib_bottom - rib_top) / 8))
    for i in range(n):
        ry = int(rib_top + i * (rib_bottom - rib_top) / max(1, n - 1))
        out += rect(x + 12, ry, w - 24, 2, fill=GHOST if ghost else "#B9C2CB")
    # combustion chamber
    if ghost:
        out += rect(cx0 + 0.5, cy0 + 0.5, chamber_w - 1, chamber_h - 1, rx=3, fill="none",
                    stroke=GHOST, stroke_width=1, stroke_dasharray="3,2")
    else:
        out += rect(cx0, cy0, chamber_w, chamber_h, rx=3,
                    fill=CHAMBER_LIT if lit else CHAMBER)
        if lit:
            out += rect(cx0, cy0, chamber_w, chamber_h, rx=3, fill=f"url(#{gid}g)")
            base = cy0 + chamber_h - 4
            fh = chamber_h - 9
            if lit == 1:
                out += flame(cx0 + chamber_w / 2, base, fh * 0.8, chamber_w * 0.42)
            else:
                out += flame(cx0 + chamber_w * 0.3, base, fh, chamber_w * 0.4)
                out += flame(cx0 + chamber_w * 0.7, base, fh, chamber_w * 0.4)
        # burner bar
        out += rect(cx0 + 4, cy0 + chamber_h - 4, chamber_w - 8, 2,
                    fill="#6E7A86" if not lit else "#8C6A50")
    # stage lamps under the chamber
    if stages:
        lw, gap = 10, 6
        total = stages * lw + (stages - 1) * gap
        lx = x + (w - total) / 2
        for i in range(stages):
            on = i < lit
            out += rect(lx + i * (lw + gap), y + h - 11, lw, 4, rx=1,
                        fill=FLAME_OUT if on else (GHOST if ghost else "#A3ADB7"))
    return out


def boiler(lit):
    """Boiler of the boiler circuit, 122 x 145.

    Its outlet leaves the casing at the bottom (x 66) and runs down to y 131,
    where the boiler pump (83 x 62 at 60, 100 of this drawing) sits on the same
    line; the return enters at the bottom (x 28) from the box's lower edge.
    """
    w, h = 122, 145
    out = ""
    # pipes first, the casing covers their ends
    out += pipe([(66, 110), (66, 131), (122, 131)], "supply")
    out += pipe([(28, 110), (28, 145)], "return")
    # flue
    out += rect(41, 1, 14, 8, fill=METAL_LO, stroke=INK_SOFT, stroke_width=2)
    out += boiler_body(14, 7, 68, 106, 2, lit, "normal", "b")
    return svg(w, h, out)


def reserve_boiler(state):
    """Reserve boiler tile, 200 x 230: state 0 not selected, 1 idle, 2 running.

    The caption is laid over the top (y 3..33).  Return enters at x 78,
    supply leaves at x 122, both at the bottom edge.
    """
    w, h = 200, 230
    out = panel(w, h, "rp", header=36)
    ghost = state == 0
    sup, ret = ("return", "return") if ghost else ("supply", "return")
    if ghost:
        out += line([(122, 196), (122, 229)], GHOST, 2, stroke_dasharray="4,3")
        out += line([(78, 196), (78, 229)], GHOST, 2, stroke_dasharray="4,3")
    else:
        out += pipe([(122, 190), (122, 229)], "supply")
        out += pipe([(78, 190), (78, 229)], "return")
        out += chevron(122, 222, "down", SUPPLY, 4)
    # flue
    out += rect(92, 44, 16, 10, fill="none" if ghost else METAL_LO,
                stroke=GHOST if ghost else INK_SOFT, stroke_width=2,
                stroke_dasharray="4,2" if ghost else None)
    out += boiler_body(58, 54, 84, 140, 1, 1 if state == 2 else 0,
                       "ghost" if ghost else "normal", "r")
    if state == 2:
        # running: a green status bar along the casing top
        out += rect(66, 58, 68, 4, rx=2, fill=GREEN)
    return svg(w, h, out)


# --- pumps --------------------------------------------------------------------

def pump(look):
    """Pump, 83 x 62, flow from left to right on the line y = 31."""
    w, h = 83, 62
    cx, cy, r = 42, 31, 17
    out = ""
    if look == "grey":
        stub, body, ink, arrow = GREY_INK, GREY_FILL, GREY_INK, GREY_INK
    elif look == "colour":
        stub, body, ink, arrow = SUPPLY, FILL, INK, "#4F7FA8"
    elif look == "run":
        stub, body, ink, arrow = SUPPLY, GREEN, GREEN_DK, "#FFFFFF"
    else:  # run, bright
        stub, body, ink, arrow = SUPPLY, GREEN_BR, GREEN_BR_DK, "#FFFFFF"
    out += line([(0, cy), (cx - r, cy)], stub, 4, stroke_linecap="butt")
    out += line([(cx + r, cy), (w, cy)], stub, 4, stroke_linecap="butt")
    if look == "bright":
        out += defs(radgrad("halo", [(0.6, GREEN_BR, 0.45), (1, GREEN_BR, 0)]))
        out += circle(cx, cy, r + 11, fill="url(#halo)")
    # foot
    out += path(f"M{cx - 10},{cy + r - 3} L{cx - 14},{cy + r + 7} L{cx + 14},{cy + r + 7} "
                f"L{cx + 10},{cy + r - 3} Z", fill=GREY_FILL if look == "grey" else METAL_LO,
                stroke=ink, stroke_width=2, stroke_linejoin="round")
    out += circle(cx, cy, r, fill=body, stroke=ink, stroke_width=2)
    # direction triangle
    out += path(f"M{cx - 7},{cy - 9} L{cx + 10},{cy} L{cx - 7},{cy + 9} Z", fill=arrow,
                stroke=arrow, stroke_width=1, stroke_linejoin="round")
    if look in ("run", "bright"):
        # rotation cue: two arcs with arrowheads around the casing
        rr = r + 5
        col = GREEN_DK if look == "run" else GREEN_BR_DK
        out += path(f"M{cx - rr * 0.5:.2f},{cy - rr * 0.866:.2f} "
                    f"A{rr},{rr} 0 0 1 {cx + rr * 0.866:.2f},{cy - rr * 0.5:.2f}",
                    fill="none", stroke=col, stroke_width=2, stroke_linecap="round")
        out += path(f"M{cx + rr * 0.5:.2f},{cy + rr * 0.866:.2f} "
                    f"A{rr},{rr} 0 0 1 {cx - rr * 0.866:.2f},{cy + rr * 0.5:.2f}",
                    fill="none", stroke=col, stroke_width=2, stroke_linecap="round")
        # arrowheads at the arc ends (clockwise)
        ex, ey = cx + rr * 0.866, cy - rr * 0.5
        out += path(f"M{ex + 4:.2f},{ey - 3:.2f} L{ex + 1:.2f},{ey + 5:.2f} L{ex - 5:.2f},{ey - 1:.2f} Z",
                    fill=col)
        ex, ey = cx - rr * 0.866, cy + rr * 0.5
        out += path(f"M{ex - 4:.2f},{ey + 3:.2f} L{ex - 1:.2f},{ey - 5:.2f} L{ex + 5:.2f},{ey + 1:.2f} Z",
                    fill=col)
    return svg(w, h, out)


# --- circuit valves and tanks (72 x 92) ---------------------------------------

VX, VY = 36, 73   # valve centre; the circuit line runs at y = 73 (the pump's y = 31)


def circuit_valve(ways, look):
    """Motorised two- or three-way valve on the circuit line.

    look: grey, neutral, closing (blue), opening (red).
    """
    w, h = 72, 92
    styles = {
        "grey": (GREY_INK, GREY_FILL, GREY_INK, GREY_FILL),
        "neutral": (INK, FILL, INK, METAL_LO),
        "closing": (BLUE_DK, BLUE, BLUE_DK, "#D6E5FA"),
        "opening": (RED_DK, RED, RED_DK, "#FADAD7"),
    }
    ink, body, act_ink, act_fill = styles[look]
    stub = GREY_INK if look == "grey" else SUPPLY
    hw, hh = 15, 10   # half width, half height of the bow tie
    out = ""
    out += line([(0, VY), (VX - hw, VY)], stub, 4, stroke_linecap="butt")
    out += line([(VX + hw, VY), (w, VY)], stub, 4, stroke_linecap="butt")
    if ways == 3:
        out += line([(VX, VY + hh + 6), (VX, h)], stub, 4, stroke_linecap="butt")
    # stem and actuator
    out += rect(VX - 1, 44, 2, VY - 44, fill=ink)
    out += rect(VX - 12, 28, 24, 17, rx=3, fill=act_fill, stroke=act_ink, stroke_width=2)
    if look == "opening":
        out += chevron(VX, 31, "up", RED_DK, 5)
        out += rect(VX - 1.5, 38, 3, 4, fill=RED_DK)
    elif look == "closing":
        out += chevron(VX, 42, "down", BLUE_DK, 5)
        out += rect(VX - 1.5, 31, 3, 4, fill=BLUE_DK)
    else:
        out += rect(VX - 6, 35, 12, 2, fill=act_ink)
    # body: two (three) triangles meeting at the centre
    tri = (f"M{VX - hw},{VY - hh} L{VX},{VY} L{VX - hw},{VY + hh} Z "
           f"M{VX + hw},{VY - hh} L{VX},{VY} L{VX + hw},{VY + hh} Z")
    if ways == 3:
        tri += f" M{VX - hh},{VY + hw} L{VX},{VY} L{VX + hh},{VY + hw} Z"
    out += path(tri, fill=body, stroke=ink, stroke_width=2, stroke_linejoin="round")
    return svg(w, h, out)


def tank(look):
    """Hot-water tank (indirect cylinder) in the valve place.

    look: grey, neutral, hot (hot water drawn off), recirc (hot water with
    recirculation).  Heating water passes the coil on the circuit line y = 73;
    hot water leaves at the top.
    """
    w, h = 72, 92
    x0, x1, top, bottom = 20, 52, 12, 88
    grey = look == "grey"
    hot = look in ("hot", "recirc")
    ink = GREY_INK if grey else INK
    stub = GREY_INK if grey else SUPPLY
    out = ""
    gd = [lingrad("tk", [(0, METAL_HI), (1, METAL_LO)], x2=1, y2=0)]
    if hot:
        gd.append(lingrad("hw", [(0, HOT), (0.55, "#F7A07A"), (1, "#F3E3DA")]))
    else:
        gd.append(lingrad("hw", [(0, "#E3E9EF"), (1, "#CBD5DE")] if not grey
                          else [(0, GREY_FILL), (1, GREY_FILL)]))
    out += defs(*gd)
    # heating line through the coil
    out += line([(0, VY), (x0, VY)], stub, 4, stroke_linecap="butt")
    out += line([(x1, VY), (w, VY)], stub, 4, stroke_linecap="butt")
    # hot-water outlet at the top
    out_col = HOT if hot else (GREY_INK if grey else INK_SOFT)
    out += line([(36, top + 2), (36, 5), (w, 5)], out_col, 4 if hot else 2,
                stroke_linecap="butt")
    if hot:
        out += chevron(71, 5, "right", HOT_DK, 4)
        out += chevron(56, 5, "right", HOT_DK, 4)
    if look == "recirc":
        # recirculation: back from the outlet down the right side into the tank
        out += line([(62, 5), (62, 34), (x1 + 2, 34)], HOT, 2, stroke_linecap="butt")
        out += chevron(x1 + 1, 34, "left", HOT_DK, 4)
    # shell
    out += rect(x0, top, x1 - x0, bottom - top, rx=12, fill="url(#tk)", stroke=ink,
                stroke_width=2)
    # water inside
    out += rect(x0 + 4, top + 4, x1 - x0 - 8, bottom - top - 8, rx=8, fill="url(#hw)")
    # coil
    coil = f"M{x0},{VY} "
    for i, xx in enumerate(range(x0 + 4, x1 - 3, 4)):
        coil += f"L{xx},{VY - 5 if i % 2 == 0 else VY + 5} "
    coil += f"L{x1},{VY}"
    out += path(coil, fill="none", stroke=GREY_INK if grey else INK_SOFT, stroke_width=2,
                stroke_linejoin="round")
    return svg(w, h, out)


# --- make-up / water-supply valve tile (235 x 90) -------------------------------

def supply_valve(open_):
    """Solenoid valve tile.  The captions are laid over x 6..170; the valve sits
    at the right.  Inlet from the right edge on y = 45, outlet turns down at
    x = 176 to the bottom edge."""
    w, h = 235, 90
    out = panel(w, h, "vp")
    cx, cy = 206, 45
    hw, hh = 13, 9
    out += line([(234, cy), (cx + hw, cy)], COLD, 2, stroke_linecap="butt")
    out += line([(cx - hw, cy), (176, cy), (176, 89)], COLD, 2, stroke_linecap="butt")
    if open_:
        ink, body = GREEN_DK, GREEN
        out += chevron(176, 80, "down", GREEN_DK, 4)
        out += chevron(176, 66, "down", GREEN_DK, 4)
    else:
        ink, body = INK, GREY_FILL
    # stem and solenoid head
    out += rect(cx - 1, 24, 2, cy - 24, fill=ink)
    out += rect(cx - 10, 12, 20, 14, rx=2, fill=METAL_LO if not open_ else "#D3EEDB",
                stroke=ink, stroke_width=2)
    out += rect(cx - 5, 18, 10, 2, fill=ink)
    out += path(f"M{cx - hw},{cy - hh} L{cx},{cy} L{cx - hw},{cy + hh} Z "
                f"M{cx + hw},{cy - hh} L{cx},{cy} L{cx + hw},{cy + hh} Z",
                fill=body, stroke=ink, stroke_width=2, stroke_linejoin="round")
    if not open_:
        # closed: a bar across the seat
        out += rect(cx - 1, cy - hh - 3, 2, 2 * hh + 6, fill=INK)
    return svg(w, h, out)


# --- panels -------------------------------------------------------------------

def boiler_panel():
    """Panel behind the boiler circuit, 430 x 230 at page 24, 125.

    Boilers (122 x 145) stand at 44, 55 and 241, 55; pumps (83 x 62) at 104, 155
    and 302, 155.  The pumps discharge into a collector that leaves through the
    bottom edge at x 406; the return enters at x 12 and feeds both boilers.
    """
    w, h = 430, 230
    out = panel(w, h, "bp", header=56)
    ret_y, col_y = 224, 216
    out += pipe([(12, 229), (12, ret_y), (269, ret_y)], "return")
    out += pipe([(72, 200), (72, ret_y)], "return")
    out += pipe([(269, 200), (269, ret_y)], "return")
    out += pipe([(187, 186), (208, 186), (208, col_y), (406, col_y)], "supply", halo=PANEL_LO)
    out += pipe([(385, 186), (406, 186), (406, 229)], "supply", halo=PANEL_LO)
    out += chevron(406, 228, "down", SUPPLY, 4)
    return svg(w, h, out)


def outdoor_panel():
    """Panel behind the outdoor temperature, 201 x 100.  Its left 36 px stay
    transparent: the product line (white) runs into them over the dark title
    block of the background."""
    w, h = 201, 100
    out = panel(w, h, "op", x=36)
    # small thermometer at the right, clear of the texts
    tx = 184
    out += rect(tx - 3, 56, 6, 24, rx=3, fill=FILL, stroke=INK_SOFT, stroke_width=2)
    out += circle(tx, 84, 6, fill=FILL, stroke=INK_SOFT, stroke_width=2)
    out += circle(tx, 84, 3, fill="#8FA3B6")
    out += rect(tx - 1, 66, 2, 16, fill="#8FA3B6")
    return svg(w, h, out)


def card():
    """Circuit card, 201 x 272.  Title and name over the header band (0..56);
    temperature, valve and pump in the middle; four text lines from y 179."""
    w, h = 201, 272
    out = panel(w, h, "cp", header=58)
    out += rect(8, 175, w - 16, 1, fill=HEAD_LINE)
    return svg(w, h, out)


def day_panel():
    """Panel behind the day type, 190 x 100, with a calm week strip at the
    bottom (five working days, two days off)."""
    w, h = 190, 100
    out = panel(w, h, "dp")
    sx, sy, s, g = 46, 82, 10, 4
    for i in range(7):
        out += rect(sx + i * (s + g) + 0.5, sy + 0.5, s - 1, 7,
                    rx=1, fill="#C4CCD4" if i < 5 else FILL, stroke="#9DA8B3", stroke_width=1)
    return svg(w, h, out)


# --- background ---------------------------------------------------------------

# The background is 1230 x 720, centred over the 1213 x 673 page: page (x, y) is
# background (x + 8.5, y + 23.5).  The view can only place it on whole pixels,
# so the drawing is laid out in page coordinates shifted by (8, 23): everything
# stays on the pixel grid and lands within half a pixel of its place.
OFF_X, OFF_Y = 8, 23

CARDS = [(21, 378), (264, 379), (507, 379), (747, 379), (993, 379)]
CARD_W, CARD_H = 201, 272
SUP_Y, RET_Y = 362, 371          # supply and return headers between the rows


def background():
    w, h = 1230, 720
    out = defs(lingrad("tb", [(0, "#36434F"), (1, TITLE)]))
    # plain, so that the halos that cut crossing pipes match it everywhere
    out += rect(0, 0, w, h, fill=BG)
    g = f'<g transform="translate({OFF_X},{OFF_Y})">\n'

    # top band: title block, outdoor panel, clock and alarm wells
    g += rect(-OFF_X, -OFF_Y, w, OFF_Y + 114, fill=BAND)
    g += rect(-OFF_X, 114, w, 1, fill=BAND_LINE)
    g += path(f"M{-OFF_X},{-OFF_Y} L176,{-OFF_Y} L176,102 Q176,110 168,110 "
              f"L{-OFF_X},110 Z", fill="url(#tb)")
    g += rect(-OFF_X, 110, 184, 1, fill=TITLE_LINE)
    g += rect(6, 40, 160, 1, fill="#4A5865")         # rule under the product line
    g += rect(383.5, 3.5, 191, 101, rx=5, fill=WELL, stroke=WELL_LINE, stroke_width=1)
    g += rect(594.5, 3.5, 612, 101, rx=5, fill=WELL, stroke=WELL_LINE, stroke_width=1)

    # soft shadows under the fixed panels
    for x, y, pw, ph in [(180, 5, 165, 100), (24, 125, 430, 230), (485, 127, 200, 230),
                         (721, 132, 235, 90), (721, 265, 235, 90), (1000, 252, 190, 100)]:
        g += rect(x + 1, y + 2, pw, ph, rx=7, fill="#2B3640", fill_opacity=0.10)
        g += rect(x, y + 1, pw, ph, rx=6, fill="#2B3640", fill_opacity=0.10)

    # card slots: a recessed bay shows where a card is not in use
    for x, y in CARDS:
        g += rect(x + 0.5, y + 0.5, CARD_W - 1, CARD_H - 1, rx=6, fill=SLOT,
                  stroke=SLOT_LINE, stroke_width=1, stroke_dasharray="6,4")

    # --- pipework (page coordinates) ---
    # return header: from the cards back to the boiler panel (enters it at x 36)
    g += pipe([(36, 355), (36, RET_Y), (CARDS[-1][0] + 177, RET_Y)], "return")
    for x, y in CARDS:
        g += pipe([(x + 177, RET_Y), (x + 177, y)], "return")
    # reserve boiler return and the make-up water into the return header
    g += pipe([(563, 357), (563, RET_Y)], "return")
    g += pipe([(897, 355), (897, RET_Y)], "cold")
    # supply header: fed by the boiler panel (x 430) and the reserve boiler (x 607)
    g += pipe([(430, 355), (430, SUP_Y)], "supply")
    g += pipe([(607, 357), (607, SUP_Y)], "supply")
    g += pipe([(CARDS[0][0] + 24, SUP_Y), (CARDS[-1][0] + 24, SUP_Y)], "supply", halo=BG)
    for x, y in CARDS:
        g += pipe([(x + 24, SUP_Y), (x + 24, y)], "supply", halo=BG)
        g += chevron(x + 24, y - 1, "down", SUPPLY, 3)
    # cold water: in from the right edge, riser to both valves
    g += pipe([(1221, 243), (978, 243)], "cold")
    g += pipe([(978, 177), (978, 310)], "cold")
    g += pipe([(978, 177), (956, 177)], "cold")
    g += pipe([(978, 310), (956, 310)], "cold")
    g += chevron(1196, 243, "left", COLD, 4)
    # water supply to the building: off the diagram, upwards
    g += pipe([(897, 222), (897, 243), (703, 243), (703, 124)], "cold")
    g += chevron(703, 120, "up", COLD, 4)
    g += "</g>\n"
    return svg(w, h, out + g)


# --- all drawings --------------------------------------------------------------

def drawings():
    return {
        "Общий вид — копия": background(),
        "Текстура температура1": boiler_panel(),
        "Текстура температура2": outdoor_panel(),
        "Текстура температура3": card(),
        "будни": day_panel(),
        "Карточка _прозрачная": blank(201, 272),
        "122x145": blank(122, 145),
        "Котел": boiler(0),
        "Котел с 1 горелкой": boiler(1),
        "Котел с 2 горелками": boiler(2),
        "83x62": blank(83, 62),
        "Насос пр": blank(83, 62),
        "Насос чб": pump("grey"),
        "Насос": pump("colour"),
        "Насос раб": pump("run"),
        "Насос раб ярк": pump("bright"),
        "Резервный котел не выбран 2": reserve_boiler(0),
        "Резервный котел не работает 2": reserve_boiler(1),
        "Резервный котел работает 2": reserve_boiler(2),
        "Клапан_подпитки_не работает": supply_valve(False),
        "Клапан_подпитки_работает": supply_valve(True),
        "2хх пр": blank(72, 92),
        "2хх чб": circuit_valve(2, "grey"),
        "2хх синий ярк": circuit_valve(2, "closing"),
        "2хх красный ярк": circuit_valve(2, "opening"),
        "3хх чб": circuit_valve(3, "grey"),
        "3хх": circuit_valve(3, "neutral"),
        "3хх синий ярк": circuit_valve(3, "closing"),
        "3хх красный ярк": circuit_valve(3, "opening"),
        "Бойлер чб": tank("grey"),
        "Бойлер": tank("neutral"),
        "ГВС ярк": tank("hot"),
        "Рециркуляция ГВС ярк": tank("recirc"),
    }


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, text in drawings().items():
        with open(os.path.join(out_dir, name + ".svg"), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
