"""The Python package as its users meet it: every kind of picture, the settings, the
files it writes compared with the qelv command's, errors, progress and cancelling,
Ctrl-C, threads, and how the library is found.

Environment: QELV_SOURCE_DIR (the checkout; default: two folders up), QELV_COMMAND (the
built qelv command, for the comparisons with it; those tests are skipped without it).
"""
from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import threading
from pathlib import Path

import numpy
import pytest
from PIL import Image

import qelv

SOURCE = Path(os.environ.get("QELV_SOURCE_DIR", Path(__file__).resolve().parents[2]))
LOGO = SOURCE / "examples" / "logo.png"
ROSE = SOURCE / "tests" / "data" / "rose.png"
COMMAND = os.environ.get("QELV_COMMAND")
needs_command = pytest.mark.skipif(not COMMAND, reason="QELV_COMMAND (the built qelv command) not given")


def run_command(workdir: Path, *arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([COMMAND, *arguments], cwd=workdir, capture_output=True, text=True, check=True)


@pytest.fixture(scope="module")
def logo_svg() -> bytes:
    return qelv.convert(str(LOGO)).svg()


def rgb_array(path: Path) -> numpy.ndarray:
    return numpy.asarray(Image.open(path).convert("RGB"))


# ---- Every kind of picture gives the same vector picture --------------------------------

PICTURE_KINDS = {
    "path str": lambda: str(LOGO),
    "pathlib.Path": lambda: LOGO,
    "bytes of the file": lambda: LOGO.read_bytes(),
    "bytearray of the file": lambda: bytearray(LOGO.read_bytes()),
    "PIL RGB": lambda: Image.open(LOGO),
    "PIL RGBA": lambda: Image.open(LOGO).convert("RGBA"),
    "PIL 16 colours": lambda: Image.open(LOGO).convert("P", palette=Image.ADAPTIVE, colors=16).convert("RGB"),
    "numpy RGB": lambda: rgb_array(LOGO),
    "numpy RGBA": lambda: numpy.dstack([rgb_array(LOGO), numpy.full(rgb_array(LOGO).shape[:2], 255, numpy.uint8)]),
    # Rows that lie apart in memory: the picture inside a wider array.
    "numpy crop of a wider array": lambda: numpy.pad(rgb_array(LOGO), ((0, 0), (7, 9), (0, 0)))[:, 7:-9],
    # Not packed at all: column-major order.
    "numpy column-major": lambda: numpy.asfortranarray(rgb_array(LOGO)),
}


@pytest.mark.parametrize("kind", [k for k in PICTURE_KINDS if k != "PIL 16 colours"])
def test_every_kind_of_picture_converts_alike(kind: str, logo_svg: bytes) -> None:
    result = qelv.convert(PICTURE_KINDS[kind]())
    assert (result.width, result.height) == Image.open(LOGO).size
    assert result.svg() == logo_svg, kind


def test_a_picture_with_fewer_colours_gives_another_result(logo_svg: bytes) -> None:
    # The comparison above can fail: a different picture gives different bytes.
    assert qelv.convert(PICTURE_KINDS["PIL 16 colours"]()).svg() != logo_svg


def test_result_counts_and_time() -> None:
    result = qelv.convert(LOGO)
    assert result.areas > 0
    assert result.grown_regions >= result.areas
    assert result.seconds > 0
    assert result.svg().count(b"<path") == result.areas
    assert "areas" in repr(result)


# ---- The same files as the qelv command ------------------------------------------------

SETTINGS_CASES = {
    "defaults": ({}, []),
    "merging harder": ({"minimum_area": 50}, ["--minimum-area", "50"]),
    "coarser colours, looser curves": (
        {"low_color_threshold": 50, "rel_curve_fit": 1.0, "linear_simplify": 2},
        ["--low-color-threshold", "50", "--rel-curve-fit", "1", "--linear-simplify", "2"],
    ),
    "every value": (
        {
            "low_color_threshold": 20,
            "hi_color_threshold": 180,
            "minimum_area": 5,
            "abs_curve_fit": 0.25,
            "rel_curve_fit": 0.125,
            "linear_simplify": 0.25,
        },
        [
            "--low-color-threshold", "20", "--hi-color-threshold", "180", "--minimum-area", "5",
            "--abs-curve-fit", "0.25", "--rel-curve-fit", "0.125", "--linear-simplify", "0.25",
        ],
    ),
}


# seams= and the command's --seams; without either, both write sealed files.
SEAMS_CASES = {
    "default seams": ({}, []),
    "sealed": ({"seams": "sealed"}, ["--seams", "sealed"]),
    "exact": ({"seams": "exact"}, ["--seams", "exact"]),
}
OUTPUTS = ("out.svg", "out.eps", "out.ps", "out.pdf")


@needs_command
@pytest.mark.parametrize("seams", SEAMS_CASES)
@pytest.mark.parametrize("case", SETTINGS_CASES)
@pytest.mark.parametrize("picture", [LOGO, ROSE], ids=["logo", "rose"])
def test_files_equal_the_commands(case: str, seams: str, picture: Path, tmp_path: Path, monkeypatch) -> None:
    settings, options = SETTINGS_CASES[case]
    seams_setting, seams_options = SEAMS_CASES[seams]
    (tmp_path / "command").mkdir()
    (tmp_path / "python").mkdir()
    report = run_command(tmp_path / "command", "--json", "-q", str(picture),
                         *(arg for name in OUTPUTS for arg in ("-o", name)), *options, *seams_options)
    counts = json.loads(report.stdout.splitlines()[0])
    result = qelv.convert(picture, **settings, **seams_setting)
    assert result.areas == counts["surfaces"]
    assert (result.width, result.height) == (counts["width"], counts["height"])
    # The same relative names as the command's: EPS and PostScript name their file.
    monkeypatch.chdir(tmp_path / "python")
    for name in OUTPUTS:
        result.save(name)
    for name in OUTPUTS:
        assert (tmp_path / "python" / name).read_bytes() == (tmp_path / "command" / name).read_bytes(), name
    # In memory: SVG and PDF are the file's; EPS and PostScript differ only in the title line.
    assert result.svg() == (tmp_path / "command" / "out.svg").read_bytes()
    assert result.pdf() == (tmp_path / "command" / "out.pdf").read_bytes()
    for name, text in (("out.eps", result.eps(title="out.eps")), ("out.ps", result.ps(title="out.ps"))):
        assert text == (tmp_path / "command" / name).read_bytes(), name


@pytest.mark.parametrize("writer", ["svg", "eps", "ps", "pdf"])
def test_seams_change_every_format(writer: str) -> None:
    # The comparisons above can fail: the two seams modes write different files, and
    # the default is the sealed one.
    write = lambda result: getattr(result, writer)()  # noqa: E731
    sealed, exact, default = (write(qelv.convert(ROSE, **s)) for s in ({"seams": "sealed"}, {"seams": "exact"}, {}))
    assert sealed != exact
    assert default == sealed


def disc_on_transparent_ground(path: Path) -> Path:
    """A 60x40 picture: an opaque red disc and a half-transparent blue bar on transparent ground."""
    y, x = numpy.mgrid[0:40, 0:60]
    rgba = numpy.zeros((40, 60, 4), numpy.uint8)
    disc = (x - 20) ** 2 + (y - 20) ** 2 <= 12**2
    rgba[disc] = (200, 30, 30, 255)
    rgba[30:34, 36:58] = (20, 40, 220, 100)
    Image.fromarray(rgba, "RGBA").save(path)
    return path


# alpha= and the command's --alpha; without either, both keep transparency.
ALPHA_CASES = {
    "default alpha": ({}, []),
    "keep": ({"alpha": "keep"}, ["--alpha", "keep"]),
    "ignore": ({"alpha": "ignore"}, ["--alpha", "ignore"]),
    "threshold 90": ({"alpha_threshold": 90}, ["--alpha-threshold", "90"]),
}


@needs_command
@pytest.mark.parametrize("case", ALPHA_CASES)
def test_alpha_files_equal_the_commands(case: str, tmp_path: Path, monkeypatch) -> None:
    picture = disc_on_transparent_ground(tmp_path / "disc.png")
    settings, options = ALPHA_CASES[case]
    (tmp_path / "command").mkdir()
    (tmp_path / "python").mkdir()
    report = run_command(tmp_path / "command", "--json", "-q", str(picture),
                         *(arg for name in OUTPUTS for arg in ("-o", name)), *options)
    counts = json.loads(report.stdout.splitlines()[0])
    result = qelv.convert(picture, **settings)
    assert result.areas == counts["surfaces"]
    monkeypatch.chdir(tmp_path / "python")
    for name in OUTPUTS:
        result.save(name)
        assert (tmp_path / "python" / name).read_bytes() == (tmp_path / "command" / name).read_bytes(), name


def test_alpha_leaves_the_transparent_ground_out(tmp_path: Path) -> None:
    picture = disc_on_transparent_ground(tmp_path / "disc.png")
    pixels = numpy.asarray(Image.open(picture))
    kept, ignored = qelv.convert(picture), qelv.convert(picture, alpha="ignore")
    # Kept: the disc alone (the bar's alpha 100 is below 128); ignored: the ground is an area too.
    assert kept.areas == 1
    assert ignored.areas > kept.areas
    # The bar joins at a threshold below its alpha; an RGBA array says the same as the file.
    assert qelv.convert(picture, alpha_threshold=90).areas == 2
    assert qelv.convert(pixels).svg() == kept.svg()


def test_settings_change_the_result() -> None:
    plain = qelv.convert(ROSE)
    coarse = qelv.convert(ROSE, low_color_threshold=50)
    assert coarse.areas < plain.areas


def test_save_follows_the_extension_in_any_case(tmp_path: Path) -> None:
    result = qelv.convert(ROSE)
    for name, start in (("a.SVG", b"<?xml"), ("b.Eps", b"%!PS-Adobe-3.0 EPSF"), ("c.ps", b"%!PS-Adobe"), ("d.PDF", b"%PDF-")):
        result.save(tmp_path / name)
        assert (tmp_path / name).read_bytes().startswith(start), name


def test_defaults_are_the_librarys() -> None:
    assert qelv.defaults() == {
        "low_color_threshold": 30,
        "hi_color_threshold": 150,
        "minimum_area": 10,
        "abs_curve_fit": 0.0,
        "rel_curve_fit": 0.25,
        "linear_simplify": 0.5,
        "region_limit": 0,
        "memory_budget": 4096,
        "pixel_limit": 268435456,
        "seams": "sealed",
        "alpha": "keep",
        "alpha_threshold": 128,
    }


# ---- Errors ----------------------------------------------------------------------------

ERROR_CASES = {
    "missing file": (lambda d: dict(picture=str(d / "missing.png")), qelv.E_UNREADABLE, "missing.png"),
    "a file that is no picture": (lambda d: dict(picture=str(SOURCE / "README.md")), qelv.E_UNREADABLE, "README.md"),
    "bytes that are no picture": (lambda d: dict(picture=b"not a picture at all"), qelv.E_UNREADABLE, ""),
    "setting out of range": (lambda d: dict(picture=ROSE, low_color_threshold=40000), qelv.E_RANGE, "40000"),
    "too many regions": (lambda d: dict(picture=LOGO, region_limit=5), qelv.E_TOO_MANY_REGIONS, ""),
    "over the pixel limit": (lambda d: dict(picture=ROSE, pixel_limit=3219), qelv.E_SIZE, "70 x 46 pixels (3220 pixels), over the limit of 3219 pixels"),
    "pixel limit out of range": (lambda d: dict(picture=ROSE, pixel_limit=-1), qelv.E_RANGE, "pixel limit: -1 is out of range"),
    "unknown seams mode": (lambda d: dict(picture=ROSE, seams="classic"), qelv.E_ARGUMENT, "'classic' is not a seams mode (sealed or exact)"),
    "seams in capitals": (lambda d: dict(picture=ROSE, seams="Sealed"), qelv.E_ARGUMENT, "'Sealed'"),
    "unknown alpha mode": (lambda d: dict(picture=ROSE, alpha="opaque"), qelv.E_ARGUMENT, "'opaque' is not an alpha mode (keep or ignore)"),
    "alpha threshold out of range": (lambda d: dict(picture=ROSE, alpha_threshold=0), qelv.E_RANGE, "0"),
    "empty numpy picture": (lambda d: dict(picture=numpy.zeros((0, 4, 3), numpy.uint8)), qelv.E_SIZE, ""),
}


@pytest.mark.parametrize("case", ERROR_CASES)
def test_errors_carry_code_and_message(case: str, tmp_path: Path) -> None:
    arguments, code, named = ERROR_CASES[case]
    with pytest.raises(qelv.Error) as caught:
        qelv.convert(**arguments(tmp_path))
    assert caught.value.code == code, caught.value
    assert caught.value.message and named in caught.value.message
    assert caught.value.name  # the library's short name of the code


@pytest.mark.parametrize(
    "picture, setting",
    [
        (numpy.zeros((4, 4, 3), numpy.float32), {}),
        (numpy.zeros((4, 4), numpy.uint8), {}),
        (numpy.zeros((4, 4, 2), numpy.uint8), {}),
        (12345, {}),
        (ROSE, {"minimum_area": 2.5}),
        (ROSE, {"seams_of_gold": 1}),
        (ROSE, {"seams": True}),
    ],
    ids=["float array", "grey array", "two channels", "a number", "float area", "unknown setting", "seams not a str"],
)
def test_wrong_arguments_raise_type_error(picture, setting) -> None:
    with pytest.raises(TypeError):
        qelv.convert(picture, **setting)


def test_write_errors_name_the_file(tmp_path: Path) -> None:
    result = qelv.convert(ROSE)
    target = tmp_path / "no-such-folder" / "out.svg"
    with pytest.raises(qelv.Error) as caught:
        result.save(target)
    assert caught.value.code == qelv.E_WRITE
    assert "out.svg" in caught.value.message
    assert not target.exists()
    with pytest.raises(ValueError):
        result.save(tmp_path / "out.png")


# ---- Progress and cancelling -----------------------------------------------------------

def test_progress_runs_through_the_four_stages() -> None:
    calls = []
    qelv.convert(LOGO, progress=lambda stage, part, whole: calls.append((stage, part, whole)))
    stages = [stage for stage, _, _ in calls]
    assert stages == sorted(stages)
    assert set(stages) == {qelv.Stage.GROWING, qelv.Stage.MERGING, qelv.Stage.CONTOURS, qelv.Stage.FITTING}
    wholes = [whole for _, _, whole in calls]
    assert wholes == sorted(wholes) and 0 <= wholes[0] and wholes[-1] == pytest.approx(1)
    assert all(0 <= part <= 1 for _, part, _ in calls)


def test_progress_returning_true_cancels() -> None:
    seen = []

    def cancel_when_merging(stage, part, whole):
        seen.append(stage)
        return stage == qelv.Stage.MERGING

    with pytest.raises(qelv.Error) as caught:
        qelv.convert(LOGO, progress=cancel_when_merging)
    assert caught.value.code == qelv.E_CANCELLED
    assert qelv.Stage.CONTOURS not in seen


def test_an_exception_in_progress_cancels_and_is_raised() -> None:
    def fail(stage, part, whole):
        raise LookupError("from the callback")

    with pytest.raises(LookupError, match="from the callback"):
        qelv.convert(LOGO, progress=fail)


CTRL_C_CHILD = r"""
import signal, sys, threading, time, traceback, numpy, qelv
# Python's own Ctrl-C handler, also when this test runs where SIGINT is ignored (a
# background job of a shell), which children inherit.
signal.signal(signal.SIGINT, signal.default_int_handler)
picture = numpy.random.default_rng(1).integers(0, 256, size=(600, 800, 3), dtype=numpy.uint8)
def wait_for_the_signal(stage, part, whole):
    if not wait_for_the_signal.said:
        wait_for_the_signal.said = True
        print("converting", flush=True)
        sys.stdin.readline()  # the parent sends SIGINT now
wait_for_the_signal.said = False
try:
    if sys.argv[1] == "waiting":
        qelv.convert(picture, progress=wait_for_the_signal)
    else:
        # Said a moment after the first conversion is over, well inside the next one
        # (each takes over a second here): the interrupt must not land between two.
        first_done = threading.Event()
        def say():
            first_done.wait()
            time.sleep(0.3)
            print("converting", flush=True)
        threading.Thread(target=say, daemon=True).start()
        for _ in range(1000):
            qelv.convert(picture)
            first_done.set()
    print("finished")
except KeyboardInterrupt as interrupt:
    # convert() says when it cancelled a running conversion.
    print("interrupted in a conversion" if interrupt.args == ("qelv: conversion cancelled",)
          else "interrupted elsewhere: " + repr(traceback.extract_tb(interrupt.__traceback__)))
"""


@pytest.mark.parametrize("mode", ["waiting", "plain"])
def test_ctrl_c_cancels_the_conversion(mode: str) -> None:
    # "waiting": SIGINT arrives while the progress function waits; "plain": while the
    # library converts noise pictures one after another, without a progress function.
    child = subprocess.Popen([sys.executable, "-c", CTRL_C_CHILD, mode], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, env=dict(os.environ))
    assert child.stdout.readline().strip() == "converting"
    child.send_signal(signal.SIGINT)
    output, _ = child.communicate("\n", timeout=300)
    assert output.strip() == "interrupted in a conversion"
    assert child.returncode == 0


# ---- Threads ---------------------------------------------------------------------------

def test_threads_convert_at_the_same_time(logo_svg: bytes) -> None:
    # Each thread waits in its progress function, in the fitting stage, until the other
    # one is there too: that can only happen when both conversions are inside the
    # library at once (a conversion holding the interpreter lock would block the other).
    together = threading.Barrier(2, timeout=120)
    arrived = set()
    met = []

    def meet(stage, part, whole):
        name = threading.current_thread().name
        if stage == qelv.Stage.FITTING and name not in arrived:
            arrived.add(name)
            together.wait()
            met.append(name)

    outputs = {}

    def work(name: str) -> None:
        outputs[name] = qelv.convert(LOGO, progress=meet).svg()

    threads = [threading.Thread(target=work, args=(name,), name=name) for name in ("one", "two")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(met) == ["one", "two"]
    assert outputs == {"one": logo_svg, "two": logo_svg}


def test_many_threads_agree(logo_svg: bytes) -> None:
    outputs = []
    threads = [threading.Thread(target=lambda: outputs.append(qelv.convert(LOGO).svg())) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert outputs == [logo_svg] * 6


# ---- Finding the library ---------------------------------------------------------------

def probe(env: dict) -> subprocess.CompletedProcess:
    code = "import qelv; print(qelv.library_path()); print(qelv.convert(%r).areas)" % str(ROSE)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)


def test_qelv_library_overrides() -> None:
    found = probe(dict(os.environ))
    assert found.returncode == 0, found.stderr
    library = found.stdout.splitlines()[0]
    missing = probe({**os.environ, "QELV_LIBRARY": "/nonexistent/libqelv.so.1"})
    assert missing.returncode != 0
    assert "LibraryNotFound" in missing.stderr and "/nonexistent/libqelv.so.1" in missing.stderr
    # A copy of the library elsewhere is the one loaded when named.
    copy = Path(os.environ.get("TMPDIR", "/tmp")) / f"qelv-copy-{os.getpid()}" / "libqelv.so.1"
    copy.parent.mkdir(parents=True, exist_ok=True)
    try:
        copy.write_bytes(Path(library).read_bytes())
        chosen = probe({**os.environ, "QELV_LIBRARY": str(copy)})
        assert chosen.returncode == 0, chosen.stderr
        assert chosen.stdout.splitlines() == [str(copy), found.stdout.splitlines()[1]]
    finally:
        copy.unlink(missing_ok=True)
        copy.parent.rmdir()
