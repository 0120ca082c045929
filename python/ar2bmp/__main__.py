"""python -m ar2bmp ARCHIVE... [-o DIR] [-f bmp|png] [--list [--json]]: see ar2bmp._cli."""

import sys

from ._cli import main

if __name__ == "__main__":
    sys.exit(main())
