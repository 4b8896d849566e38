"""Closed triangle meshes written as "vectors" lists, shared by the tests and the benchmark."""
import numpy as np


def icosphere(levels, radius, centre=(0.0, 0.0, 0.0)):
    """An icosahedron subdivided `levels` times, projected on the sphere: an (n, 3, 3) array of
    20 * 4**levels outward triangles."""
    t = (1.0 + 5 ** 0.5) / 2.0
    verts = [(-1, t, 0), (1, t, 0), (-1, -t, 0), (1, -t, 0), (0, -1, t), (0, 1, t),
             (0, -1, -t), (0, 1, -t), (t, 0, -1), (t, 0, 1), (-t, 0, -1), (-t, 0, 1)]
    verts = [np.array(v) / np.linalg.norm(v) for v in verts]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4),
             (11, 10, 2), (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8),
             (3, 8, 9), (4, 9, 5), (2, 4, 11), (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(levels):
        cache = {}

        def mid(a, b):
            key = (min(a, b), max(a, b))
            if key not in cache:
                m = (verts[a] + verts[b]) / 2.0
                verts.append(m / np.linalg.norm(m))
                cache[key] = len(verts) - 1
            return cache[key]

        nxt = []
        for a, b, c in faces:
            ab, bc, ca = mid(a, b), mid(b, c), mid(c, a)
            nxt += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = nxt
    v = np.array(verts) * radius + np.asarray(centre)
    return v[np.array(faces)]


def box_triangles(lo, hi):
    """The box [lo, hi] as 12 outward triangles, (12, 3, 3)."""
    def corner(i):
        return [hi[0] if i & 1 else lo[0], hi[1] if i & 2 else lo[1], hi[2] if i & 4 else lo[2]]
    faces = [(0, 4, 6, 2), (1, 3, 7, 5), (0, 1, 5, 4), (2, 6, 7, 3), (0, 2, 3, 1), (4, 5, 7, 6)]
    tris = []
    for a, b, c, d in faces:
        tris += [[corner(a), corner(b), corner(c)], [corner(a), corner(c), corner(d)]]
    return np.array(tris, dtype=float)


def enclosed_volume(triangles):
    """Divergence theorem: the sum of v0 . (v1 x v2) / 6 over outward triangles."""
    t = np.asarray(triangles, dtype=float)
    return float(np.einsum("ij,ij->i", t[:, 0], np.cross(t[:, 1], t[:, 2])).sum() / 6.0)


def mesh_geometry(triangles):
    return {"type": "TriangleMesh", "vectors": np.asarray(triangles).tolist()}
