"""replace(..., map_colours=True): a colour the stored palette lacks takes the nearest entry;
without it the picture is refused with the pixels named and the remedy."""

import numpy
import pytest

import ar2bmp


@pytest.fixture
def sample(fixtures, tmp_path):
    path = tmp_path / "SAMPLE.ARC"
    path.write_bytes((fixtures / "SAMPLE.ARC").read_bytes())
    return path


def test_a_colour_not_in_the_palette_is_refused_or_mapped(sample):
    archive = ar2bmp.open(sample)
    picture = archive[0]  # 256 colours
    palette = {tuple(c) for c in picture.palette}
    rgb = picture.to_pil().convert("RGB")
    missing = next((v, v, v) for v in range(0, 256, 8) if (v, v, v) not in palette)
    rgb.putpixel((2, 1), missing)
    archive.replace(0, rgb)
    with pytest.raises(ar2bmp.PutError, match=r"picture 0 has 1 pixel in 1 colour that its "
                       r"palette lacks: #[0-9A-F]{6} at \(2, 1\); replace\(\.\.\., "
                       r"map_colours=True\)"):
        archive.save(sample.parent / "out.ARC")
    archive.replace(0, rgb, map_colours=True)
    archive.save(sample.parent / "out.ARC")
    again = ar2bmp.open(sample.parent / "out.ARC")[0]
    assert again.palette == picture.palette
    took = again.to_pil().convert("RGB").getpixel((2, 1))
    assert took in palette and took != missing
    # Every other pixel as it was.
    before = numpy.asarray(picture.to_pil().convert("RGB")).copy()
    after = numpy.asarray(again.to_pil().convert("RGB")).copy()
    before[1, 2] = after[1, 2]
    assert numpy.array_equal(before, after)
