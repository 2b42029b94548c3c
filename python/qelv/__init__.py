"""qelv: raster pictures into vector pictures (SVG, EPS, PostScript, PDF), over libqelv.

    import qelv
    result = qelv.convert("photo.jpg", low_color_threshold=40)
    print(result.width, result.height, result.areas)
    result.save("photo.svg")
    svg_bytes = result.svg()
    pdf_bytes = qelv.convert("photo.jpg", seams="exact").pdf()

A picture is a path, the bytes of an encoded picture file, a ``PIL.Image.Image`` or an
``H x W x 3`` (RGB) or ``H x W x 4`` (RGBA) ``uint8`` numpy array. Each call converts
with a converter of its own, so conversions on several threads run at the same time
(the interpreter lock is released while the library works). Failures raise
:class:`qelv.Error`; Ctrl-C during a conversion on the main thread cancels it and
raises ``KeyboardInterrupt`` (while Python's own handler is the one installed; a
conversion on another thread runs on, the main thread gets the interrupt as usual).

The library is ``libqelv.so.1``: the path in the environment variable ``QELV_LIBRARY``,
else one built in the checkout the package was installed from, else the installed one.
"""
from __future__ import annotations

import ctypes
import enum
import os
import signal
import threading
import time
from typing import Any, Callable, Dict, Literal, Optional, Union

from ._library import PROGRESS_FN, LibraryNotFound, library, library_path

__all__ = [
    "convert",
    "Result",
    "Error",
    "Stage",
    "Seams",
    "SEAMS",
    "Alpha",
    "ALPHA",
    "LibraryNotFound",
    "library_path",
    "defaults",
    "presets",
    "OK",
    "E_TOO_MANY_REGIONS",
    "E_CANCELLED",
    "E_WRITE",
    "E_ARGUMENT",
    "E_RANGE",
    "E_UNREADABLE",
    "E_SIZE",
    "E_MEMORY",
    "E_BUSY",
]
__version__ = "1.0.0"

# Status codes of qelv/converter.h (Error.code).
OK = 0
E_TOO_MANY_REGIONS = -1
E_CANCELLED = -3
E_WRITE = -5
E_ARGUMENT = -6
E_RANGE = -7
E_UNREADABLE = -8
E_SIZE = -9
E_MEMORY = -10
E_BUSY = -11

_FORMATS = {"svg": 1, "eps": 2, "ps": 3, "pdf": 4}

# How neighbouring areas meet in the files (the command's --seams), as output styles of
# qelv_settings_set_output. The first is the default, as in the command.
Seams = Literal["sealed", "exact"]
_OUTPUT_EXACT, _OUTPUT_SEALED = 1, 2
_SEAMS = {"sealed": _OUTPUT_SEALED, "exact": _OUTPUT_EXACT}
#: The values of ``seams=``; the first is the default.
SEAMS = tuple(_SEAMS)
_PIXELS_RGB, _PIXELS_RGBA = 3, 4

# What alpha does (the command's --alpha): "keep" leaves pixels more transparent than the
# alpha threshold out of every area, "ignore" drops alpha. The first is the default, as in
# the command.
Alpha = Literal["keep", "ignore"]
_ALPHA = {"keep": 1, "ignore": 0}
#: The values of ``alpha=``; the first is the default.
ALPHA = tuple(_ALPHA)

# The settings convert() accepts, with the library's defaults (read from the library).
# The settings chosen by name: their codes, the library's setter and what a value is.
_CHOICES = {
    "seams": (_SEAMS, "qelv_settings_set_output", "a seams mode"),
    "alpha": (_ALPHA, "qelv_settings_set_alpha", "an alpha mode"),
}
_INT_SETTINGS = ("low_color_threshold", "hi_color_threshold", "minimum_area", "alpha_threshold")
_FLOAT_SETTINGS = ("abs_curve_fit", "rel_curve_fit", "linear_simplify")
_LONG_SETTINGS = ("region_limit", "memory_budget", "pixel_limit")


class Stage(enum.IntEnum):
    """The four stages of a conversion, as the progress callback receives them."""

    GROWING = 1  #: region growing: 4-connected regions of similar colour
    MERGING = 2  #: small and similar regions merged into their neighbours
    CONTOURS = 3  #: region boundaries traced into shared contours
    FITTING = 4  #: contours fitted with lines and cubic Bezier curves


