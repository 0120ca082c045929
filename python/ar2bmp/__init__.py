"""The pictures of .AR2 and .ARC archives, decoded by the same C++ library as the ar2bmp
program.

    import ar2bmp
    archive = ar2bmp.open("TITLE.ARC")
    for picture in archive:
        if picture.refused:
            continue  # too large for the program's buffers: no pixels, not written
        with open(picture.name, "wb") as f:
            f.write(picture.bmp_bytes())  # the program's bitmap, byte for byte
        if picture.width and picture.height:  # PNG cannot hold an empty picture
            picture.to_pil().save(picture.name[:-4] + ".png")

ar2bmp.open() takes a path (str, bytes, os.PathLike), an open binary file or a bytes-like
buffer; ar2bmp.open_bytes() takes data held as bytes. Conversions release the GIL, so
archives can be converted on many threads at once; Picture and Archive can be pickled (for
process pools). Archive.replace(number, image) and Archive.save(path) put edited pictures
back, every other record as it was. `import ar2bmp.pillow` lets PIL.Image.open read archives as multi-frame
images; `python -m ar2bmp` is the program itself, its own code built into the module.
"""

from . import _core
from ._archive import Archive, Picture, open, open_bytes
from ._errors import ArchiveError, PutError, RefusedPictureError
from ._source import ARCHIVE_CAPACITY

__all__ = ["open", "open_bytes", "Archive", "Picture", "ArchiveError", "PutError",
           "RefusedPictureError", "register_pillow", "ARCHIVE_CAPACITY", "__version__"]

__version__: str = _core.__version__
"""The version of the library and of the program, such as '1.2.0'."""


def register_pillow() -> None:
    """Lets PIL.Image.open read .AR2 and .ARC archives as multi-frame images (as importing
    ar2bmp.pillow does). Raises ImportError when Pillow is not installed."""
    from . import pillow

    pillow.register()
