#!/usr/bin/python3
"""Measures candidate setting sets per kind of picture: PSNR against the source (as resvg
renders the SVG, through ../shared/peers/measure.py) and SVG size; prints one table row
per picture and candidate, then each candidate's mean per kind. The presets of
python/qelv/presets.json were chosen from this table.

    bench/presets.py QELV OUT_DIR      (PEERS=a copy of ../shared/peers with npm install done)
"""
import json, os, subprocess, sys
import numpy as np
from PIL import Image

qelv, out = sys.argv[1], sys.argv[2]
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
images = os.path.join(root, "..", "shared", "images")
measure = os.path.join(images, "..", "peers", "measure.py")
os.makedirs(out, exist_ok=True)


def generated():
    """Pictures made here: pixel art (a 24x24 palette picture enlarged 12 times, and a
    sprite sheet of 16 colours at 8 times), and flat shapes with anti-aliased edges."""
    rng = np.random.default_rng(19)
    palette = rng.integers(0, 256, (6, 3), dtype=np.uint8)
    small = palette[rng.integers(0, 6, (24, 24))]
    Image.fromarray(small.repeat(12, 0).repeat(12, 1)).save(f"{out}/gen_pixel_palette.png")
    sprite = np.full((32, 48, 3), 240, np.uint8)
    for k in range(16):
        y, x = divmod(k, 4)
        sprite[4 + y * 7:9 + y * 7, 2 + x * 11:10 + x * 11] = rng.integers(0, 256, 3)
    Image.fromarray(sprite.repeat(8, 0).repeat(8, 1)).save(f"{out}/gen_pixel_sprites.png")
    big = Image.new("RGB", (1600, 1200), (250, 250, 245))
    from PIL import ImageDraw
    d = ImageDraw.Draw(big)
    for k in range(12):
        c = tuple(int(v) for v in rng.integers(0, 256, 3))
        x, y = rng.integers(0, 1400), rng.integers(0, 1000)
        d.ellipse([x, y, x + 200 + 20 * k, y + 160], fill=c) if k % 2 else d.rectangle([x, y, x + 240, y + 120 + 10 * k], fill=c)
    big.resize((400, 300), Image.LANCZOS).save(f"{out}/gen_logo_shapes.png")
    return {"pixelart": [f"{out}/gen_pixel_palette.png", f"{out}/gen_pixel_sprites.png"], "logo": [f"{out}/gen_logo_shapes.png"]}


kinds = {
    "photo": ["photo_astronaut.png", "photo_ladybird.png", "tiny_rose.png"],
    "logo": ["clip_imagemagick_logo.png", "ui_shell_appts.png", "illus_desert_large.png"],
    "lineart": ["line_text.png"],
    "pixelart": [],
}
kinds = {k: [os.path.join(images, n) for n in v] for k, v in kinds.items()}
for k, v in generated().items():
    kinds[k] += v

candidates = {
    "defaults": {},
    "photo_a": {"low_color_threshold": 40, "minimum_area": 30, "rel_curve_fit": 0.5},
    "photo_b": {"low_color_threshold": 25, "minimum_area": 20},
    "photo_c": {"low_color_threshold": 35, "minimum_area": 50, "rel_curve_fit": 0.5},
    "logo_a": {"minimum_area": 50},
    "logo_b": {"minimum_area": 30, "rel_curve_fit": 0.5},
    "logo_c": {"minimum_area": 100, "hi_color_threshold": 200},
    "line_a": {"rel_curve_fit": 1.0},
    "line_b": {"rel_curve_fit": 0.5, "minimum_area": 30},
    "line_c": {"rel_curve_fit": 0.1},
    "pixel_a": {"low_color_threshold": 1, "hi_color_threshold": 1, "minimum_area": 1, "rel_curve_fit": 0, "linear_simplify": 1.0},
    "pixel_b": {"low_color_threshold": 8, "hi_color_threshold": 8, "minimum_area": 1, "rel_curve_fit": 0, "linear_simplify": 0.5},
}

env = dict(os.environ)
print("| kind | picture | candidate | areas | PSNR dB | SVG kB |")
print("|---|---|---|---|---|---|")
means = {}
for kind, pictures in kinds.items():
    for name, settings in candidates.items():
        if not (name == "defaults" or name.startswith(kind[:4]) or (kind == "lineart" and name.startswith("line"))):
            continue
        psnrs, sizes = [], []
        for picture in pictures:
            svg = f"{out}/{os.path.splitext(os.path.basename(picture))[0]}.{name}.svg"
            args = [qelv, "--json", picture, "-o", svg]
            for key, value in settings.items():
                args += ["--" + key.replace("_", "-"), str(value)]
            report = json.loads(subprocess.run(args, capture_output=True, text=True, check=True).stdout)
            line = subprocess.run(["/usr/bin/python3", measure, picture, svg], capture_output=True, text=True, env=env).stdout
            psnr = float(line.split("PSNR ")[1].split()[0])
            size = os.path.getsize(svg) / 1024
            psnrs.append(psnr)
            sizes.append(size)
            print(f"| {kind} | {os.path.basename(picture)} | {name} | {report['surfaces']} | {psnr:.2f} | {size:.1f} |", flush=True)
        means[(kind, name)] = (np.mean(psnrs), np.mean(sizes))
print()
print("| kind | candidate | mean PSNR dB | mean SVG kB |")
print("|---|---|---|---|")
for (kind, name), (psnr, size) in means.items():
    print(f"| {kind} | {name} | {psnr:.2f} | {size:.1f} |")
