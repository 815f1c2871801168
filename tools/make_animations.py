#!/usr/bin/env python3
"""Writes Ampora's two Lottie animations (bodymovin JSON) for rlottie.

    python3 tools/make_animations.py [OUTPUT_DIR]

OUTPUT_DIR defaults to resources/animations next to this script's parent.
Output is deterministic: same script, same bytes.

rlottie 0.1 is the renderer, so only plain shape layers, groups, rect/ellipse/
path shapes, solid and gradient fills/strokes, layer masks and keyframed
transforms are used. Every keyframed property has the same value at the first
and the last frame, so the players can loop without a visible seam.
"""

import json
import math
import os
import sys

FPS = 60
SIZE = 512

# Palette, kept in line with the app's dark theme.
INK = "#E9EEF6"        # outlines, reads as white without glaring
PANEL = "#1B2029"
BACKGROUND = "#111316"
CYAN = "#22E1FF"
VIOLET = "#7C5CFF"
MAGENTA = "#D45CFF"
WHITE = "#FFFFFF"

EASE_IN_OUT = ((0.42, 0.0), (0.58, 1.0))
EASE_OUT = ((0.2, 0.0), (0.2, 1.0))
EASE_IN = ((0.6, 0.0), (0.8, 0.4))
LINEAR = ((0.0, 0.0), (1.0, 1.0))
BACK_OUT = ((0.3, 0.0), (0.3, 1.4))   # small overshoot


def rgb(hex_colour, alpha=1.0):
    h = hex_colour.lstrip("#")
    return [round(int(h[i:i + 2], 16) / 255, 4) for i in (0, 2, 4)] + [alpha]


def r(v):
    """Round for compact output; keeps files small and diffs readable."""
    if isinstance(v, (list, tuple)):
        return [r(x) for x in v]
    if isinstance(v, float):
        v = round(v, 2)
        return int(v) if v == int(v) else v
    return v


# ---------------------------------------------------------------- properties

def static(value):
    return {"a": 0, "k": r(value)}


def animated(keys, ease=EASE_IN_OUT):
    """keys: [(frame, value[, ease or 'hold'])]. The ease applies to the
    segment that starts at that key. Values may be scalars or lists."""
    out = []
    for idx, key in enumerate(keys):
        t, value = key[0], key[1]
        seg = key[2] if len(key) > 2 else ease
        vals = value if isinstance(value, (list, tuple)) else [value]
        kf = {"t": t, "s": r(list(vals))}
        if idx + 1 < len(keys):
            nxt = keys[idx + 1][1]
            kf["e"] = r(list(nxt if isinstance(nxt, (list, tuple)) else [nxt]))
            if seg == "hold":
                kf["h"] = 1
            else:
                (ox, oy), (ix, iy) = seg
                kf["o"] = {"x": [ox], "y": [oy]}
                kf["i"] = {"x": [ix], "y": [iy]}
        out.append(kf)
    return {"a": 1, "k": out}


def prop(v):
    """Pass through already built properties, wrap plain values."""
    return v if isinstance(v, dict) else static(v)


# ---------------------------------------------------------------- shapes

def rect(w, h, radius=0, pos=(0, 0)):
    """w may instead be an animated [w, h] property (then h is ignored)."""
    size = w if isinstance(w, dict) else static([w, h])
    return {"ty": "rc", "d": 1, "s": size, "p": static(list(pos)), "r": prop(radius)}


def ellipse(w, h=None, pos=(0, 0)):
    size = w if isinstance(w, dict) else static([w, w if h is None else h])
    return {"ty": "el", "d": 1, "s": size, "p": prop(list(pos))}


def path(vertices, in_t=None, out_t=None, closed=True):
    n = len(vertices)
    return {"ty": "sh", "ks": static({
        "i": r(in_t or [[0, 0]] * n),
        "o": r(out_t or [[0, 0]] * n),
        "v": r(vertices),
        "c": closed,
    })}