class Error(Exception):
    """A conversion, a setting or a writer failed.

    ``code`` is the library's status code (``qelv.E_*``), ``name`` its short English
    name and ``message`` what went wrong, naming the file where there is one.
    """

    def __init__(self, code: int, message: str) -> None:
        super().__init__(message)
        self.code = code
        self.message = message
        self.name = library().qelv_status_name(code).decode()

    def __repr__(self) -> str:
        return f"qelv.Error({self.code}, {self.message!r})"


def _text(raw: Optional[bytes]) -> str:
    return os.fsdecode(raw or b"")


# Progress callback: (stage, stage fraction 0..1, overall fraction 0..1) -> True to cancel.
ProgressCallback = Callable[[Stage, float, float], Optional[bool]]
Picture = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, Any]


class Result:
    """A finished conversion: its size and counts, and its vector picture in each format.

    The picture is kept by the library until the object is dropped.
    """

    def __init__(self, handle: int, seconds: float, title: Optional[str]) -> None:
        self._handle: Optional[int] = handle
        # Kept for close(), which may run while the interpreter shuts down.
        self._lib = lib = library()
        #: Width and height of the picture, in pixels.
        self.width: int = lib.qelv_result_width(handle)
        self.height: int = lib.qelv_result_height(handle)
        #: Filled areas written (regions left after merging), one path each.
        self.areas: int = lib.qelv_result_areas(handle)
        #: Regions grown before merging (what ``region_limit`` counts).
        self.grown_regions: int = lib.qelv_result_grown_regions(handle)
        #: Wall-clock seconds the conversion took.
        self.seconds: float = seconds
        self._title = title

    def __del__(self) -> None:
        self.close()

    def close(self) -> None:
        """Releases the library's picture now (later calls of the writers fail)."""
        if self._handle is not None:
            self._lib.qelv_result_free(self._handle)
            self._handle = None

    def __repr__(self) -> str:
        return f"<qelv.Result {self.width}x{self.height}, {self.areas} areas, {self.seconds:.3f} s>"

    def _live(self) -> int:
        if self._handle is None:
            raise ValueError("the result was closed")
        return self._handle

    def _write(self, format_name: str, title: Optional[str]) -> bytes:
        lib = library()
        handle = self._live()
        data = ctypes.c_void_p()
        size = ctypes.c_size_t()
        title = self._title if title is None else title
        status = lib.qelv_result_write_memory(
            handle, _FORMATS[format_name], None if title is None else os.fsencode(title), ctypes.byref(data), ctypes.byref(size)
        )
        if status != OK:
            raise Error(status, _text(lib.qelv_result_message(handle)))
        try:
            return ctypes.string_at(data, size.value)
        finally:
            lib.qelv_buffer_free(data)

    def svg(self) -> bytes:
        """The picture as an SVG document (the bytes ``qelv`` writes to a .svg file)."""
        return self._write("svg", None)

    def eps(self, title: Optional[str] = None) -> bytes:
        """The picture as Encapsulated PostScript; ``title`` is named in ``%%Title:``
        (by default the input's file name, when the picture came from a file)."""
        return self._write("eps", title)

    def ps(self, title: Optional[str] = None) -> bytes:
        """The picture as PostScript; ``title`` as for :meth:`eps`."""
        return self._write("ps", title)

    def pdf(self) -> bytes:
        """The picture as a one-page PDF document (page = picture size, filled paths in
        RGB, compressed content): the bytes ``qelv`` writes to a .pdf file."""
        return self._write("pdf", None)

    def save(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the picture to ``path`` in the format of its extension (.svg, .eps, .ps
        or .pdf, any case), replacing the file whole: it appears only once completely
        written. EPS and PostScript name ``path`` in their ``%%Title:`` line, as the
        command does."""
        extension = os.path.splitext(os.fspath(path))[1].lower().lstrip(".")
        if extension not in _FORMATS:
            raise ValueError(f"{os.fspath(path)}: unknown output format (use .svg, .eps, .ps or .pdf)")
        lib = library()
        handle = self._live()
        status = lib.qelv_result_write_file(handle, _FORMATS[extension], os.fsencode(path))
        if status != OK:
            raise Error(status, _text(lib.qelv_result_message(handle)))


def presets() -> Dict[str, Dict[str, Any]]:
    """The named setting sets (``preset=``; the command's ``--preset``): name ->
    ``{"description": str, "settings": {name: value}}``, from the table shipped with the
    package (``presets.json``), which the command is built from too."""
    import json

    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "presets.json"), encoding="utf-8") as table:
        return {row["name"]: {"description": row["description"], "settings": row["settings"]} for row in json.load(table)}


def defaults() -> Dict[str, Union[int, float, str]]:
    """The settings :func:`convert` accepts, with their defaults: the library's for the
    numbers, the command's for ``seams`` ("sealed") and ``alpha`` ("keep")."""
    lib = library()
    numbers = {name: getattr(lib, "qelv_settings_" + name)(None) for name in _INT_SETTINGS + _FLOAT_SETTINGS + _LONG_SETTINGS}
    return {**numbers, "seams": SEAMS[0], "alpha": ALPHA[0]}


def _settings_handle(settings: dict) -> int:
    lib = library()
    handle = lib.qelv_settings_new()
    if not handle:
        raise MemoryError("qelv: no memory for the settings")
    try:
        # The command's default output and alpha, unless seams= and alpha= say otherwise.
        settings = {"seams": SEAMS[0], "alpha": ALPHA[0], **settings}
        for name, value in settings.items():
            if name in _CHOICES:
                codes, setter, kind = _CHOICES[name]
                if not isinstance(value, str):
                    raise TypeError(f"{name} must be a str ({' or '.join(codes)}), not {type(value).__name__}")
                if value not in codes:
                    raise Error(E_ARGUMENT, f"{name}: {value!r} is not {kind} ({' or '.join(codes)})")
                status = getattr(lib, setter)(handle, codes[value])
                if status != OK:
                    raise Error(status, _text(lib.qelv_settings_message(handle)))
                continue
            if name in _INT_SETTINGS:
                if isinstance(value, bool) or not isinstance(value, int):
                    raise TypeError(f"{name} must be an int, not {type(value).__name__}")
                if not -(2**31) <= value < 2**31:
                    raise Error(E_RANGE, f"{name} {value} is outside the 32-bit range")
            elif name in _FLOAT_SETTINGS:
                if isinstance(value, bool) or not isinstance(value, (int, float)):
                    raise TypeError(f"{name} must be a number, not {type(value).__name__}")
                value = float(value)
            elif name in _LONG_SETTINGS:
                if isinstance(value, bool) or not isinstance(value, int):
                    raise TypeError(f"{name} must be an int, not {type(value).__name__}")
                if not -(2**63) <= value < 2**63:
                    raise Error(E_RANGE, f"{name} {value} is outside the 64-bit range")
            else:
                raise TypeError(f"convert() got an unexpected setting {name!r}")
            status = getattr(lib, "qelv_settings_set_" + name)(handle, value)
            if status != OK:
                raise Error(status, _text(lib.qelv_settings_message(handle)))
        return handle
    except BaseException:
        lib.qelv_settings_free(handle)
        raise


def _pixels(picture: Any):
    """(buffer owner, address, width, height, stride, layout) of an array or PIL picture,
    or None when the picture is neither."""
    module = type(picture).__module__.split(".")[0]
    if module == "PIL":
        from PIL import Image

        if isinstance(picture, Image.Image):
            has_alpha = picture.mode in ("RGBA", "LA", "PA") or "transparency" in picture.info
            mode = "RGBA" if has_alpha else "RGB"
            data = (picture if picture.mode == mode else picture.convert(mode)).tobytes()
            width, height = picture.size
            channels = 4 if has_alpha else 3
            buffer = ctypes.create_string_buffer(data, len(data))
            return buffer, ctypes.addressof(buffer), width, height, width * channels, channels
    if module == "numpy":
        import numpy

        if isinstance(picture, numpy.ndarray):
            if picture.dtype != numpy.uint8 or picture.ndim != 3 or picture.shape[2] not in (3, 4):
                raise TypeError(
                    f"a numpy picture must be an H x W x 3 or H x W x 4 uint8 array, not {picture.shape} {picture.dtype}"
                )
            height, width, channels = picture.shape
            # Rows may lie apart (a crop of a larger array); the pixels of a row must be packed.
            if picture.strides[2] != 1 or picture.strides[1] != channels or picture.strides[0] <= 0:
                picture = numpy.ascontiguousarray(picture)
            return picture, picture.ctypes.data, width, height, picture.strides[0], channels
    return None


def convert(
    picture: Picture,
    *,
    progress: Optional[ProgressCallback] = None,
    preset: Optional[str] = None,
    low_color_threshold: Optional[int] = None,
    hi_color_threshold: Optional[int] = None,
    minimum_area: Optional[int] = None,
    abs_curve_fit: Optional[float] = None,
    rel_curve_fit: Optional[float] = None,
    linear_simplify: Optional[float] = None,
    region_limit: Optional[int] = None,
    memory_budget: Optional[int] = None,
    pixel_limit: Optional[int] = None,
    seams: Optional[Seams] = None,
    alpha: Optional[Alpha] = None,
    alpha_threshold: Optional[int] = None,
) -> Result:
    """Converts ``picture`` into a vector picture and returns the :class:`Result`.

    ``picture``: a path (``str`` or path-like), the ``bytes`` of an encoded picture file,
    a ``PIL.Image.Image``, or an ``H x W x 3`` / ``H x W x 4`` ``uint8`` numpy array
    (RGB or RGBA, top row first; alpha as ``alpha=`` says).

    Settings (``None`` keeps the library's default, see :func:`defaults`), the same as the
    ``qelv`` command's options of the same names:

    - ``low_color_threshold`` (int, 30): colour distance below which a pixel joins the
      region growing from a seed pixel; higher gives fewer, larger areas.
    - ``hi_color_threshold`` (int, 150): colour distance below which a one-pixel region
      is merged into its nearest neighbour.
    - ``minimum_area`` (int, 10): area in pixels over which that merge bound falls.
    - ``abs_curve_fit`` (float, 0), ``rel_curve_fit`` (float, 0.25): fixed part of the
      curve-fitting tolerance in pixels, and the part added per square root of an
      outline's length.
    - ``linear_simplify`` (float, 0.5): curves within this many pixels of their chord
      become straight lines.
    - ``region_limit`` (int, 0 = none): refuse pictures that grow this many regions.
    - ``memory_budget`` (int, megabytes, 4096; 0 = none): refuse pictures whose
      conversion would need more working memory.
    - ``pixel_limit`` (int, pixels, 268435456; 0 = only the largest picture the library
      takes, 715827882): refuse larger pictures (``E_SIZE``, both sizes in the message),
      from a file's header before any pixel memory is taken; the command's
      ``--pixel-limit``.
    - ``seams`` (str, "sealed"): how neighbouring areas meet in the files, as the
      command's ``--seams``: "sealed" (an underlay, every outline stroked 0.5 px in its
      own colour beneath the exact fills, keeps the background from showing through
      the anti-aliased edges of viewers) or "exact" (the areas tile exactly; viewers
      show a faint line along each seam). Both write coordinates on a 1/10000 px grid
      and give the SVG a viewBox, in every format. An unknown value raises
      :class:`Error` with code ``E_ARGUMENT``.
    - ``alpha`` (str, "keep"): as the command's ``--alpha``: "keep" leaves pixels whose
      alpha is below ``alpha_threshold`` out of every area (no path covers them, so the
      background shows there), "ignore" drops alpha (every pixel belongs to an area). It
      applies to RGBA arrays and images and to decoded pictures with alpha.
    - ``alpha_threshold`` (int, 128; 1..255): alpha below it is transparent.

    ``preset``: one of :func:`presets` ("photo", "logo", "lineart", "pixelart"), the
    same sets as the command's ``--preset``; settings given explicitly win over it.

    ``progress(stage, stage_fraction, overall_fraction)`` is called on the converting
    thread at the start and end of every stage and about every thousandth of it; return
    True to cancel (the call then raises :class:`Error` with code ``E_CANCELLED``). An
    exception raised in it cancels the conversion and is raised again by ``convert``.

    Raises :class:`Error` (its ``code`` and ``message``) when the picture cannot be read
    or converted or a setting is out of range, ``TypeError`` for a picture of another
    kind, :class:`LibraryNotFound` when libqelv cannot be loaded.
    """
    settings = {
        name: value
        for name, value in (
            ("low_color_threshold", low_color_threshold),
            ("hi_color_threshold", hi_color_threshold),
            ("minimum_area", minimum_area),
            ("abs_curve_fit", abs_curve_fit),
            ("rel_curve_fit", rel_curve_fit),
            ("linear_simplify", linear_simplify),
            ("region_limit", region_limit),
            ("memory_budget", memory_budget),
            ("pixel_limit", pixel_limit),
            ("seams", seams),
            ("alpha", alpha),
            ("alpha_threshold", alpha_threshold),
        )
        if value is not None
    }
    if preset is not None:
        table = presets()
        if preset not in table:
            raise Error(E_ARGUMENT, f"unknown preset {preset!r} ({', '.join(table)})")
        settings = {**table[preset]["settings"], **settings}
    lib = library()

    # Decide what kind of picture it is before any library object exists.
    title: Optional[str] = None
    if isinstance(picture, (str, os.PathLike)):
        path = os.fsencode(picture)
        title = os.fsdecode(path)
        kind = "file"
    elif isinstance(picture, (bytes, bytearray, memoryview)):
        data = bytes(picture)
        kind = "memory"
    else:
        pixels = _pixels(picture)
        if pixels is None:
            raise TypeError(
                "picture must be a path, bytes of a picture file, a PIL.Image.Image or a numpy array, "
                f"not {type(picture).__name__}"
            )
        kind = "pixels"

    settings_handle = _settings_handle(settings)
    converter = lib.qelv_converter_new(settings_handle)
    lib.qelv_settings_free(settings_handle)
    if not converter:
        raise MemoryError("qelv: no memory for a converter")

    # The callback always runs, also without a progress function: it is where Python gets
    # control during a conversion, so that Python's signal handlers run (Ctrl-C, below)
    # and an exception of the progress function cancels the conversion.
    raised: list = []

    def on_progress(_user: Any, stage: int, stage_fraction: float, overall_fraction: float) -> int:
        try:
            if progress is not None and progress(Stage(stage), stage_fraction, overall_fraction):
                return 1
            return 0
        except BaseException as error:  # KeyboardInterrupt too: cancel, raise it after the call
            raised.append(error)
            return 1

    callback = PROGRESS_FN(on_progress)
    interrupts: list = []
    previous_handler = None
    try:
        lib.qelv_converter_set_progress(converter, callback, None)
        result = ctypes.c_void_p()
        # Ctrl-C during the conversion cancels it. Python's handler would raise
        # KeyboardInterrupt at whatever point of the callback it runs, possibly before
        # any try block, where ctypes would swallow it: so on the main thread, while the
        # library works, a handler of ours asks the converter to stop instead.
        if threading.current_thread() is threading.main_thread() and \
                signal.getsignal(signal.SIGINT) is signal.default_int_handler:
            def on_interrupt(signum: int, frame: Any) -> None:
                interrupts.append(signum)
                lib.qelv_converter_cancel(converter)

            previous_handler = signal.signal(signal.SIGINT, on_interrupt)
        started = time.perf_counter()
        if kind == "file":
            status = lib.qelv_convert_file(converter, path, ctypes.byref(result))
        elif kind == "memory":
            status = lib.qelv_convert_memory(converter, data, len(data), ctypes.byref(result))
        else:
            # pixels[0] owns the memory at address and lives until the call returns.
            _owner, address, width, height, stride, layout = pixels
            status = lib.qelv_convert_pixels(
                converter, address, width, height, stride, _PIXELS_RGBA if layout == 4 else _PIXELS_RGB, ctypes.byref(result)
            )
        seconds = time.perf_counter() - started
        if previous_handler is not None:
            signal.signal(signal.SIGINT, previous_handler)
            previous_handler = None
        if interrupts:
            if result.value:
                lib.qelv_result_free(result)
            raise KeyboardInterrupt("qelv: conversion cancelled")
        if raised:
            if result.value:
                lib.qelv_result_free(result)
            raise raised[0]
        if status != OK:
            raise Error(status, _text(lib.qelv_converter_message(converter)))
        return Result(result.value, seconds, None if title is None else os.path.basename(title))
    finally:
        if previous_handler is not None:
            signal.signal(signal.SIGINT, previous_handler)
        lib.qelv_converter_free(converter)
