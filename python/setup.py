"""Builds the qelv package; besides the sources it records where this checkout is, so an
installed copy can fall back on the library built here (build/...)."""
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py


class BuildWithCheckout(build_py):
    def run(self) -> None:
        super().run()
        checkout = Path(__file__).resolve().parent.parent
        target = Path(self.build_lib) / "qelv" / "_checkout.py"
        target.write_text(
            '"""Where the package was built from (written by setup.py)."""\n'
            f"CHECKOUT = {str(checkout)!r}\n"
        )


setup(cmdclass={"build_py": BuildWithCheckout})
