#!/usr/bin/python3
"""Writes the relief fixtures and their independently computed references into tests/data/relief/.

Run once by hand after changing a fixture (needs gdal-bin and python3-numpy, development machines only):

    tools/relief-references/make_references.py

Elevation fixtures: synthetic DEM tiles (cone, ridge, crater, flat ground, and a 3 x 3 block of tiles for the
neighbour border) encoded as Terrain-RGB and Terrarium PNGs. Hillshade references: gdaldem hillshade of the decoded
elevations (so both sides see the same quantised heights) for the default, combined, igor and multidirectional
algorithms. Heatmap reference: a plain Gaussian density of a fixed set of points, evaluated with numpy at every
grid cell centre.
"""

import json
import math
import os
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = os.path.join(ROOT, "tests", "data", "relief")

# The DEM tiles are 64 pixels wide at zoom 16; one pixel measures 2^(25.2562 - 16) / 64 metres on the ground.
SIZE = 64
ZOOM = 16
PIXEL = 2 ** (25.2562 - ZOOM) / SIZE


def write_png(path, pixels):
    """pixels: uint8 array (h, w) grey or (h, w, 3) RGB."""
    pixels = np.ascontiguousarray(pixels, dtype=np.uint8)
    h, w = pixels.shape[:2]
    colour = 2 if pixels.ndim == 3 else 0
    raw = b"".join(b"\x00" + pixels[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def terrain_rgb(elevation):
    v = np.round((elevation + 10000.0) * 10.0).astype(np.int64)
    rgb = np.stack([(v >> 16) & 255, (v >> 8) & 255, v & 255], axis=-1)
    decoded = rgb[..., 0] * 6553.6 + rgb[..., 1] * 25.6 + rgb[..., 2] * 0.1 - 10000.0
    return rgb.astype(np.uint8), decoded


def terrarium(elevation):
    v = np.round((elevation + 32768.0) * 256.0).astype(np.int64)
    rgb = np.stack([(v >> 16) & 255, (v >> 8) & 255, v & 255], axis=-1)
    decoded = rgb[..., 0] * 256.0 + rgb[..., 1] + rgb[..., 2] / 256.0 - 32768.0
    return rgb.astype(np.uint8), decoded


def grid(size=SIZE):
    y, x = np.mgrid[0:size, 0:size].astype(np.float64)
    return x + 0.5 - size / 2, y + 0.5 - size / 2


def cone():
    x, y = grid()
    return 200.0 + np.maximum(0.0, 180.0 - 9.0 * np.hypot(x, y))


def ridge():
    x, y = grid()
    # A ridge running north-east, with a gentle slope along it.
    d = (x - y) / math.sqrt(2)
    return 100.0 + 120.0 * np.exp(-(d / 9.0) ** 2) + 0.8 * (x + y)


def crater():
    x, y = grid()
    r = np.hypot(x, y)
    return 300.0 + 90.0 * np.exp(-((r - 18.0) / 6.0) ** 2) - 60.0 * np.exp(-(r / 10.0) ** 2)


def flat():
    return np.full((SIZE, SIZE), 412.3)


def block():
    """A 3 x 3 block of tiles cut from one smooth surface: the centre tile's border comes from its neighbours."""
    n = 3 * SIZE
    y, x = np.mgrid[0:n, 0:n].astype(np.float64)
    surface = 500.0 + 150.0 * np.sin(x / 23.0) * np.cos(y / 17.0) + 0.9 * x
    return surface


def write_asc(path, elevation):
    h, w = elevation.shape
    with open(path, "w") as f:
        f.write(f"ncols {w}\nnrows {h}\nxllcorner 0\nyllcorner 0\ncellsize {PIXEL:.10f}\n")
        for row in elevation:
            f.write(" ".join(f"{v:.4f}" for v in row) + "\n")


def gdaldem(asc, out_png, options):
    with tempfile.TemporaryDirectory() as tmp:
        tif = os.path.join(tmp, "shade.tif")
        subprocess.run(["gdaldem", "hillshade", asc, tif, "-q", "-compute_edges", "-z", "1", "-s", "1"] + options,
                       check=True)
        subprocess.run(["gdal_translate", "-q", "-of", "PNG", tif, out_png], check=True)
        aux = out_png + ".aux.xml"
        if os.path.exists(aux):
            os.remove(aux)


METHODS = {
    "basic": [],
    "combined": ["-combined"],
    "igor": ["-igor"],
    "multidirectional": ["-multidirectional"],
}


def hillshade_fixtures():
    shapes = {"cone": cone(), "ridge": ridge(), "crater": crater(), "flat": flat()}
    with tempfile.TemporaryDirectory() as tmp:
        for name, elevation in shapes.items():
            rgb, decoded = terrain_rgb(elevation)
            write_png(os.path.join(OUT, f"{name}_terrainrgb.png"), rgb)
            trgb, tdecoded = terrarium(elevation)
            write_png(os.path.join(OUT, f"{name}_terrarium.png"), trgb)
            asc = os.path.join(tmp, f"{name}.asc")
            write_asc(asc, decoded)
            if name == "flat":
                continue
            for method, options in METHODS.items():
                gdaldem(asc, os.path.join(OUT, f"{name}_{method}.png"), options)
        surface = block()
        rgb, decoded = terrain_rgb(surface)
        for dy in range(3):
            for dx in range(3):
                tile = rgb[dy * SIZE:(dy + 1) * SIZE, dx * SIZE:(dx + 1) * SIZE]
                write_png(os.path.join(OUT, f"block_{dx}_{dy}.png"), tile)
        asc = os.path.join(tmp, "block.asc")
        write_asc(asc, decoded)
        with tempfile.TemporaryDirectory() as tmp2:
            full = os.path.join(tmp2, "block.png")
            gdaldem(asc, full, [])
            # Keep only the centre tile of the block's shading.
            subprocess.run(["gdal_translate", "-q", "-of", "PNG", "-srcwin", str(SIZE), str(SIZE), str(SIZE),
                            str(SIZE), full, os.path.join(OUT, "block_basic.png")], check=True)
            aux = os.path.join(OUT, "block_basic.png.aux.xml")
            if os.path.exists(aux):
                os.remove(aux)


# Heatmap: 400 points over a 320 x 240 extent at pixel ratio 1 and radius 20, weight 1, intensity factor 0.4; the
# grid has 4-pixel cells, the density of each cell centre is written as an 8-bit alpha.
HEATMAP = {"width": 320, "height": 240, "left": 0.0, "top": 0.0, "radius": 20.0, "factor": 0.4, "cell": 4.0}


def heatmap_fixture():
    rng = np.random.default_rng(20261217)
    centres = np.array([[90.0, 80.0], [210.0, 150.0], [160.0, 60.0]])
    points = []
    for i in range(400):
        c = centres[i % 3]
        p = c + rng.normal(0.0, 22.0, size=2)
        points.append([round(float(p[0]), 3), round(float(p[1]), 3)])
    points = np.array(points)
    cell = HEATMAP["cell"]
    cols = int(math.ceil(HEATMAP["width"] / cell))
    rows = int(math.ceil(HEATMAP["height"] / cell))
    cx = (np.arange(cols) + 0.5) * cell
    cy = (np.arange(rows) + 0.5) * cell
    X, Y = np.meshgrid(cx, cy)
    density = np.zeros_like(X)
    r = HEATMAP["radius"]
    for px, py in points:
        density += np.exp(-4.5 * ((X - px) ** 2 + (Y - py) ** 2) / (r * r))
    density *= HEATMAP["factor"]
    alpha = np.clip(np.floor(density * 255 + 0.5), 0, 255).astype(np.uint8)
    write_png(os.path.join(OUT, "heatmap_density.png"), alpha)
    with open(os.path.join(OUT, "heatmap_points.json"), "w") as f:
        json.dump({"job": HEATMAP, "points": points.tolist()}, f)


def main():
    os.makedirs(OUT, exist_ok=True)
    hillshade_fixtures()
    heatmap_fixture()
    print("wrote", OUT)


if __name__ == "__main__":
    sys.exit(main())