def fill(colour, opacity=100):
    return {"ty": "fl", "c": static(rgb(colour)), "o": prop(opacity), "r": 1}


def stroke(colour, width, opacity=100, cap=2, join=2):
    return {"ty": "st", "c": static(rgb(colour)), "o": prop(opacity),
            "w": prop(width), "lc": cap, "lj": join, "ml": 4}


def _gradient(stops, alphas):
    data = []
    for pos, colour in stops:
        data += [pos] + rgb(colour)[:3]
    for pos, a in alphas or []:
        data += [pos, a]
    return {"p": len(stops), "k": static(data)}


def gradient_fill(stops, start, end, radial=False, alphas=None, opacity=100):
    return {"ty": "gf", "o": prop(opacity), "r": 1, "t": 2 if radial else 1,
            "s": static(list(start)), "e": static(list(end)),
            "g": _gradient(stops, alphas), "h": static(0), "a": static(0)}


def gradient_stroke(stops, start, end, width, alphas=None, opacity=100):
    return {"ty": "gs", "o": prop(opacity), "t": 1, "w": prop(width),
            "s": static(list(start)), "e": static(list(end)),
            "g": _gradient(stops, alphas), "lc": 2, "lj": 2, "ml": 4}


def transform(pos=(0, 0), anchor=(0, 0), scale=100, rotation=0, opacity=100):
    sc = scale if isinstance(scale, dict) else static([scale, scale])
    return {"ty": "tr", "p": prop(list(pos)) if not isinstance(pos, dict) else pos,
            "a": static(list(anchor)), "s": sc, "r": prop(rotation),
            "o": prop(opacity), "sk": static(0), "sa": static(0)}


def group(name, items, **tr):
    return {"ty": "gr", "nm": name, "it": items + [transform(**tr)]}


def layer(index, name, shapes, op, pos=(SIZE / 2, SIZE / 2), opacity=100,
          scale=100, mask=None):
    sc = scale if isinstance(scale, dict) else static([scale, scale, 100])
    lay = {
        "ddd": 0, "ind": index, "ty": 4, "nm": name, "sr": 1,
        "ks": {"o": prop(opacity), "r": static(0),
               "p": pos if isinstance(pos, dict) else static(list(pos) + [0]),
               "a": static([0, 0, 0]), "s": sc},
        "ao": 0, "shapes": shapes, "ip": 0, "op": op, "st": 0, "bm": 0,
    }
    if mask is not None:
        lay["hasMask"] = True
        lay["masksProperties"] = [{"inv": False, "mode": "a", "pt": static(mask),
                                   "o": static(100), "x": static(0), "nm": "clip"}]
    return lay


def composition(name, op, layers):
    # Layers are listed top-most first, as bodymovin does.
    return {"v": "5.7.4", "fr": FPS, "ip": 0, "op": op, "w": SIZE, "h": SIZE,
            "nm": name, "ddd": 0, "assets": [], "layers": layers}


# ---------------------------------------------------------------- geometry

KAPPA = 0.5523


def rounded_rect_bezier(cx, cy, w, h, rad):
    """Closed bezier of a rounded rectangle (masks need a path, not a rect)."""
    x0, x1, y0, y1 = cx - w / 2, cx + w / 2, cy - h / 2, cy + h / 2
    k = rad * KAPPA
    v = [[x1 - rad, y0], [x1, y0 + rad], [x1, y1 - rad], [x1 - rad, y1],
         [x0 + rad, y1], [x0, y1 - rad], [x0, y0 + rad], [x0 + rad, y0]]
    i = [[0, 0], [0, -k], [0, 0], [k, 0], [0, 0], [0, k], [0, 0], [-k, 0]]
    o = [[k, 0], [0, 0], [0, k], [0, 0], [-k, 0], [0, 0], [0, -k], [0, 0]]
    return {"i": r(i), "o": r(o), "v": r(v), "c": True}


