"""Decodes image files with TextureData, one after another, for the mutated-file tests.

The argument names a file that lists one image path a line. For each path one line goes to
stdout, flushed before the next file is opened, so that the caller knows the file of a crash
or hang; stderr gets "decoding <path>" before each, so that it comes before what valgrind says
about the file:
    image <width> <height> <channels>   decoded; every pixel byte is written to /dev/null,
                                        where valgrind checks that each was written
    refused                             RuntimeError quoting the path
    wrong <text>                        anything else
"""
import os
import sys

import renderer_bindings as rb


def outcome(path, sink):
    try:
        data = rb.TextureData(path)
    except RuntimeError as error:
        return "refused" if f'"{path}": ' in str(error) else f"wrong RuntimeError without the path: {error}"
    except Exception as error:  # noqa: BLE001 (every other outcome is the fault looked for)
        return f"wrong {type(error).__name__}: {error}"
    pixels = data.numpy()
    if pixels.shape != (data.height, data.width, data.channels) or not 1 <= data.channels <= 4:
        return f"wrong shape {pixels.shape} for {data.width}x{data.height}x{data.channels}"
    os.write(sink, pixels.tobytes())
    return f"image {data.width} {data.height} {data.channels}"


def main():
    sink = os.open(os.devnull, os.O_WRONLY)
    with open(sys.argv[1]) as listing:
        for path in listing.read().splitlines():
            print(f"decoding {path}", file=sys.stderr, flush=True)
            print(outcome(path, sink), flush=True)


if __name__ == "__main__":
    main()
