#!/usr/bin/env python3
"""The mutation campaign: damaged pictures of every format the decoder accepts.

Writes a small picture in every format (ImageMagick's convert, FreeImage through
ctypes for the formats convert cannot write, a few written byte by byte), makes mutated
copies of each (byte flips, truncation, length fields stretched, splices of other
files), and opens every copy twice with build/tools/campaign/picture_probe:
  decoder  the picture decoder in the probe's own process, untrusted formats included:
           how the decoders themselves fare (this decides which formats are trusted);
  host     QELV_Open, as a host process calls it: untrusted formats are decoded in the
           child process, so a decoder's crash or hang must come back as a refusal.
A probe that ends by a signal or a sanitizer report is a crash; one that runs past the
time limit is a hang. Prints a Markdown table (the one in README) and exits 1 when a
host run crashed or hung.

  tools/mutation-campaign.py [--build DIR] [--per-format N] [--jobs N] [--seconds S]
                             [--formats png,psd,...] [--findings DIR] [--work DIR]
The long run is the default (200 copies per format); the test command runs a sample
(--per-format 2). --findings copies the files that crashed or hung a decoder there.
"""
import argparse
import concurrent.futures
import ctypes
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE = os.path.join(ROOT, "tests", "data", "rose.png")

# name, file extension, how the seed is written: ("convert", ImageMagick output name and
# options), ("freeimage", FreeImage format number, bits), or ("bytes", function name).
# Formats the decoder reads but nothing here writes: camera raw (LibRaw), Photo CD.
FORMATS = [
    ("png", "png", ("convert", "png24:{out}", [])),
    ("png-palette", "png", ("convert", "png8:{out}", ["-colors", "16"])),
    ("png-16bit", "png", ("convert", "png48:{out}", ["-depth", "16"])),
    ("jpeg", "jpg", ("convert", "{out}", ["-quality", "80"])),
    ("jpeg-progressive", "jpg", ("convert", "{out}", ["-interlace", "plane"])),
    ("gif", "gif", ("convert", "{out}", [])),
    ("bmp", "bmp", ("convert", "bmp3:{out}", [])),
    ("bmp-v5", "bmp", ("convert", "bmp:{out}", [])),
    ("bmp-rle", "bmp", ("freeimage", 0, "rle8")),
    ("tiff", "tif", ("convert", "{out}", [])),
    ("tiff-lzw", "tif", ("convert", "{out}", ["-compress", "lzw"])),
    ("tga", "tga", ("convert", "{out}", [])),
    ("pbm", "pbm", ("convert", "{out}", [])),
    ("pgm", "pgm", ("convert", "{out}", [])),
    ("ppm", "ppm", ("convert", "{out}", [])),
    ("webp", "webp", ("convert", "{out}", [])),
    ("pcx", "pcx", ("convert", "{out}", [])),
    ("sgi", "sgi", ("convert", "{out}", [])),
    ("sun", "ras", ("convert", "sun:{out}", [])),
    ("xbm", "xbm", ("convert", "{out}", [])),
    ("xpm", "xpm", ("convert", "{out}", ["-colors", "16"])),
    ("pict", "pct", ("convert", "pict:{out}", [])),
    ("psd", "psd", ("convert", "{out}", [])),
    ("ico", "ico", ("convert", "{out}", ["-resize", "32x32!"])),
    ("dds", "dds", ("convert", "{out}", [])),
    ("wbmp", "wbmp", ("convert", "{out}", [])),
    ("mng", "mng", ("convert", "{out}", [])),
    ("jng", "jng", ("convert", "{out}", [])),
    ("jp2", "jp2", ("convert", "{out}", [])),
    ("j2k", "j2k", ("convert", "{out}", [])),
    ("g3", "g3", ("convert", "g3:{out}", ["-resize", "1728x", "-monochrome"])),
    ("hdr", "hdr", ("convert", "{out}", [])),
    ("pfm", "pfm", ("convert", "{out}", [])),
    ("exr", "exr", ("freeimage", 29, "float")),
    ("jxr", "jxr", ("freeimage", 36, "rgb")),
    ("iff", "iff", ("bytes", "ilbm")),
    ("koala", "koa", ("bytes", "koala")),
    ("cut", "cut", ("bytes", "cut")),
]