def wave(x_from, x_to, wavelength, amplitude, depth, phase=0.0):
    """Filled body whose top edge is a sine wave around y=0, `depth` deep.
    Cubic handles come from the derivative (Hermite), 8 samples a period."""
    step = wavelength / 8
    count = int(math.ceil((x_to - x_from) / step))
    v, i, o = [], [], []
    for n in range(count + 1):
        x = x_from + n * step
        a = 2 * math.pi * x / wavelength + phase
        y = amplitude * math.sin(a)
        dy = amplitude * math.cos(a) * 2 * math.pi / wavelength * step / 3
        v.append([x, y])
        i.append([-step / 3, -dy])
        o.append([step / 3, dy])
    i[0], o[-1] = [0, 0], [0, 0]
    x_end = v[-1][0]
    v += [[x_end, depth], [x_from, depth]]
    i += [[0, 0], [0, 0]]
    o += [[0, 0], [0, 0]]
    return path(v, i, o)


def bolt(scale=1.0):
    """Lightning bolt centred on the origin, ~104 x 184 at scale 1."""
    pts = [(16, -92), (-54, 12), (-6, 12), (-16, 92), (54, -16), (6, -16)]
    return path([[x * scale, y * scale] for x, y in pts])


def sparkle(radius):
    """Four-pointed star with concave sides."""
    k = radius * 0.42
    v = [[0, -radius], [radius, 0], [0, radius], [-radius, 0]]
    o = [[0, k], [-k, 0], [0, -k], [k, 0]]
    i = [[k, 0], [0, -k], [-k, 0], [0, k]]
    return path(v, i, o)


def pulse(start, peak, end, low, high, ease_up=EASE_OUT, ease_down=EASE_IN_OUT):
    """low -> high -> low between three frames, held low outside."""
    return [(start, low, ease_up), (peak, high, ease_down), (end, low)]


def frames(keys, op):
    """Pads a key list so the property rests at its first value on frame 0
    and on the loop point."""
    out = list(keys)
    if out[0][0] > 0:
        out.insert(0, (0, out[0][1], LINEAR))
    if out[-1][0] < op:
        out.append((op, out[-1][1]))
    return out


# ================================================================ Home

