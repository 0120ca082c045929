"""The package as it is shipped: `pip wheel` and an sdist both build offline (the sdist from
the copy of the library it carries) and install into fresh environments, with the metadata
a package index shows."""

import email
import os
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

import ar2bmp

CHECK = ("import ar2bmp, ar2bmp.pillow; a = ar2bmp.open_bytes(bytes(143360), 'X.ARC'); "
         "print(ar2bmp.__version__, a[0].name, len(a[0].png_bytes()) > 0)")


@pytest.fixture(scope="module")
def source():
    value = os.environ.get("AR2BMP_SOURCE")
    if not value:
        pytest.exit("AR2BMP_SOURCE is not set: run the suite through scripts/test-python", 2)
    return Path(value)


def fresh_venv(where):
    # Debian's interpreter and packages, as the install line of python/README.md has them.
    base = getattr(sys, "_base_executable", sys.executable)
    subprocess.run([base, "-m", "venv", "--system-site-packages", str(where)], check=True)
    return where / "bin" / "python"


def pip(python, *arguments, cwd=None):
    done = subprocess.run([str(python), "-m", "pip", *arguments, "--no-build-isolation",
                           "--no-index"], capture_output=True, text=True, cwd=cwd)
    assert done.returncode == 0, done.stdout + done.stderr
    return done


def installed_works(python, cwd):
    done = subprocess.run([str(python), "-c", CHECK], capture_output=True, text=True, cwd=cwd)
    assert done.stdout == f"{ar2bmp.__version__} X00.BMP True\n", done.stderr


def test_a_wheel_builds_and_installs_offline(source, tmp_path):
    python = fresh_venv(tmp_path / "venv")
    pip(python, "wheel", "--no-deps", "-w", str(tmp_path / "wheels"), str(source))
    (wheel,) = (tmp_path / "wheels").glob("ar2bmp-*.whl")
    with zipfile.ZipFile(wheel) as z:
        names = z.namelist()
        (metadata,) = [n for n in names if n.endswith(".dist-info/METADATA")]
        fields = email.message_from_bytes(z.read(metadata))
    assert {"ar2bmp/py.typed", "ar2bmp/_core.pyi", "ar2bmp/__main__.py"} <= set(names)
    assert any(n.startswith("ar2bmp/_core") and n.endswith(".so") for n in names)
    assert fields["Version"] == ar2bmp.__version__
    assert fields["Summary"] and fields["License"] == "MIT"
    assert "python -m ar2bmp" in fields.get_payload()  # the description, from README.md
    requires = [r.replace(" ", "").replace("(", "").replace(")", "")
                for r in fields.get_all("Requires-Dist")]
    assert "Pillow>=9.4" in requires
    pip(python, "install", str(wheel))
    installed_works(python, tmp_path)


def test_an_sdist_carries_the_library_and_installs_offline(source, tmp_path):
    work = tmp_path / "tree"
    # A copy of the project, so that the build leaves nothing in the checkout.
    shutil.copytree(source.parent, work, ignore=shutil.ignore_patterns(
        "build", ".git", "*.egg-info", "__pycache__"))
    subprocess.run([sys.executable, "setup.py", "-q", "sdist", "-d", str(tmp_path / "dist")],
                   cwd=work / "python", check=True, capture_output=True)
    (sdist,) = (tmp_path / "dist").glob("ar2bmp-*.tar.gz")
    with tarfile.open(sdist) as t:
        names = {n.split("/", 1)[1] for n in t.getnames() if "/" in n}
    assert {"CMakeLists.txt", "src/core.cpp", "library/CMakeLists.txt",
            "library/include/ar2bmp/ar2bmp.h", "library/archive/walk.cpp"} <= names
    python = fresh_venv(tmp_path / "venv")
    pip(python, "install", str(sdist), cwd=tmp_path)
    installed_works(python, tmp_path)
