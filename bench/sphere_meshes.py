"""Latitude-longitude sphere meshes of a chosen size for the benchmarks."""
import numpy as np


def uv_sphere(triangles, radius, centre=(0.0, 0.0, 0.0)):
    """A closed outward sphere mesh of about `triangles` triangles (2 lon (lat - 1) exactly,
    with lon = 2 lat): an (n, 3, 3) array."""
    lat = max(3, int(round((triangles / 4.0) ** 0.5)))
    lon = 2 * lat
    theta = np.pi * np.arange(1, lat) / lat
    phi = 2 * np.pi * np.arange(lon) / lon
    rings = np.stack([np.sin(theta)[:, None] * np.cos(phi), np.sin(theta)[:, None] * np.sin(phi),
                      np.cos(theta)[:, None] * np.ones_like(phi)], axis=-1)
    north, south = np.array([0.0, 0.0, 1.0]), np.array([0.0, 0.0, -1.0])
    tris = []
    nxt = np.roll(np.arange(lon), -1)
    first, last = rings[0], rings[-1]
    tris.append(np.stack([np.broadcast_to(north, first.shape), first, first[nxt]], axis=1))
    tris.append(np.stack([np.broadcast_to(south, last.shape), last[nxt], last], axis=1))
    for i in range(lat - 2):
        a, b = rings[i], rings[i + 1]
        tris.append(np.stack([a, b, b[nxt]], axis=1))
        tris.append(np.stack([a, b[nxt], a[nxt]], axis=1))
    t = np.concatenate(tris)
    # Outward corner order everywhere.
    normal = np.cross(t[:, 1] - t[:, 0], t[:, 2] - t[:, 0])
    flip = np.einsum("ij,ij->i", normal, t.sum(axis=1)) < 0
    t[flip] = t[flip][:, [0, 2, 1]]
    return t * radius + np.asarray(centre)
