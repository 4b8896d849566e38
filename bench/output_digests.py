"""Digests of _gencoeffs outputs over a set of small scenes, to hold a faster build to the same bytes.

Usage: PYTHONPATH=build/python /usr/bin/python3 bench/output_digests.py save FILE
       PYTHONPATH=build/python /usr/bin/python3 bench/output_digests.py check FILE

"save" runs every scene and writes the SHA-256 of each output dataset to FILE; "check" runs them
again and lists every dataset whose bytes differ (exit status 1 when any does). The scenes are
the floor benchmark's at N = 48 (under every subpixel scheme), the shape scenes of
bench_gencoeffs (polygon slabs, meshes, groups) at N = 24, and a few that reach the other paths of
the per-cell pass, also under every scheme: dispersive and conductive media at two frequencies,
overlapping structures under contour-path averaging, perfect conductors (conformal and
staircased), a fully anisotropic and a lossy-metal medium, several subdomains.
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import h5py
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_floor  # noqa: E402
import bench_gencoeffs  # noqa: E402

N_BENCH = 48
N_SMALL = 24


# Shapes whose queries have their own fast paths: polygon slabs, meshes and groups.
SHAPE_SCENES = ("hexagon", "ring", "tapered", "tilted-slab", "mesh20k", "group1000")
N_SHAPES = 24


def medium(permittivity, conductivity=0, poles=None):
    return {"type": "Medium", "permittivity": permittivity, "conductivity": conductivity,
            "poles": [poles or [], poles or [], poles or []]}


def structure(index, geometry, mat_index):
    return dict(geometry, name="s%d" % index, str_index=index, mat_index=mat_index)


SPHERE = {"type": "Sphere", "x_cent": 0.1, "y_cent": -0.05, "z_cent": 0.0, "radius": 0.55}
BOX = {"type": "Box", "x_cent": -0.2, "y_cent": 0.1, "z_cent": 0.15, "x_span": 0.9, "y_span": 0.7, "z_span": 1.1}
CYLINDER = {"type": "Cylinder", "axis": "x", "reference_plane": "bottom", "x_cent": -0.6, "y_cent": 0.2,
            "z_cent": -0.1, "radius": 0.35, "height": 1.2}
TURNED_BOX = {"type": "Transformed", "transform": bench_floor.rotation(0.3, 0.5),
              "geometry": dict(BOX, x_cent=0.0, y_cent=0.0, z_cent=0.0)}


def methods(**changes):
    m = bench_floor.spec([])["subpixel_method"]
    for key, value in changes.items():
        m[key] = value
    return m


def extra_scenes():
    """name -> (spec, frequencies, subdomains) of the scenes beyond the benchmark's."""
    lossy = {"type": "LossyMetal", "permittivity": 1, "conductivity": 1e3,
             "poles": [[[1e14, 0, 3e15, 0], [0.4, 0, 0, 0]], [], []]}
    full = {"type": "FullyAnisotropic", "permittivity": [4, 0.5, 0, 0.5, 3, 0.2, 0, 0.2, 2],
            "conductivity": [0.01, 0, 0, 0, 0.02, 0, 0, 0, 0.03]}
    pole = [1e14, 2e13, 5e16, 1e15]
    two = [1.5e14, 2.5e14]
    halves = {"lo": [0, N_SMALL, 0, N_SMALL, 0, N_SMALL // 2], "hi": [0, N_SMALL, 0, N_SMALL, N_SMALL // 2, N_SMALL]}
    scenes = {
        "dispersive": ([medium(2.0, 0.05, [pole]), medium(6.0)],
                       [structure(0, SPHERE, 0), structure(1, BOX, 1)], methods(), two, None),
        "contour": ([medium(3.0), medium(9.0, 0.1)],
                    [structure(0, BOX, 0), structure(1, CYLINDER, 1), structure(2, TURNED_BOX, 0)],
                    methods(dielectric={"type": "ContourPathAveraging"}), two, halves),
        "pec_conformal": ([{"type": "PEC"}, medium(4.0)],
                          [structure(0, SPHERE, 1), structure(1, BOX, 0)], methods(), [2e14], None),
        "pec_heuristic": ([{"type": "PEC"}, medium(4.0), {"type": "PMC"}],
                          [structure(0, CYLINDER, 2), structure(1, BOX, 0), structure(2, SPHERE, 1)],
                          methods(pec={"type": "HeuristicPECStaircasing"}, pmc={"type": "HeuristicPECStaircasing"}),
                          [2e14], halves),
        "metal_volumetric": ([medium(1.0, 0, [[1e14, 0, 5e16, 0]]), medium(5.0)],
                             [structure(0, TURNED_BOX, 0), structure(1, SPHERE, 1)],
                             methods(metal={"type": "VolumetricAveraging", "staircase_normal_component": True}),
                             two, None),
        "anisotropic": ([full, medium(2.5)], [structure(0, BOX, 0), structure(1, SPHERE, 1)], methods(), two, None),
        "lossy_metal": ([lossy, medium(3.0)], [structure(0, BOX, 0), structure(1, CYLINDER, 1)], methods(),
                        [2e14], None),
        "staircased": ([medium(3.0), medium(7.0)], [structure(0, SPHERE, 0), structure(1, TURNED_BOX, 1)],
                       methods(dielectric={"type": "Staircasing"}), [2e14], None),
    }
    out = {}
    for name, (media, structures, subpixel, freqs, subdomains) in scenes.items():
        spec = bench_floor.spec([])
        spec.update(medium_list=media, struct_list=structures, subpixel_method=subpixel)
        out[name] = (spec, freqs, subdomains)
    return out


def write_grid(path, n, subdomains):
    with h5py.File(path, "w") as h:
        for axis in "xyz":
            # A slightly uneven grid, so cell sizes differ along each axis.
            t = np.linspace(-1, 1, n + 1)
            h.create_dataset("grid/" + axis, data=(t + 0.03 * np.sin(3 * t)).astype(np.float32))
        for name, span in (subdomains or {"all": [0, n, 0, n, 0, n]}).items():
            h.create_dataset("subdomains/%s/span_inds" % name, data=np.array(span, np.int32))


def run(directory, name, spec, freqs, n, subdomains, scheme=0):
    spec_path = os.path.join(directory, name + ".json")
    with open(spec_path, "w") as f:
        json.dump(spec, f)
    grid_path = os.path.join(directory, name + "_grid.h5")
    write_grid(grid_path, n, subdomains)
    freq_path = os.path.join(directory, name + "_freqs.h5")
    with h5py.File(freq_path, "w") as h:
        h.create_dataset("frequency/freqs", data=np.array(freqs, np.float32))
    out = os.path.join(directory, name + "_out.h5")
    code = ("import sys\nfrom quelto_extras import _isolated_extension as m\n"
            "m._gencoeffs(*sys.argv[1:5], int(sys.argv[5]))\n")
    result = subprocess.run([sys.executable, "-c", code, spec_path, grid_path, freq_path, out, str(scheme)],
                            capture_output=True, text=True)
    if result.returncode != 0:
        return {name: "exit %d: %s" % (result.returncode, result.stderr.strip()[-200:])}
    digests = {}
    with h5py.File(out, "r") as h:
        for group in sorted(h):
            for dataset in ("eps", "mu"):
                data = h[group][dataset][()]
                digests["%s/%s/%s" % (name, group, dataset)] = hashlib.sha256(data.tobytes()).hexdigest()
    return digests


def all_digests():
    digests = {}
    with tempfile.TemporaryDirectory() as d:
        for name, structures in bench_floor.SCENES.items():
            spec = bench_floor.spec(structures)
            digests.update(run(d, "bench_" + name, spec, [bench_floor.FREQUENCY_HZ], N_BENCH, None))
            for scheme in (1, 2):
                digests.update(run(d, "bench_%s_scheme%d" % (name, scheme), spec, [bench_floor.FREQUENCY_HZ],
                                   N_BENCH, None, scheme=scheme))
        for name in SHAPE_SCENES:
            spec = bench_gencoeffs.spec(bench_gencoeffs.scene_structures(name))
            digests.update(run(d, "shape_" + name, spec, [bench_floor.FREQUENCY_HZ], N_SHAPES, None))
        for name, (spec, freqs, subdomains) in extra_scenes().items():
            digests.update(run(d, name, spec, freqs, N_SMALL, subdomains))
            for scheme in (1, 2):
                digests.update(run(d, "%s_scheme%d" % (name, scheme), spec, freqs, N_SMALL, subdomains,
                                   scheme=scheme))
    return digests


def main():
    mode, path = sys.argv[1], sys.argv[2]
    digests = all_digests()
    if mode == "save":
        with open(path, "w") as f:
            json.dump(digests, f, indent=1, sort_keys=True)
        print("%d digests saved" % len(digests))
        return 0
    with open(path) as f:
        saved = json.load(f)
    differ = sorted(k for k in set(saved) | set(digests) if saved.get(k) != digests.get(k))
    for key in differ:
        print("differs: %s" % key)
    print("%d digests, %d differ" % (len(saved), len(differ)))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
