"""Times _gencoeffs on generated N^3 grids holding a scene.

Usage: PYTHONPATH=build/python python3 bench/bench_gencoeffs.py [N ...] [--scheme S] [--scene SCENE]
       [--medium M] [--load-only] [--keep-output PATH]

Each size runs in a process of its own so that its peak memory is its own. Prints seconds
(wall and CPU), cells per second and the peak resident memory of the run (which includes the Python lists the
scene is written from).

Scenes: "sphere" (the Sphere primitive of radius 0.7, the default), "mesh20k" and "mesh200k" (the
same sphere as a closed mesh of about 20,000 or 200,000 triangles), "group1000" (a GeometryGroup
of 1,000 spheres of radius 0.02 on a 10 x 10 x 10 lattice, a metasurface-like scene),
"spheres1000" (the group's spheres as 1,000 separate structures), "randomgroup1000" and
"randomspheres1000" (the same for 1,000 spheres of radius 0.04 at random centres in [-0.8, 0.8]^3), "empty" (no structure),
"hexagon" (a hexagonal polygon slab), "ring" (a ring slab of 2000 vertices: outer and inner circle
of 1000 vertices each, joined by a cut, as users draw rings) and "tapered" (a non-convex tapered
slab, an L outline with sloped walls, painted plane by plane with its slice edge locator rebuilt
for every plane), "tapered-slab" (a tapered 64-gon slab along z) and "tilted-slab" (the same slab
with its axis tilted off the grid axes, so it is meshed into triangles), and "knot", "anchor" and
"dragon" (CGAL's knot2.off, anchor_dense.off and ChineseDragon-10kv.off scaled into
[-0.8, 0.8]^3, read from the installed libcgal-demo data set; skipped when it is missing). --scene takes a comma-separated list. A run
at N=2 is nearly all reading the specification and building the shapes: subtract it to see the
per-cell pass.

--medium picks the sphere's medium: "dielectric" (eps 12), "uniform-pole" (eps 12 and one pole
per component) or "custom" (a custom medium over the whole grid with its own eps_inf and one
pole per component in every cell, values near those of "uniform-pole"). --load-only runs the
same inputs without subdomains, which times loading the specification and its custom media.
--keep-output copies the output file of the (single) size to PATH, to compare two builds' results.
"""
import argparse
import json
import math
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import real_meshes  # noqa: E402
from scene_spec import hexagon_slab, simulation_spec  # noqa: E402


POLE_A = complex(-1e14, 3e15)
POLE_C = complex(2e14, 1e13)


def medium_entry(kind):
    if kind == "custom":
        return {"type": "Custom"}
    pole = [[POLE_A.real, POLE_A.imag, POLE_C.real, POLE_C.imag]] if kind == "uniform-pole" else []
    return {"type": "Medium", "permittivity": 12.0, "conductivity": 0, "poles": [pole, pole, pole]}


def write_custom_group(h, n):
    """Per-cell eps_inf and one pole per component over the whole n^3 grid."""
    rng = np.random.default_rng(0)
    cells = n ** 3
    g = h.create_group("custom_medium/custom_0000")
    h["custom_medium/istr_ind"] = np.array([0], np.int32)
    g["eps_inf"] = (12.0 + rng.random(3 * cells)).astype(np.float32)
    g["sigma"] = np.zeros(3 * cells, np.float32)
    g["inds_range"] = np.array([0, n, 0, n, 0, n], np.uint32)
    g["subpixel"] = np.ones(3, bool)
    g["subpixel_identifier"] = np.zeros(1, np.uint32)
    g["dispersive"] = np.ones(3, bool)
    g["modulation_frequency"] = np.zeros(3, np.float32)
    for c in "xyz":
        jitter = 1.0 + 0.01 * rng.random(cells)
        g["pole_ar_" + c] = (POLE_A.real * jitter).astype(np.float32)
        g["pole_ai_" + c] = (POLE_A.imag * jitter).astype(np.float32)
        g["pole_cr_" + c] = (POLE_C.real * jitter).astype(np.float32)
        g["pole_ci_" + c] = (POLE_C.imag * jitter).astype(np.float32)


def circle(radius, count, start, reverse=False):
    ks = range(count - 1, -1, -1) if reverse else range(count)
    return [[radius * math.cos(start + 2 * math.pi * k / (count - 1)),
             radius * math.sin(start + 2 * math.pi * k / (count - 1))] for k in ks]


def polygon_slab(scene):
    if scene == "hexagon":
        return hexagon_slab()
    if scene == "ring":
        vertices = circle(0.8, 1000, 0.37) + circle(0.4, 1000, 0.37, reverse=True)
        return {"type": "PolySlab", "z_cent": 0.0, "z_size": 1.2, "vertices": vertices}
    c, s = math.cos(0.3), math.sin(0.3)
    outline = [(-0.6, -0.6), (0.6, -0.6), (0.6, -0.05), (-0.05, -0.05), (-0.05, 0.6), (-0.6, 0.6)]
    vertices = [[c * x - s * y, s * x + c * y] for x, y in outline]
    return {"type": "PolySlab", "z_cent": 0.0, "z_size": 1.2, "vertices": vertices, "sidewall_angle": 0.2}