def home():
    op = 180                       # 3 s at 60 fps
    cx, cy = 256, 268              # battery body centre
    body_w, body_h, body_r, line = 196, 300, 46, 16
    inner_w, inner_h, inner_r = 156, 260, 28

    # Charge level: wave baseline y (layer space) from empty to brim.
    empty_y, full_y = cy + inner_h / 2 + 26, cy - inner_h / 2 - 10
    level = [(0, empty_y, EASE_IN_OUT), (112, full_y, LINEAR),
             (171, full_y, "hold"), (172, empty_y, LINEAR), (op, empty_y)]

    wavelength, amp = 78, 7
    x_lo, x_hi = cx - inner_w / 2 - 2 * wavelength, cx + inner_w / 2 + 2 * wavelength
    depth = inner_h + 40

    def liquid(name, colours, phase, drift, lift, opacity):
        scroll = animated([(0, [0, 0], LINEAR), (op, [drift * wavelength, 0])])
        body = group(name + " body", [
            wave(x_lo, x_hi, wavelength, amp, depth, phase),
            gradient_fill(colours, (cx, -10), (cx, inner_h), alphas=None,
                          opacity=opacity),
        ], pos=scroll)
        return group(name, [body], pos=animated(
            [(k[0], [0, k[1] + lift]) + tuple(k[2:]) for k in level]))

    charge = layer(
        5, "charge",
        [liquid("front wave", [(0, CYAN), (1, VIOLET)], 0.0, -1, 0, 100),
         liquid("back wave", [(0, VIOLET), (1, MAGENTA)], math.pi * 0.6, 1, -7, 55)],
        op, pos=(0, 0),
        opacity=animated(frames([(146, 100, EASE_IN_OUT), (170, 0, "hold"),
                                 (172, 100, LINEAR)], op)),
        mask=rounded_rect_bezier(cx, cy, inner_w, inner_h, inner_r))

    outline = layer(4, "battery", [
        group("cap", [rect(78, 26, 10), fill(INK)], pos=(cx, cy - body_h / 2 - 14)),
        group("body", [rect(body_w, body_h, body_r), stroke(INK, line)], pos=(cx, cy)),
    ], op, pos=(0, 0))

    # Heartbeat on the bolt, and a bigger pop the moment the battery is full.
    lo, hi, pop = [100, 100, 100], [108, 108, 100], [124, 124, 100]
    bolt_scale = animated(frames(
        pulse(8, 20, 38, lo, hi) + pulse(52, 64, 82, lo, hi) +
        pulse(112, 122, 146, lo, pop), op))
    bolt_layer = layer(3, "bolt", [
        group("bolt", [
            bolt(0.82), stroke(WHITE, 8), fill(WHITE),
        ]),
        # A dark rim keeps the bolt legible over the bright charge.
        group("bolt rim", [bolt(0.82), stroke(BACKGROUND, 24)]),
    ], op, pos=(cx, cy), scale=bolt_scale)

    glow = layer(7, "glow", [group("glow", [
        ellipse(470),
        gradient_fill([(0, CYAN), (1, VIOLET)], (0, 0), (235, 0), radial=True,
                      alphas=[(0, 0.7), (0.5, 0.22), (1, 0)]),
    ])], op, pos=(cx, cy),
        opacity=animated(frames([(0, 18, EASE_IN_OUT), (112, 60, EASE_OUT),
                                 (124, 100, EASE_IN_OUT), (170, 18, LINEAR)], op)),
        scale=animated(frames([(0, [88, 88, 100], EASE_IN_OUT), (112, [100, 100, 100], EASE_OUT),
                               (124, [108, 108, 100], EASE_IN_OUT),
                               (170, [88, 88, 100], LINEAR)], op)))

    ring = layer(6, "full ring", [group("ring", [
        ellipse(300),
        gradient_stroke([(0, CYAN), (1, VIOLET)], (-150, -150), (150, 150),
                        animated([(112, 12, EASE_OUT), (160, 2)])),
    ], opacity=animated(frames([(112, 0, EASE_OUT), (118, 90, EASE_IN),
                                (160, 0, LINEAR)], op)),
        scale=animated(frames([(112, [100, 100], EASE_OUT), (160, [150, 150], LINEAR)], op)))],
        op, pos=(cx, cy))

    # Sparks: a burst when full, and a few quiet twinkles while charging.
    sparks = []
    burst_colours = [CYAN, WHITE, VIOLET, CYAN, MAGENTA, WHITE, VIOLET, CYAN]
    for n in range(8):
        ang = math.radians(n * 45 + 22.5)
        sx, sy = math.cos(ang), math.sin(ang)
        start = 114 + (n % 4) * 2
        p0 = [cx + sx * 128, cy + sy * 176]
        p1 = [cx + sx * 200, cy + sy * 236]
        sparks.append(group(f"burst {n}", [sparkle(17 if n % 2 else 13),
                                           fill(burst_colours[n])],
                            pos=animated(frames([(start, p0, EASE_OUT), (start + 40, p1)], op)),
                            scale=animated(frames(pulse(start, start + 10, start + 40,
                                                        [0, 0], [100, 100]), op)),
                            rotation=animated(frames([(start, 0, EASE_OUT), (start + 40, 90)], op))))
    twinkles = [((146, 178), 20), ((374, 212), 48), ((140, 372), 74), ((366, 360), 96),
                ((380, 118), 150)]
    for n, ((x, y), t) in enumerate(twinkles):
        sparks.append(group(f"twinkle {n}", [sparkle(12), fill(WHITE if n % 2 else CYAN)],
                            pos=(x, y),
                            scale=animated(frames(pulse(t, t + 12, t + 28, [0, 0], [100, 100]),
                                                  op)),
                            rotation=animated(frames([(t, 0, EASE_OUT), (t + 28, 45)], op))))
    spark_layer = layer(2, "sparks", sparks, op, pos=(0, 0))

    return composition("Home-animation", op,
                       [spark_layer, bolt_layer, outline, charge, ring, glow])


