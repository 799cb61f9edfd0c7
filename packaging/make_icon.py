#!/usr/bin/env python3
"""Builds packaging/vq-mascot.ico, the program's Windows icon, from the mascot's vector drawing
tools/assets/vq-mascot.svg. Run it again whenever the drawing changes; from a configured build
directory, with Pillow installed (Debian: apt-get install python3-pil):

    cmake --build BUILD --target vq_mascot_icon

or by hand, with the project's SVG renderer (the render_png target, built in BUILD/tools):

    QT_QPA_PLATFORM=offscreen python3 packaging/make_icon.py --render-png BUILD/tools/render_png

Every image of the icon is drawn from the vector drawing at its own size by render_png (Qt's SVG
renderer), at the sizes Windows asks for: 16 to 48 pixels for small icons at 100 % to 200 %
scaling, 64 to 256 for the shell's larger views. Pillow writes the icon file, each image as a
32-bit PNG with alpha (read by Windows Vista and later). The same drawing gives the same bytes.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
DEFAULT_SVG = ROOT / "tools" / "assets" / "vq-mascot.svg"
DEFAULT_OUTPUT = ROOT / "packaging" / "vq-mascot.ico"

ICON_SIZES = (16, 20, 24, 32, 40, 48, 64, 96, 128, 256)


class IconError(Exception):
    pass


def render(render_png, svg, size, folder):
    """The drawing rendered at size x size pixels, as a Pillow RGBA image."""
    from PIL import Image

    path = pathlib.Path(folder) / f"{size}.png"
    environment = dict(os.environ)
    environment.setdefault("QT_QPA_PLATFORM", "offscreen")
    result = subprocess.run([str(render_png), str(svg), str(path), str(size)], env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, check=False)
    if result.returncode != 0:
        raise IconError(f"render_png failed at {size} px: {result.stdout.strip()}")
    with Image.open(path) as image:
        image.load()
        if image.size != (size, size):
            raise IconError(f"render_png gave {image.size[0]}x{image.size[1]} for {size} px")
        return image.convert("RGBA")


def build_icon(render_png, svg, output):
    try:
        from PIL import Image
    except ImportError as error:
        raise IconError("Pillow is missing (Debian: apt-get install python3-pil)") from error

    with tempfile.TemporaryDirectory() as folder:
        images = [render(render_png, svg, size, folder) for size in ICON_SIZES]
    largest = images[-1]
    largest.save(output, format="ICO", sizes=[image.size for image in images], append_images=images[:-1])

    with Image.open(output) as written:
        sizes = sorted(written.info["sizes"])
    if sizes != [(size, size) for size in ICON_SIZES]:
        raise IconError(f"{output} holds the sizes {sizes}, not {list(ICON_SIZES)}")
    return ICON_SIZES


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--render-png", required=True, help="the render_png program of a build of this project")
    parser.add_argument("--svg", default=str(DEFAULT_SVG), help="the mascot's vector drawing")
    parser.add_argument("--output", default=str(DEFAULT_OUTPUT), help="the icon file to write")
    args = parser.parse_args(argv)
    try:
        sizes = build_icon(args.render_png, args.svg, args.output)
    except (OSError, IconError) as error:
        print(f"make_icon: {error}", file=sys.stderr)
        return 1
    print(f"wrote {args.output}: {', '.join(str(s) for s in sizes)} px")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
