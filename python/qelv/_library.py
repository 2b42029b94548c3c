"""Finds libqelv and declares the functions of its reentrant C interface (qelv/converter.h).

The library is looked up, in this order:
1. the path in the environment variable QELV_LIBRARY;
2. a library built in the checkout this package was installed from (build/.../libqelv.so.1);
3. the installed library, through the system's loader (libqelv.so.1).
"""
from __future__ import annotations

import ctypes
import os
import sys
from pathlib import Path
from typing import List, Optional

# The SONAME of the library whose interface this module declares.
SONAME = "libqelv.so.1"


# int (*)(void* user, int stage, float stage_fraction, float overall_fraction)
PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_float, ctypes.c_float)


class LibraryNotFound(OSError):
    """No usable libqelv was found; the message lists what was tried."""


def _checkout_candidates() -> List[Path]:
    try:
        from ._checkout import CHECKOUT  # written when the package is built from a checkout
    except ImportError:
        # Imported straight from the source tree (python/qelv): the checkout is two levels up.
        here = Path(__file__).resolve().parent
        if not (here.parent / "pyproject.toml").is_file():
            return []
        CHECKOUT = str(here.parent.parent)
    build = Path(CHECKOUT) / "build"
    if not build.is_dir():
        return []
    return sorted(build.glob("**/" + SONAME))


def _candidates() -> List[str]:
    override = os.environ.get("QELV_LIBRARY")
    if override:
        return [override]
    return [str(path) for path in _checkout_candidates()] + [SONAME]


def _declare(lib: ctypes.CDLL) -> None:
    c_int, c_double, c_longlong = ctypes.c_int, ctypes.c_double, ctypes.c_longlong
    c_void_p, c_char_p, c_size_t = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t
    pointer = ctypes.POINTER

    def declare(name: str, result, *arguments) -> None:
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = list(arguments)

    declare("qelv_status_name", c_char_p, c_int)
    declare("qelv_settings_new", c_void_p)
    declare("qelv_settings_free", None, c_void_p)
    declare("qelv_settings_message", c_char_p, c_void_p)
    for name in ("low_color_threshold", "hi_color_threshold", "minimum_area"):
        declare("qelv_settings_set_" + name, c_int, c_void_p, c_int)
        declare("qelv_settings_" + name, c_int, c_void_p)
    for name in ("abs_curve_fit", "rel_curve_fit", "linear_simplify"):
        declare("qelv_settings_set_" + name, c_int, c_void_p, c_double)
        declare("qelv_settings_" + name, c_double, c_void_p)
    for name in ("region_limit", "memory_budget", "pixel_limit"):
        declare("qelv_settings_set_" + name, c_int, c_void_p, c_longlong)
        declare("qelv_settings_" + name, c_longlong, c_void_p)
    declare("qelv_settings_set_output", c_int, c_void_p, c_int)
    declare("qelv_settings_set_alpha", c_int, c_void_p, c_int)
    declare("qelv_settings_alpha", c_int, c_void_p)
    declare("qelv_settings_set_alpha_threshold", c_int, c_void_p, c_int)
    declare("qelv_settings_alpha_threshold", c_int, c_void_p)
    declare("qelv_settings_output", c_int, c_void_p)

    declare("qelv_converter_new", c_void_p, c_void_p)
    declare("qelv_converter_free", None, c_void_p)
    declare("qelv_converter_set_progress", c_int, c_void_p, PROGRESS_FN, c_void_p)
    declare("qelv_converter_cancel", None, c_void_p)
    declare("qelv_converter_message", c_char_p, c_void_p)
    declare("qelv_convert_file", c_int, c_void_p, c_char_p, pointer(c_void_p))
    declare("qelv_convert_memory", c_int, c_void_p, c_void_p, c_size_t, pointer(c_void_p))
    declare("qelv_convert_pixels", c_int, c_void_p, c_void_p, c_int, c_int, c_size_t, c_int, pointer(c_void_p))

    declare("qelv_result_free", None, c_void_p)
    declare("qelv_result_width", c_int, c_void_p)
    declare("qelv_result_height", c_int, c_void_p)
    declare("qelv_result_grown_regions", c_longlong, c_void_p)
    declare("qelv_result_areas", c_longlong, c_void_p)
    declare("qelv_result_write_file", c_int, c_void_p, c_int, c_char_p)
    declare("qelv_result_write_memory", c_int, c_void_p, c_int, c_char_p, pointer(c_void_p), pointer(c_size_t))
    declare("qelv_buffer_free", None, c_void_p)
    declare("qelv_result_message", c_char_p, c_void_p)


_library: Optional[ctypes.CDLL] = None


def library() -> ctypes.CDLL:
    """The loaded libqelv with its functions declared (loaded on first use)."""
    global _library
    if _library is not None:
        return _library
    tried = []
    for candidate in _candidates():
        try:
            # A plain CDLL: ctypes releases the GIL around every call into it, so
            # conversions on several Python threads run at the same time.
            lib = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate}: {error}")
            continue
        if not hasattr(lib, "qelv_converter_new"):
            tried.append(f"{candidate}: has no reentrant interface (qelv_converter_new)")
            continue
        _declare(lib)
        _library = lib
        return lib
    raise LibraryNotFound(
        "libqelv not found (set QELV_LIBRARY to the path of libqelv.so.1); tried:\n  " + "\n  ".join(tried)
    )


def library_path() -> str:
    """The file the loaded library came from."""
    lib = library()
    if sys.platform.startswith("linux"):
        # The loader's own record of the file (dladdr through ctypes is not portable).
        maps = Path("/proc/self/maps").read_text().splitlines()
        address = ctypes.cast(lib.qelv_converter_new, ctypes.c_void_p).value or 0
        for line in maps:
            fields = line.split()
            low, high = (int(x, 16) for x in fields[0].split("-"))
            if low <= address < high and len(fields) >= 6:
                return fields[5]
    return lib._name
