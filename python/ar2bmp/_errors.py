"""The module's exceptions."""

__all__ = ["ArchiveError", "PutError", "RefusedPictureError"]


class ArchiveError(Exception):
    """The archive cannot be read as the program reads it (it is larger than
    ARCHIVE_CAPACITY bytes)."""


class RefusedPictureError(ArchiveError):
    """The picture is too large for the program's buffers: it has no pixels, and the program
    does not write it (Picture.reason says why)."""


class PutError(ArchiveError):
    """A new picture cannot go into the archive (Archive.save() names each and why): nothing
    was written."""
