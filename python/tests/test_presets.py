"""preset= in Python: the command's --preset table, the same files, explicit values win."""
import os
import subprocess

import pytest

import qelv

ROOT = os.environ.get("QELV_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
LOGO = os.path.join(ROOT, "examples", "logo.png")
QELV = os.environ.get("QELV_COMMAND", os.path.join(ROOT, "build", "tools", "qelv", "qelv"))


@pytest.mark.parametrize("name", ["photo", "logo", "lineart", "pixelart"])
def test_preset_gives_the_commands_file(tmp_path, name):
    assert name in qelv.presets()
    out = tmp_path / "command.svg"
    # Both write sealed files by default.
    subprocess.run([QELV, "-q", "--preset", name, LOGO, "-o", str(out)], check=True)
    assert qelv.convert(LOGO, preset=name).svg() == out.read_bytes()


def test_explicit_values_win(tmp_path):
    explicit = qelv.convert(LOGO, low_color_threshold=60, minimum_area=30, rel_curve_fit=0.5).svg()
    assert qelv.convert(LOGO, preset="photo", low_color_threshold=60).svg() == explicit


def test_unknown_preset():
    with pytest.raises(qelv.Error) as caught:
        qelv.convert(LOGO, preset="poster")
    assert caught.value.code == qelv.E_ARGUMENT and "poster" in caught.value.message