# ================================================================ onboarding

def onboarding():
    op = 240                        # 4 s at 60 fps
    cx, cy = 256, 232               # phone centre
    ph_w, ph_h, ph_r, line = 152, 268, 34, 13
    sc_w, sc_h, sc_r = ph_w - 2 * line - 8, ph_h - 2 * line - 8, ph_r - line - 2
    port_y = cy + ph_h / 2
    plug_in, unplug = 50, 192       # the two moments everything hangs off

    # Plug and cable ride up into the port, rest, then slide back out.
    travel = 50
    plug_pos = animated([(0, [0, travel], LINEAR), (16, [0, travel], EASE_IN_OUT),
                         (plug_in, [0, 0], LINEAR), (unplug, [0, 0], EASE_IN_OUT),
                         (226, [0, travel], LINEAR), (op, [0, travel])])
    plug_top = port_y - 6
    plug = layer(6, "plug", [
        group("tip", [rect(28, 20, 3, (cx, plug_top + 10)), fill("#9AA6B8")]),
        group("connector", [rect(48, 58, 13, (cx, plug_top + 20 + 29)), fill(INK)]),
        group("grip", [rect(20, 4, 2, (cx, plug_top + 20 + 22)),
                       rect(20, 4, 2, (cx, plug_top + 20 + 32)), fill("#B8C2D2")]),
        # The cable fades out so it never ends in a hard edge.
        group("cable", [
            path([[cx, plug_top + 70], [cx, SIZE - 6]], closed=False),
            gradient_stroke([(0, INK), (1, INK)], (cx, plug_top + 70), (cx, SIZE - 20), 12,
                            alphas=[(0, 1), (0.35, 1), (1, 0)]),
        ]),
    ], op, pos=plug_pos)

    phone = layer(5, "phone", [
        group("speaker", [rect(44, 10, 5, (cx, cy - ph_h / 2 + line + 14)), fill(BACKGROUND)]),
        group("frame", [rect(ph_w, ph_h, ph_r, (cx, cy)), stroke(INK, line)]),
        group("screen", [rect(sc_w, sc_h, sc_r, (cx, cy)), fill(PANEL)]),
    ], op, pos=(0, 0))

    lit = animated([(0, 0, LINEAR), (plug_in, 0, EASE_OUT), (plug_in + 14, 100, LINEAR),
                    (unplug - 6, 100, EASE_IN_OUT), (unplug + 12, 0, LINEAR), (op, 0)])
    screen_glow = layer(4, "screen lit", [group("lit", [
        rect(sc_w, sc_h, sc_r, (cx, cy)),
        gradient_fill([(0, CYAN), (0.55, VIOLET), (1, MAGENTA)],
                      (cx - sc_w / 2, cy - sc_h / 2), (cx + sc_w / 2, cy + sc_h / 2)),
    ])], op, pos=(0, 0), opacity=lit)

    bar_w = sc_w - 44
    bar_y = cy + sc_h / 2 - 34
    bolt_pop = animated([(0, [0, 0], LINEAR), (plug_in + 2, [0, 0], BACK_OUT),
                         (plug_in + 22, [100, 100], LINEAR),
                         (unplug - 8, [100, 100], EASE_IN),
                         (unplug + 6, [0, 0], LINEAR), (op, [0, 0])])
    charge_fill = animated([(0, [0, 100], LINEAR), (plug_in + 10, [0, 100], EASE_IN_OUT),
                            (unplug - 10, [100, 100], LINEAR), (op, [0, 100])])
    screen_ui = layer(3, "screen ui", [
        group("bolt", [bolt(0.5), stroke(WHITE, 6), fill(WHITE)],
              pos=(cx, cy - 14), scale=bolt_pop),
        group("bar fill", [rect(bar_w, 10, 5, (bar_w / 2, 0)), fill(WHITE)],
              pos=(cx - bar_w / 2, bar_y), scale=charge_fill),
        group("bar track", [rect(bar_w, 10, 5, (cx, bar_y)), fill(WHITE, 28)]),
    ], op, pos=(0, 0), opacity=lit)

    # Rings ripple out from the phone when power arrives, then a softer echo.
    rings = []
    for n, (t, colour, width, peak) in enumerate([
            (plug_in + 2, CYAN, 10, 95), (plug_in + 10, VIOLET, 8, 80),
            (plug_in + 18, MAGENTA, 6, 70), (plug_in + 72, CYAN, 5, 45)]):
        # Grow the outline outwards rather than scaling it, so every ring
        # stays an even offset of the phone's shape.
        end, reach = t + 70, 96
        size = animated(frames([(t, [ph_w + 6, ph_h + 6], EASE_OUT),
                                (end, [ph_w + 6 + 2 * reach, ph_h + 6 + 2 * reach])], op))
        radius = animated(frames([(t, ph_r + 3, EASE_OUT), (end, ph_r + 3 + reach)], op))
        rings.append(group(f"ring {n}", [
            rect(size, None, radius),
            stroke(colour, animated(frames([(t, width, EASE_OUT), (end, 1)], op))),
        ], pos=(cx, cy),
            opacity=animated(frames([(t, 0, EASE_OUT), (t + 6, peak, EASE_IN_OUT),
                                     (end, 0)], op))))
    ring_layer = layer(7, "rings", rings, op, pos=(0, 0))

    confetti = []
    colours = [CYAN, MAGENTA, WHITE, VIOLET, CYAN, WHITE, MAGENTA, VIOLET, CYAN, WHITE]
    for n in range(10):
        ang = math.radians(-90 + n * 36 + 12)
        sx, sy = math.cos(ang), math.sin(ang)
        t = plug_in + 4 + (n % 3) * 3
        p0 = [cx + sx * 90, cy + sy * 140]
        p1 = [cx + sx * 200, cy + sy * 215]
        shape = sparkle(15) if n % 2 == 0 else ellipse(12)
        confetti.append(group(f"spark {n}", [shape, fill(colours[n])],
                              pos=animated(frames([(t, p0, EASE_OUT), (t + 50, p1)], op)),
                              scale=animated(frames(pulse(t, t + 10, t + 50, [0, 0],
                                                          [100, 100]), op)),
                              rotation=animated(frames([(t, 0, EASE_OUT), (t + 50, 120)], op))))
    confetti_layer = layer(2, "sparks", confetti, op, pos=(0, 0))

    halo = layer(8, "halo", [group("halo", [
        ellipse(460),
        gradient_fill([(0, VIOLET), (1, CYAN)], (0, 0), (230, 0), radial=True,
                      alphas=[(0, 0.42), (0.6, 0.12), (1, 0)]),
    ])], op, pos=(cx, cy),
        opacity=animated([(0, 25, LINEAR), (plug_in, 25, EASE_OUT), (plug_in + 16, 100, EASE_IN_OUT),
                          (unplug, 60, EASE_IN_OUT), (unplug + 20, 25, LINEAR), (op, 25)]))

    return composition("onboarding-animation", op,
                       [confetti_layer, screen_ui, screen_glow, phone, plug, ring_layer, halo])


def write(doc, out_dir, name):
    text = json.dumps(doc, separators=(",", ":"), sort_keys=False)
    target = os.path.join(out_dir, name)
    with open(target, "w", encoding="utf-8", newline="\n") as fh:
        fh.write(text + "\n")
    print(f"{name}: {len(text) + 1} bytes, {doc['op']} frames at {doc['fr']} fps")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, os.pardir, "resources", "animations")
    os.makedirs(out_dir, exist_ok=True)
    write(home(), out_dir, "Home-animation.json")
    write(onboarding(), out_dir, "onboarding-animation.json")


if __name__ == "__main__":
    main()