def rose_pixels():
    """The rose as (width, height, RGB rows) from a PPM written by convert."""
    data = subprocess.run(["convert", SOURCE, "ppm:-"], check=True, capture_output=True).stdout
    parts = data.split(b"\n", 3)
    width, height = map(int, parts[1].split())
    return width, height, parts[3]


def write_ilbm(path):
    # An uncompressed 8-plane ILBM of the rose's grey levels.
    width, height, rgb = rose_pixels()
    grey = [(rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) // 3 for i in range(width * height)]
    row_bytes = ((width + 15) // 16) * 2
    body = bytearray()
    for y in range(height):
        for plane in range(8):
            line = bytearray(row_bytes)
            for x in range(width):
                if grey[y * width + x] >> plane & 1:
                    line[x // 8] |= 0x80 >> (x % 8)
            body += line
    bmhd = struct.pack(">HHhhBBBBHBBhh", width, height, 0, 0, 8, 0, 0, 0, 0, 1, 1, width, height)
    cmap = bytes(v for i in range(256) for v in (i, i, i))
    chunks = b"BMHD" + struct.pack(">I", len(bmhd)) + bmhd + b"CMAP" + struct.pack(">I", len(cmap)) + cmap
    chunks += b"BODY" + struct.pack(">I", len(body)) + bytes(body)
    with open(path, "wb") as f:
        f.write(b"FORM" + struct.pack(">I", 4 + len(chunks)) + b"ILBM" + chunks)


def write_koala(path):
    # A Commodore 64 multicolour picture: load address, bitmap, screen and colour RAM, background.
    rng = random.Random(7)
    with open(path, "wb") as f:
        f.write(b"\x00\x60" + bytes(rng.randrange(256) for _ in range(8000 + 1000 + 1000)) + b"\x00")


def write_cut(path):
    # Dr. Halo: width, height, a reserved word, then each row run-length coded behind its length.
    width, height, rgb = rose_pixels()
    out = bytearray(struct.pack("<HHH", width, height, 0))
    for y in range(height):
        row = bytes((rgb[3 * (y * width + x)] // 4) for x in range(width))
        line = bytearray()
        for start in range(0, width, 100):
            chunk = row[start:start + 100]
            line += bytes([len(chunk)]) + chunk
        line += b"\x00"
        out += struct.pack("<H", len(line)) + line
    with open(path, "wb") as f:
        f.write(out)


def write_freeimage(path, fif, kind):
    fi = ctypes.CDLL("libfreeimage.so.3")
    fi.FreeImage_Load.restype = ctypes.c_void_p
    fi.FreeImage_Load.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    fi.FreeImage_ConvertToRGBF.restype = ctypes.c_void_p
    fi.FreeImage_ConvertToRGBF.argtypes = [ctypes.c_void_p]
    fi.FreeImage_ConvertTo24Bits.restype = ctypes.c_void_p
    fi.FreeImage_ConvertTo24Bits.argtypes = [ctypes.c_void_p]
    fi.FreeImage_Save.argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    fi.FreeImage_Unload.argtypes = [ctypes.c_void_p]
    fi.FreeImage_ColorQuantize.restype = ctypes.c_void_p
    fi.FreeImage_ColorQuantize.argtypes = [ctypes.c_void_p, ctypes.c_int]
    loaded = fi.FreeImage_Load(13, SOURCE.encode(), 0)
    flags = 0
    if kind == "float":
        picture = fi.FreeImage_ConvertToRGBF(loaded)
    elif kind == "rle8":
        rgb = fi.FreeImage_ConvertTo24Bits(loaded)
        picture = fi.FreeImage_ColorQuantize(rgb, 0)  # Wu's quantiser, 256 colours
        fi.FreeImage_Unload(rgb)
        flags = 1  # BMP_SAVE_RLE
    else:
        picture = fi.FreeImage_ConvertTo24Bits(loaded)
    ok = fi.FreeImage_Save(fif, picture, path.encode(), flags)
    fi.FreeImage_Unload(picture)
    fi.FreeImage_Unload(loaded)
    if not ok:
        raise RuntimeError("FreeImage cannot write " + path)


def make_seed(folder, name, extension, how):
    path = os.path.join(folder, name + "." + extension)
    if how[0] == "convert":
        subprocess.run(["convert", SOURCE] + how[2] + [how[1].format(out=path)], check=True, capture_output=True)
    elif how[0] == "freeimage":
        write_freeimage(path, how[1], how[2])
    else:
        {"ilbm": write_ilbm, "koala": write_koala, "cut": write_cut}[how[1]](path)
    return path


def mutate(data, rng, others):
    """One damaged copy: the kind of damage is chosen at random."""
    data = bytearray(data)
    kind = rng.choice(["flip", "flip", "truncate", "stretch", "stretch", "splice"])
    if kind == "flip" or len(data) < 8:
        for _ in range(rng.choice([1, 1, 2, 4, 8, 16])):
            i = rng.randrange(len(data))
            if rng.random() < 0.5:
                data[i] ^= 1 << rng.randrange(8)
            else:
                data[i] = rng.randrange(256)
    elif kind == "truncate":
        data = data[:rng.randrange(1, len(data))]
    elif kind == "stretch":
        # A length, count or size field near the start, made huge, negative or zero.
        width = rng.choice([2, 4])
        i = rng.randrange(0, max(1, min(len(data), 512) - width))
        value = rng.choice([0, 1, 0x7F, 0xFF, 0x7FFF, 0xFFFF, 0x8000, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000,
                            0x10000, 0x01000000])
        value &= (1 << (8 * width)) - 1
        order = rng.choice(["<", ">"])
        data[i:i + width] = struct.pack(order + ("H" if width == 2 else "I"), value)
    else:
        donor = rng.choice(others)
        start = rng.randrange(len(donor))
        piece = donor[start:start + rng.randrange(1, 256)]
        at = rng.randrange(len(data))
        if rng.random() < 0.5:
            data[at:at + len(piece)] = piece
        else:
            data[at:at] = piece
    return bytes(data)


def probe(program, mode, path, seconds):
    """'read', 'refused', 'crash' or 'hang', and the first line the probe printed."""
    env = dict(os.environ)
    # The sanitizer build reports and exits non-zero; leaks of the decoders are not the campaign's subject.
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0:allocator_may_return_null=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    with tempfile.TemporaryDirectory(prefix="qelv-campaign-") as work:
        try:
            done = subprocess.run([program, mode, path], cwd=work, env=env, capture_output=True, timeout=seconds)
        except subprocess.TimeoutExpired:
            return "hang", ""
    line = done.stdout.decode(errors="replace").strip().splitlines()
    line = line[0] if line else ""
    if done.returncode != 0:
        return "crash", line or done.stderr.decode(errors="replace").strip()[-200:]
    return ("read" if line.startswith("read") else "refused"), line


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=None, help="build folder (default: build-sanitize, else build)")
    parser.add_argument("--per-format", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--seconds", type=float, default=20.0, help="time limit of one decoder run")
    parser.add_argument("--formats", default="", help="comma-separated names (default: all)")
    parser.add_argument("--findings", default=None)
    parser.add_argument("--work", default=None)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    build = args.build
    if build is None:
        build = os.path.join(ROOT, "build-sanitize")
        if not os.path.exists(os.path.join(build, "tools", "campaign", "picture_probe")):
            build = os.path.join(ROOT, "build")
    program = os.path.join(os.path.abspath(build), "tools", "campaign", "picture_probe")
    if not os.access(program, os.X_OK):
        sys.exit("mutation-campaign: " + program + " is missing; build first")
    if shutil.which("convert") is None:
        sys.exit("mutation-campaign: ImageMagick's convert is missing (tools/install-deps.sh)")
    wanted = [f for f in FORMATS if not args.formats or f[0] in args.formats.split(",")]
    work = args.work or tempfile.mkdtemp(prefix="qelv-campaign-")
    os.makedirs(os.path.join(work, "seeds"), exist_ok=True)
    started = time.time()

    seeds = {}
    for name, extension, how in wanted:
        try:
            seeds[name] = make_seed(os.path.join(work, "seeds"), name, extension, how)
        except (subprocess.CalledProcessError, RuntimeError, OSError) as error:
            print("mutation-campaign: no seed for %s (%s)" % (name, error), file=sys.stderr)
    contents = {name: open(path, "rb").read() for name, path in seeds.items()}

    jobs = []
    for name, extension, _ in wanted:
        if name not in contents:
            continue
        folder = os.path.join(work, name)
        os.makedirs(folder, exist_ok=True)
        rng = random.Random("%d/%s" % (args.seed, name))
        others = [c for n, c in contents.items() if n != name] or [contents[name]]
        for i in range(args.per_format):
            path = os.path.join(folder, "%s-%05d.%s" % (name, i, extension))
            with open(path, "wb") as f:
                f.write(mutate(contents[name], rng, others))
            jobs.append((name, path))

    # The host's time limit covers the child's own (10 s, more for large pictures) and a spare.
    host_seconds = max(args.seconds, 40.0)
    counts = {}
    findings = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        decoder = {pool.submit(probe, program, "decoder", path, args.seconds): (name, path) for name, path in jobs}
        host = {pool.submit(probe, program, "host", path, host_seconds): (name, path) for name, path in jobs}
        for futures, mode in ((decoder, "decoder"), (host, "host")):
            for future in concurrent.futures.as_completed(futures):
                name, path = futures[future]
                outcome, line = future.result()
                key = (name, mode, outcome)
                counts[key] = counts.get(key, 0) + 1
                if outcome in ("crash", "hang"):
                    findings.append((mode, outcome, name, path, line))

    if args.findings:
        os.makedirs(args.findings, exist_ok=True)
        for mode, outcome, name, path, _ in findings:
            if mode == "decoder":
                shutil.copy(path, os.path.join(args.findings, "%s-%s" % (outcome, os.path.basename(path))))
    for mode, outcome, name, path, line in sorted(findings):
        print("%s %s: %s %s" % (mode, outcome, path, line[:160]), file=sys.stderr)

    print("| kind of file | files | decoder alone: crashes | hangs | host process: crashes | hangs | refused | read |")
    print("|---|---|---|---|---|---|---|---|")
    total = {"files": 0, "dc": 0, "dh": 0, "hc": 0, "hh": 0, "refused": 0, "read": 0}
    for name, _, _ in wanted:
        if name not in contents:
            continue
        c = lambda mode, outcome: counts.get((name, mode, outcome), 0)
        row = {"files": args.per_format, "dc": c("decoder", "crash"), "dh": c("decoder", "hang"),
               "hc": c("host", "crash"), "hh": c("host", "hang"), "refused": c("host", "refused"),
               "read": c("host", "read")}
        for k in total:
            total[k] += row[k]
        print("| %s | %d | %d | %d | %d | %d | %d | %d |" % (name, row["files"], row["dc"], row["dh"], row["hc"],
                                                             row["hh"], row["refused"], row["read"]))
    print("| all %d kinds | %d | %d | %d | %d | %d | %d | %d |" % (
        len(contents), total["files"], total["dc"], total["dh"], total["hc"], total["hh"], total["refused"],
        total["read"]))
    print("mutation-campaign: %d files in %.0f s; host crashes %d, host hangs %d" % (
        total["files"], time.time() - started, total["hc"], total["hh"]))
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if total["hc"] or total["hh"] else 0


if __name__ == "__main__":
    sys.exit(main())