def tapered_64gon(radius):
    outline = [[radius * math.cos(2 * math.pi * k / 64), radius * math.sin(2 * math.pi * k / 64)] for k in range(64)]
    return {"type": "PolySlab", "z_cent": 0.0, "z_size": radius, "vertices": outline, "sidewall_angle": 0.2}


def tilted_64gon(radius):
    c, s = math.cos(0.5), math.sin(0.5)
    return {"type": "Transformed", "geometry": tapered_64gon(radius),
            "transform": [[1, 0, 0, 0], [0, c, -s, 0], [0, s, c, 0], [0, 0, 0, 1]]}


def scene_structures(scene):
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from sphere_meshes import uv_sphere
    base = {"name": "s", "str_index": 0, "mat_index": 0}
    if scene == "sphere":
        return [dict(base, type="Sphere", x_cent=0.0, y_cent=0.0, z_cent=0.0, radius=0.7)]
    if scene in ("mesh20k", "mesh200k"):
        triangles = uv_sphere(20000 if scene == "mesh20k" else 200000, 0.7)
        return [dict(base, type="TriangleMesh", vectors=triangles.tolist())]
    if scene in ("group1000", "spheres1000", "randomgroup1000", "randomspheres1000"):
        if scene.startswith("random"):
            centres = np.random.default_rng(1000).uniform(-0.8, 0.8, (1000, 3))
            radius = 0.04
        else:
            c = np.linspace(-0.6, 0.6, 10)
            centres = [(x, y, z) for x in c for y in c for z in c]
            radius = 0.02
        members = [{"type": "Sphere", "x_cent": float(x), "y_cent": float(y), "z_cent": float(z), "radius": radius}
                   for x, y, z in centres]
        if scene in ("spheres1000", "randomspheres1000"):
            return [dict(m, name="s%d" % i, str_index=i, mat_index=0) for i, m in enumerate(members)]
        return [dict(base, type="GeometryGroup", geometries=members)]
    if scene == "empty":
        return []
    if scene in ("hexagon", "ring", "tapered"):
        return [dict(base, **polygon_slab(scene))]
    if scene == "tapered-slab":
        return [dict(base, **tapered_64gon(0.7))]
    if scene == "tilted-slab":
        return [dict(base, **tilted_64gon(0.7))]
    if scene in real_meshes.MESHES:
        return [dict(base, type="TriangleMesh", vectors=real_meshes.scaled_mesh(scene).tolist())]
    raise SystemExit("unknown scene " + scene)


def spec(structures, medium="dielectric"):
    return simulation_spec([medium_entry(medium)], structures)


def run_one(n, scheme, scene, directory, medium, load_only, keep_output=None):
    paths = {k: os.path.join(directory, k) for k in ("spec.json", "input.h5", "freqs.h5", "out.h5")}
    with open(paths["spec.json"], "w") as f:
        json.dump(spec(scene_structures(scene), medium), f)
    with h5py.File(paths["input.h5"], "w") as h:
        for axis in "xyz":
            h.create_dataset("grid/" + axis, data=np.linspace(-1, 1, n + 1, dtype=np.float32))
        if load_only:
            h.create_group("subdomains")
        else:
            h.create_dataset("subdomains/all/span_inds", data=np.array([0, n, 0, n, 0, n], np.int32))
        if medium == "custom":
            write_custom_group(h, n)
    with h5py.File(paths["freqs.h5"], "w") as h:
        h.create_dataset("frequency/freqs", data=np.array([2e14], np.float32))
    from quelto_extras import _isolated_extension
    start = time.perf_counter()
    cpu_start = time.process_time()
    _isolated_extension._gencoeffs(paths["spec.json"], paths["input.h5"], paths["freqs.h5"], paths["out.h5"], scheme)
    seconds = time.perf_counter() - start
    cpu_seconds = time.process_time() - cpu_start
    peak_mib = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    cells = n ** 3
    print("%-17s N=%4d medium=%-12s %s cells=%10d seconds=%8.3f cpu=%8.3f cells/s=%12.0f peak=%8.1f MiB" % (
        scene, n, medium, "load-only" if load_only else "full", cells, seconds, cpu_seconds, cells / seconds,
        peak_mib),
        flush=True)
    if keep_output:
        shutil.copyfile(paths["out.h5"], keep_output)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sizes", nargs="*", type=int, default=[32, 64, 128])
    parser.add_argument("--scheme", type=int, default=0)
    parser.add_argument("--scene", default="sphere")
    parser.add_argument("--medium", choices=["dielectric", "uniform-pole", "custom"], default="dielectric")
    parser.add_argument("--load-only", action="store_true")
    parser.add_argument("--keep-output")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        with tempfile.TemporaryDirectory() as d:
            run_one(args.sizes[0], args.scheme, args.scene, d, args.medium, args.load_only, args.keep_output)
        return
    for n in args.sizes:
        for scene in args.scene.split(","):
            if scene in real_meshes.MESHES and not real_meshes.available(scene):
                print("%-11s skipped: the libcgal-demo data set is not installed" % scene, flush=True)
                continue
            extra = ["--scene", scene, "--medium", args.medium] + (["--load-only"] if args.load_only else [])
            extra += ["--keep-output", args.keep_output] if args.keep_output else []
            subprocess.run([sys.executable, __file__, str(n), "--scheme", str(args.scheme), "--child"] + extra,
                           check=True)


if __name__ == "__main__":
    main()
