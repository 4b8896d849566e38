"""The specification the benchmarks share: a [-1, 1]^3 box, no periodicity, the usual averaging
methods; only the media and structures differ between scenes."""
import math


def simulation_spec(medium_list, struct_list):
    return {
        "version": "2.9.0", "run_time": 1e-12, "shutoff": 1e-5, "courant": 0.99, "courant_scaling": 1.0,
        "symmetry": [0, 0, 0],
        "subpixel_method": {
            "dielectric": {"type": "PolarizedAveraging"},
            "metal": {"type": "Staircasing"},
            "pec": {"type": "PECConformal", "edge_singularity_correction": False},
            "lossy_metal": {"type": "SurfaceImpedance", "edge_singularity_correction": False},
            "pmc": {"type": "Staircasing"},
        },
        "time_step": 1e-17, "total_time_steps": 100, "fixed_angle_axis": 0,
        "fixed_angle_dir": [0, 0, 1], "fixed_angle_center": [0, 0, 0],
        "periodic_boundary": [False, False, False],
        "simulation_bounds": [[-1, -1, -1], [1, 1, 1]],
        "medium_list": medium_list,
        "struct_list": struct_list,
    }


def hexagon_slab():
    """The hexagonal polygon slab both benchmarks time."""
    vertices = [[0.7 * math.cos(math.pi / 3 * k + 0.1), 0.7 * math.sin(math.pi / 3 * k + 0.1)] for k in range(6)]
    return {"type": "PolySlab", "z_cent": 0.0, "z_size": 1.2, "vertices": vertices}
