"""Meshes and slabs whose size or shape strains the mesh indexes, shared by the tests and the
benchmark: long thin cylinders, fan-capped caps, coincident copies, many-sided tilted slabs."""
import math

import numpy as np

from meshes import box_triangles


def fan_cylinder(radius, length, axis, segments, centre=(0.0, 0.0, 0.0)):
    """A closed outward cylinder of `segments` wall segments along the unit vector `axis`, each
    cap a fan around its centre: an (4 * segments, 3, 3) array."""
    a = np.asarray(axis, dtype=float)
    a /= np.linalg.norm(a)
    helper = np.array([0.0, 0.0, 1.0]) if abs(a[2]) < 0.9 else np.array([1.0, 0.0, 0.0])
    u = np.cross(a, helper)
    u /= np.linalg.norm(u)
    v = np.cross(a, u)
    phi = 2.0 * np.pi * np.arange(segments) / segments
    rim = radius * (np.cos(phi)[:, None] * u + np.sin(phi)[:, None] * v)
    c = np.asarray(centre, dtype=float)
    bottom_centre, top_centre = c - 0.5 * length * a, c + 0.5 * length * a
    b0, t0 = bottom_centre + rim, top_centre + rim
    b1, t1 = np.roll(b0, -1, axis=0), np.roll(t0, -1, axis=0)
    bc = np.broadcast_to(bottom_centre, b0.shape)
    tc = np.broadcast_to(top_centre, t0.shape)
    # (u, v, a) is right-handed, so rim order runs counter-clockwise seen from +a.
    walls = np.concatenate([np.stack([b0, b1, t1], axis=1), np.stack([b0, t1, t0], axis=1)])
    caps = np.concatenate([np.stack([bc, b1, b0], axis=1), np.stack([tc, t0, t1], axis=1)])
    return np.concatenate([walls, caps])


def sliver_cylinder():
    """Radius 0.05, length 1.6 along (1, 1, 0)/sqrt(2), 6,000 segments: 24,000 triangles whose
    shadows along z are long diagonal slivers."""
    return fan_cylinder(0.05, 1.6, (1.0, 1.0, 0.0), 6000)


def repeated_cube(copies, lo=(-0.5, -0.4, -0.3), hi=(0.45, 0.5, 0.35)):
    """One outward box's 12 triangles `copies` times over, all coincident."""
    return np.tile(box_triangles(lo, hi), (copies, 1, 1))


def tilted_tapered_ngon(count, radius=0.7, height=0.7, sidewall_angle=0.2, tilt=0.5):
    """A tapered regular `count`-gon slab along z, its axis turned by `tilt` about x, so that the
    reader meshes it into triangles."""
    outline = [[radius * math.cos(2 * math.pi * k / count), radius * math.sin(2 * math.pi * k / count)]
               for k in range(count)]
    c, s = math.cos(tilt), math.sin(tilt)
    slab = {"type": "PolySlab", "z_cent": 0.0, "z_size": height, "vertices": outline,
            "sidewall_angle": sidewall_angle}
    return {"type": "Transformed", "geometry": slab,
            "transform": [[1, 0, 0, 0], [0, c, -s, 0], [0, s, c, 0], [0, 0, 0, 1]]}
