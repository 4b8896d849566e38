"""Meshes from CGAL's demo data set (the Debian package libcgal-demo), as benchmark inputs.

The package ships its data as data.tar.gz; the .off files are read straight from the archive, or
from a directory named by QUELTO_MESH_DATA (one that holds the unpacked .off files). Each mesh is
scaled uniformly into [-0.8, 0.8]^3 and its polygons are split into fans of triangles.
"""
import glob
import io
import os
import tarfile

import numpy as np

ARCHIVES = ("/usr/share/doc/libcgal-demo/data.tar.gz",)
MESHES = {"knot": "knot2.off", "anchor": "anchor_dense.off", "dragon": "ChineseDragon-10kv.off"}
HALF_EXTENT = 0.8


def _off_text(file_name):
    directory = os.environ.get("QUELTO_MESH_DATA")
    if directory:
        hits = glob.glob(os.path.join(directory, "**", file_name), recursive=True)
        if hits:
            with open(hits[0]) as f:
                return f.read()
    for archive in ARCHIVES:
        if not os.path.exists(archive):
            continue
        with tarfile.open(archive) as tar:
            for member in tar:
                if member.isfile() and os.path.basename(member.name) == file_name:
                    return tar.extractfile(member).read().decode()
    return None


def available(scene):
    return scene in MESHES and _off_text(MESHES[scene]) is not None


def parse_off(text):
    """(n, 3, 3) triangles of an OFF file, polygons fanned from their first corner."""
    words = []
    for line in io.StringIO(text):
        words.extend(line.split("#", 1)[0].split())
    if not words or words[0] != "OFF":
        raise ValueError("not an OFF file")
    nv, nf = int(words[1]), int(words[2])
    at = 4
    vertices = np.array(words[at:at + 3 * nv], dtype=float).reshape(nv, 3)
    at += 3 * nv
    triangles = []
    for _ in range(nf):
        k = int(words[at])
        corners = [int(w) for w in words[at + 1:at + 1 + k]]
        at += 1 + k
        for i in range(1, k - 1):
            triangles.append((corners[0], corners[i], corners[i + 1]))
    return vertices[np.array(triangles)]


def scaled_mesh(scene):
    """The scene's triangles scaled into [-0.8, 0.8]^3, or None when the data set is missing."""
    text = _off_text(MESHES[scene])
    if text is None:
        return None
    t = parse_off(text)
    lo, hi = t.reshape(-1, 3).min(axis=0), t.reshape(-1, 3).max(axis=0)
    scale = 2 * HALF_EXTENT / (hi - lo).max()
    return (t - (lo + hi) / 2) * scale
