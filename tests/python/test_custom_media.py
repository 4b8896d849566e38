"""Custom media from the HDF5 input: per-cell values, windows, poles and malformed groups."""
import math

import h5py
import numpy as np
import pytest

from conftest import INTERNAL_ERROR, base_spec

EPSILON_0 = 8.854187812800384e-18
FREQ = 2e14
READ_ERROR = "Error reading simulation specification: "
DRIVER_LINE = "Error loading simulation specification JSON file.\n"

EVERYWHERE = {"type": "Box", "x_cent": 0, "y_cent": 0, "z_cent": 0, "x_span": 10, "y_span": 10, "z_span": 10}
CUSTOM = {"type": "Custom"}


def structure(geometry, str_index, mat_index):
    return dict(geometry, name="s%d" % str_index, str_index=str_index, mat_index=mat_index)


def uniform(permittivity, poles=()):
    poles = [list(p) for p in poles]
    return {"type": "Medium", "permittivity": permittivity, "conductivity": 0, "poles": [poles, poles, poles]}


def grid(nx, ny, nz):
    """Half-micrometre cells inside the [-1, 1] box, so a whole-box structure covers every cell."""
    return [np.linspace(-1, 1, n + 1) for n in (nx, ny, nz)]


def custom_group(window, eps_inf, sigma=None, subpixel=(True, True, True), identifier=0, poles=None,
                 clamp=None):
    """Datasets of one custom group. eps_inf and sigma are [nx][ny][nz][3]; poles maps a component
    to a list of (a, c) pairs of complex [nx][ny][nz] arrays."""
    eps_inf = np.asarray(eps_inf, np.float32)
    sigma = np.zeros_like(eps_inf) if sigma is None else np.asarray(sigma, np.float32)
    poles = poles or {}
    g = {
        "eps_inf": eps_inf.reshape(-1),
        "sigma": sigma.reshape(-1),
        "inds_range": np.asarray(window, np.uint32),
        "subpixel": np.asarray(subpixel, bool),
        "subpixel_identifier": np.asarray([identifier], np.uint32),
        "dispersive": np.asarray([c in poles for c in "xyz"], bool),
        "modulation_frequency": np.zeros(3, np.float32),
    }
    for c, terms in poles.items():
        a = np.concatenate([np.asarray(t[0]).reshape(-1) for t in terms])
        cc = np.concatenate([np.asarray(t[1]).reshape(-1) for t in terms])
        g["pole_ar_" + c], g["pole_ai_" + c] = a.real.astype(np.float32), a.imag.astype(np.float32)
        g["pole_cr_" + c], g["pole_ci_" + c] = cc.real.astype(np.float32), cc.imag.astype(np.float32)
    if clamp is not None:
        g["clamp_sides"] = np.asarray(clamp, bool)
    return g


def write_custom(job, groups, istr_ind=None):
    """Adds the custom_medium group; groups maps a group name to its datasets."""
    with h5py.File(job.hdf5_file, "a") as h:
        top = h.create_group("custom_medium")
        if istr_ind is not None:
            top["istr_ind"] = np.asarray(istr_ind, np.int32)
        for name, datasets in groups.items():
            g = top.create_group(name)
            for key, value in datasets.items():
                if value is GROUP:
                    g.create_group(key)
                else:
                    g[key] = value


GROUP = object()  # a group in place of a dataset


def cell_values(shape, seed):
    """Distinct per-cell, per-component permittivities in [2, 6)."""
    return 2.0 + 4.0 * np.random.default_rng(seed).random(tuple(shape) + (3,))


def diagonal(eps):
    return eps[..., [0, 4, 8]]


def off_diagonal(eps):
    return eps[..., [1, 2, 3, 5, 6, 7]]


def conductivity_term(sigma):
    # The module's own rounding: w in float32, the quotient in double.
    w = np.float32(FREQ * 2 * math.pi)
    return (np.asarray(sigma, np.float64) / (np.float64(w) * EPSILON_0)).astype(np.float32)


def one_custom_job(job, window, group, shape, geometry=EVERYWHERE, medium_list=None):
    spec = base_spec(medium_list=medium_list or [CUSTOM], struct_list=[structure(geometry, 3, 0)])
    nx, ny, nz = shape
    job.write(spec, grid=grid(nx, ny, nz), subdomains={"all": [0, nx, 0, ny, 0, nz]}, freqs=[FREQ])
    write_custom(job, {"custom_0003": group}, istr_ind=[3])
    return job


def test_every_cell_takes_its_own_values(job):
    shape = (4, 3, 5)
    eps_inf = cell_values(shape, 1)
    sigma = np.random.default_rng(2).random(shape + (3,)) * 1e-3
    one_custom_job(job, [0, 4, 0, 3, 0, 5], custom_group([0, 4, 0, 3, 0, 5], eps_inf, sigma), shape).run()
    eps = job.read()["all"]["eps"][0]
    assert np.array_equal(diagonal(eps).real, eps_inf.astype(np.float32))
    assert np.allclose(diagonal(eps).imag, conductivity_term(sigma), rtol=1e-6, atol=0)
    assert np.all(off_diagonal(eps) == 0)


@pytest.mark.parametrize("window", [[1, 3, 1, 2, 2, 5], [0, 1, 2, 3, 4, 5]])
def test_clamped_window_gives_its_edge_values_beyond_it(job, window):
    shape = (5, 4, 6)
    size = [window[1] - window[0], window[3] - window[2], window[5] - window[4]]
    eps_inf = cell_values(size, 3)
    one_custom_job(job, window, custom_group(window, eps_inf, clamp=[True] * 6), shape).run()
    eps = diagonal(job.read()["all"]["eps"][0]).real
    # Brute force: every grid cell clamped onto the window.
    for i, j, k in np.ndindex(*shape):
        w = [min(max(v, window[2 * a]), window[2 * a + 1] - 1) - window[2 * a] for a, v in enumerate((i, j, k))]
        assert np.array_equal(eps[i, j, k], eps_inf[w[0], w[1], w[2]].astype(np.float32))


def test_single_cell_window_holds_for_the_whole_grid_unclamped(job):
    eps_inf = np.array([[[[2.5, 3.5, 4.5]]]])
    one_custom_job(job, None, custom_group([7, 8, 0, 1, 9, 10], eps_inf), (3, 3, 3)).run()
    eps = diagonal(job.read()["all"]["eps"][0]).real
    assert np.all(eps == np.array([2.5, 3.5, 4.5], np.float32))


PREVIOUS = b"previous results"


def keep_output(job):
    with open(job.file_out, "wb") as f:
        f.write(PREVIOUS)


def output_kept(job):
    with open(job.file_out, "rb") as f:
        return f.read() == PREVIOUS


@pytest.mark.parametrize("window,clamp", [
    ([0, 2, 0, 2, 0, 2], None),
    ([0, 2, 0, 2, 0, 2], [True, False, True, False, True, False]),
    ([0, 2, 0, 2, 0, 2], [True] * 5),
    ([2, 4, 2, 4, 2, 4], [False, True, False, True, False, True]),
])
def test_cell_outside_a_window_side_not_clamped_is_fatal(job, window, clamp):
    # The structure covers the 4 x 4 x 4 grid, the window only 2 x 2 x 2 cells of it; five flags
    # are no clamping at all.
    shape = (4, 4, 4)
    one_custom_job(job, window, custom_group(window, cell_values([2, 2, 2], 4), clamp=clamp), shape)
    result = job.run_subprocess()
    assert result.returncode == 1
    assert result.stderr == INTERNAL_ERROR


def pole_terms(shape, seed, count):
    """count poles of per-cell complex a and c, in the range of a dielectric's resonances."""
    rng = np.random.default_rng(seed)
    terms = []
    for _ in range(count):
        a = (-1e14 - 1e14 * rng.random(shape)) + 1j * (2e15 + 1e15 * rng.random(shape))
        c = (1e14 * rng.random(shape)) + 1j * (1e14 * rng.random(shape))
        terms.append((a.astype(np.complex64), c.astype(np.complex64)))
    return terms


def pole_value(terms, w):
    s = 0
    for a, c in terms:
        a, c = a.astype(np.complex128), c.astype(np.complex128)
        s = s - c / (a + 1j * w) - np.conj(c) / (np.conj(a) + 1j * w)
    return s


def test_dispersive_components_give_their_own_poles_per_cell(job):
    # More cells than the reader takes in one block; the z poles stored as a [pole][cell] array.
    shape = (30, 24, 25)
    window = [0, 30, 0, 24, 0, 25]
    eps_inf = cell_values(shape, 5)
    poles = {"x": pole_terms(shape, 6, 1), "z": pole_terms(shape, 7, 2)}
    group = custom_group(window, eps_inf, poles=poles)
    for part in ("ar", "ai", "cr", "ci"):
        group["pole_%s_z" % part] = group["pole_%s_z" % part].reshape(2, -1)
    one_custom_job(job, window, group, shape).run()
    eps = diagonal(job.read()["all"]["eps"][0])
    w = 2 * math.pi * FREQ
    expected_x = eps_inf[..., 0] + pole_value(poles["x"], w)
    expected_z = eps_inf[..., 2] + pole_value(poles["z"], w)
    assert np.max(np.abs(pole_value(poles["z"], w))) > 0.01  # the poles matter at this frequency
    assert np.allclose(eps[..., 0], expected_x, rtol=2e-6, atol=0)
    assert np.array_equal(eps[..., 1], eps_inf[..., 1].astype(np.float32).astype(np.complex128))
    assert np.allclose(eps[..., 2], expected_z, rtol=2e-6, atol=0)


def test_uniform_custom_medium_averages_like_the_same_uniform_medium(tmp_path):
    """A sphere cuts cells, so the interface cells query the custom medium beside the sphere."""
    from conftest import Job
    shape = (8, 8, 8)
    sphere = {"type": "Sphere", "x_cent": 0.07, "y_cent": -0.05, "z_cent": 0.02, "radius": 0.6}
    a, c = complex(-2e14, 3e15), complex(4e14, 1e13)
    results = []
    for kind in ("custom", "uniform"):
        job = Job(tmp_path / kind)
        job.dir.mkdir()
        if kind == "uniform":
            spec = base_spec(medium_list=[uniform(3.0, [[a.real, a.imag, c.real, c.imag]])],
                             struct_list=[structure(sphere, 3, 0)])
            job.write(spec, grid=grid(*shape), subdomains={"all": [0, 8, 0, 8, 0, 8]}, freqs=[FREQ])
        else:
            full = np.ones(shape)
            terms = [(a * full, c * full)]
            group = custom_group([0, 8, 0, 8, 0, 8], 3.0 * np.ones(shape + (3,)), poles={k: terms for k in "xyz"})
            one_custom_job(job, None, group, shape, geometry=sphere)
        job.run()
        results.append(job.read()["all"]["eps"])
    assert np.array_equal(results[0], results[1])
    assert np.any((results[1][0, ..., 0].real > 1.01) & (results[1][0, ..., 0].real < 2.99))  # cut cells


@pytest.mark.parametrize("subpixel,staircased", [
    ((False, True, True), [0]),
    ((True, False), [1]),  # a component without a flag keeps averaging
    (None, []),  # no "subpixel" dataset: every component averages
])
def test_subpixel_flag_per_component(tmp_path, subpixel, staircased):
    """A flag off staircases its component; the others average as with the same uniform medium."""
    from conftest import Job
    shape = (8, 4, 4)
    half = {"type": "Box", "x_cent": -4.55, "y_cent": 0, "z_cent": 0, "x_span": 10, "y_span": 10, "z_span": 10}
    results = []
    for kind in ("uniform", "custom"):
        job = Job(tmp_path / kind)
        job.dir.mkdir()
        if kind == "uniform":
            spec = base_spec(medium_list=[uniform(4.0)], struct_list=[structure(half, 3, 0)])
            job.write(spec, grid=grid(*shape), subdomains={"all": [0, 8, 0, 4, 0, 4]}, freqs=[FREQ])
        else:
            group = custom_group([0, 8, 0, 4, 0, 4], 4.0 * np.ones(shape + (3,)))
            if subpixel is None:
                del group["subpixel"]
            else:
                group["subpixel"] = np.asarray(subpixel, bool)
            one_custom_job(job, None, group, shape, geometry=half)
        job.run()
        results.append(diagonal(job.read()["all"]["eps"][0]).real)
    uniform_eps, custom_eps = results
    for c in range(3):
        if c in staircased:
            assert np.all(np.isin(custom_eps[..., c], [1.0, 4.0]))
            assert not np.all(np.isin(uniform_eps[..., c], [1.0, 4.0]))
        else:
            assert np.array_equal(custom_eps[..., c], uniform_eps[..., c])


def test_zero_padded_groups_map_to_their_structures(job):
    """Structures 7 and 12345 fill the lower and upper halves of x; decoy groups with other
    paddings hold a value no structure may show."""
    shape = (8, 2, 2)
    full = [0, 8, 0, 2, 0, 2]
    lower = {"type": "Box", "x_cent": -2.5, "y_cent": 0, "z_cent": 0, "x_span": 5, "y_span": 10, "z_span": 10}
    upper = dict(lower, x_cent=2.5)
    spec = base_spec(medium_list=[uniform(2.0), CUSTOM],
                     struct_list=[structure(lower, 7, 1), structure(upper, 12345, 1)])
    job.write(spec, grid=grid(*shape), subdomains={"all": [0, 8, 0, 2, 0, 2]}, freqs=[FREQ])
    values = {"custom_0007": 5.0, "custom_12345": 9.0, "custom_7": 99.0, "custom_007": 99.0, "custom_012345": 99.0}
    write_custom(job, {name: custom_group(full, v * np.ones(shape + (3,))) for name, v in values.items()},
                 istr_ind=[7, 12345])
    job.run()
    eps = diagonal(job.read()["all"]["eps"][0]).real
    assert np.all(eps[:3] == 5.0)
    assert np.all(eps[5:] == 9.0)
    assert np.all((eps >= 5.0) & (eps <= 9.0))


@pytest.mark.parametrize("identifier", [0, 42])
def test_shared_subpixel_identifier_joins_two_custom_media(job, identifier):
    shape = (8, 2, 2)
    full = [0, 8, 0, 2, 0, 2]
    lower = {"type": "Box", "x_cent": -2.45, "y_cent": 0, "z_cent": 0, "x_span": 5, "y_span": 10, "z_span": 10}
    upper = dict(lower, x_cent=2.55)
    spec = base_spec(medium_list=[CUSTOM], struct_list=[structure(lower, 1, 0), structure(upper, 2, 0)])
    job.write(spec, grid=grid(*shape), subdomains={"all": [0, 8, 0, 2, 0, 2]}, freqs=[FREQ])
    write_custom(job, {"custom_0001": custom_group(full, 3.0 * np.ones(shape + (3,)), identifier=identifier),
                       "custom_0002": custom_group(full, 6.0 * np.ones(shape + (3,)), identifier=identifier)},
                 istr_ind=[1, 2])
    job.run()
    eps = diagonal(job.read()["all"]["eps"][0]).real
    between = (eps > 3.0) & (eps < 6.0)
    if identifier:
        # One material for the averaging: the later structure's medium holds every mixed stencil.
        assert not np.any(between)
        assert np.any(eps == 3.0) and np.any(eps == 6.0)
    else:
        assert np.any(between)


def test_file_without_custom_media_loads_quietly(job, capfd):
    spec = base_spec(medium_list=[uniform(2.0)], struct_list=[structure(EVERYWHERE, 0, 0)])
    job.write(spec)
    write_custom(job, {})  # a group without "istr_ind": no custom media either
    job.run()
    assert capfd.readouterr().err == ""
    assert np.all(diagonal(job.read()["sub0"]["eps"][0]).real == 2.0)


# Malformed groups: each is refused while the specification loads, with one line naming the
# dataset's path. The valid group they start from is a dispersive 2 x 1 x 3 window.
WINDOW = [10, 12, 0, 1, 5, 8]
R = 6
PATH = '"custom_medium/custom_0003/'


def valid_group():
    shape = (2, 1, 3)
    g = custom_group(WINDOW, cell_values(shape, 9), poles={"x": pole_terms(shape, 10, 2), "z": pole_terms(shape, 11, 1)})
    g["modulation_frequency"] = np.asarray([0, 1e9, 0], np.float32)
    g["eps_modulate_amp_y"] = np.ones(R, np.float32)
    g["eps_modulate_phi_y"] = np.zeros(R, np.float32)
    g["sigma_modulate_phi_y"] = np.zeros(R, np.float32)
    g["sigma_modulate_amp_y"] = np.ones(R, np.float32)
    g["nonlinear_spec_numiters"] = np.asarray([2], np.float32)
    g["nonlinear_spec_chi3"] = np.asarray([1e-3], np.float32)
    return g


def changed(**changes):
    def apply(g):
        for key, value in changes.items():
            if value is None:
                del g[key]
            else:
                g[key] = value
    return apply


STRINGS = np.array([b"a", b"b", b"c", b"d", b"e", b"f"])
WINDOW_EXPECTED = ('inds_range": expected 6 integers i0, i1, j0, j1, k0, k1 from 0 to 2^31 - 1 with i0 < i1, '
                   'j0 < j1, k0 < k1, found ')


def with_value(name, index, value):
    """The valid group's dataset `name` with one value replaced."""
    def apply(g):
        data = np.array(g[name])
        data.reshape(-1)[index] = value
        g[name] = data
    return apply

MALFORMED = [
    (changed(eps_inf=np.ones(3 * R - 1, np.float32)), 'eps_inf": expected 18 values (3 per cell of 6 cells), found 17'),
    (changed(sigma=np.ones(3 * R + 3, np.float32)), 'sigma": expected 18 values (3 per cell of 6 cells), found 21'),
    (changed(eps_inf=None), 'eps_inf": expected a numeric dataset, found nothing'),
    (changed(eps_inf=STRINGS), 'eps_inf": expected a numeric dataset, found a dataset of another type'),
    (changed(inds_range=np.asarray(WINDOW[:5], np.uint32)),
     WINDOW_EXPECTED + '[10, 12, 0, 1, 5]'),
    (changed(inds_range=np.asarray([10, 12, 1, 1, 5, 8], np.uint32)),
     WINDOW_EXPECTED + '[10, 12, 1, 1, 5, 8]'),
    (changed(inds_range=np.asarray([12, 10, 0, 1, 5, 8], np.uint32)),
     WINDOW_EXPECTED + '[12, 10, 0, 1, 5, 8]'),
    (changed(inds_range=np.asarray([0, 2 ** 31, 0, 1, 0, 1], np.uint32)),
     WINDOW_EXPECTED + '[0, 2147483648, 0, 1, 0, 1]'),
    (changed(inds_range=np.asarray([-1, 1, 0, 1, 5, 8], np.int32)), WINDOW_EXPECTED + '[-1, 1, 0, 1, 5, 8]'),
    (changed(inds_range=np.asarray([np.nan, 12, 0, 1, 5, 8])), WINDOW_EXPECTED + '[nan, 12, 0, 1, 5, 8]'),
    (changed(inds_range=np.asarray([10, 12, 0, 1, 5, np.inf])), WINDOW_EXPECTED + '[10, 12, 0, 1, 5, inf]'),
    (changed(inds_range=np.asarray([10, 12, 0, 1.5, 5, 8])), WINDOW_EXPECTED + '[10, 12, 0, 1.5, 5, 8]'),
    (changed(inds_range=np.asarray([0, 1000, 0, 1000, 0, 1000], np.uint32)),
     'inds_range": expected a window of at most 715827882 cells, found 1000000000 cells'),
    # 2^64 cells: a product that wraps to zero and would match the empty value lists.
    (changed(inds_range=np.asarray([0, 2 ** 21, 0, 2 ** 21, 0, 2 ** 22], np.uint32),
             eps_inf=np.zeros(0, np.float32), sigma=np.zeros(0, np.float32)),
     'inds_range": expected a window of at most 715827882 cells, found 2097152 x 2097152 x 4194304 cells'),
    (with_value("eps_inf", 4, np.nan), 'eps_inf": expected finite values, found nan at index 4'),
    (with_value("sigma", 17, -np.inf), 'sigma": expected finite values, found -inf at index 17'),
    (with_value("pole_ci_x", 9, np.inf), 'pole_ci_x": expected finite values, found inf at index 9'),
    (with_value("pole_ar_z", 0, np.nan), 'pole_ar_z": expected finite values, found nan at index 0'),
    (changed(inds_range=STRINGS), 'inds_range": expected a numeric dataset, found a dataset of another type'),
    (changed(subpixel=np.ones(4, bool)), 'subpixel": expected at most 3 values, found 4'),
    (changed(subpixel_identifier=np.zeros(0, np.uint32)), 'subpixel_identifier": expected at least 1 value, found none'),
    (changed(dispersive=np.ones(2, bool)), 'dispersive": expected 3 values (one per component), found 2'),
    (changed(pole_ai_x=np.ones(2 * R - 1, np.float32)),
     'pole_ai_x": expected at least 12 values (2 poles of 6 cells), found 11'),
    (changed(pole_cr_z=None), 'pole_cr_z": expected a numeric dataset, found nothing'),
    (changed(modulation_frequency=np.ones(4, np.float32)), 'modulation_frequency": expected at most 3 values, found 4'),
    (changed(eps_modulate_phi_y=np.zeros(R - 1, np.float32)),
     'eps_modulate_phi_y": expected at least 6 values (one phase per amplitude), found 5'),
    (changed(eps_modulate_phi_y=None),
     'eps_modulate_phi_y": expected at least 6 values (one phase per amplitude), found nothing'),
    (changed(sigma_modulate_amp_y=np.ones(R, np.float32), sigma_modulate_phi_y=np.zeros(3, np.float32)),
     'sigma_modulate_phi_y": expected at least 6 values (one phase per amplitude), found 3'),
    (changed(nonlinear_spec_numiters=np.zeros(0, np.float32)),
     'nonlinear_spec_numiters": expected at least 1 value, found none'),
    (changed(nonlinear_spec_chi3=np.zeros(0, np.float32)), 'nonlinear_spec_chi3": expected at least 1 value, found none'),
]


def custom_structure_job(job):
    spec = base_spec(medium_list=[CUSTOM], struct_list=[structure(EVERYWHERE, 3, 0)])
    return job.write(spec, grid=grid(4, 4, 4), subdomains={"all": [0, 4, 0, 4, 0, 4]}, freqs=[FREQ])


def assert_refused(job, line):
    result = job.run_catching()
    assert result.returncode == 0, result.stderr
    assert result.stdout == "RuntimeError: Error generating permittivity distribution.\n"
    assert result.stderr == READ_ERROR + line + "\n" + DRIVER_LINE
    assert output_kept(job)


@pytest.mark.parametrize("change,line", MALFORMED)
def test_malformed_group_is_refused_before_any_output(job, change, line):
    custom_structure_job(job)
    group = valid_group()
    change(group)
    write_custom(job, {"custom_0003": group}, istr_ind=[3])
    keep_output(job)
    assert_refused(job, PATH + line)


def test_dataset_in_place_of_a_group_or_a_group_in_place_of_a_dataset(job):
    custom_structure_job(job)
    write_custom(job, {"custom_0003": valid_group()}, istr_ind=[3, 5])
    keep_output(job)
    assert_refused(job, '"custom_medium/custom_0005": expected the group of custom medium 5, found none')
    with h5py.File(job.hdf5_file, "a") as h:
        h["custom_medium/custom_0005"] = np.zeros(3)
    assert_refused(job, '"custom_medium/custom_0005": expected the group of custom medium 5, found none')
    with h5py.File(job.hdf5_file, "a") as h:
        del h["custom_medium/custom_0005"]
        del h["custom_medium/custom_0003/sigma"]
        h.create_group("custom_medium/custom_0003/sigma")
    assert_refused(job, PATH + 'sigma": expected a numeric dataset, found another kind of object')


def test_non_numeric_structure_list_is_refused(job):
    custom_structure_job(job)
    write_custom(job, {"custom_0003": valid_group()}, istr_ind=None)
    with h5py.File(job.hdf5_file, "a") as h:
        h["custom_medium/istr_ind"] = np.array([b"3"])
    keep_output(job)
    assert_refused(job, '"custom_medium/istr_ind": expected a numeric dataset, found a dataset of another type')


def test_limits_the_reader_allows_still_load(job):
    """Not malformed: modulation data of a component without a modulation frequency is not read,
    nonlinear values without iterations neither, five clamp flags are ignored, fewer than three
    subpixel flags leave the rest on, and pole parts beyond P x R values are unused."""
    custom_structure_job(job)
    g = valid_group()
    g["inds_range"] = np.asarray([0, 4, 0, 4, 0, 4], np.uint32)
    g.update(custom_group([0, 4, 0, 4, 0, 4], cell_values((4, 4, 4), 12)))
    g["dispersive"] = np.asarray([True, False, False])
    terms = pole_terms((4, 4, 4), 13, 1)
    g["pole_ar_x"], g["pole_ai_x"] = terms[0][0].real.reshape(-1), np.append(terms[0][0].imag.reshape(-1), 7.0)
    g["pole_cr_x"], g["pole_ci_x"] = terms[0][1].real.reshape(-1), terms[0][1].imag.reshape(-1)
    g["modulation_frequency"] = np.asarray([0, 1e9], np.float32)
    g["eps_modulate_phi_x"] = np.zeros(1, np.float32)
    g["nonlinear_spec_numiters"] = np.asarray([0], np.float32)
    g["nonlinear_spec_chi3"] = np.zeros(0, np.float32)
    g["subpixel"] = np.asarray([True, False])
    g["clamp_sides"] = np.ones(5, bool)
    write_custom(job, {"custom_0003": g}, istr_ind=[3])
    job.run()
    eps = diagonal(job.read()["all"]["eps"][0])
    expected = g["eps_inf"].reshape(4, 4, 4, 3)[..., 0] + pole_value(terms, 2 * math.pi * FREQ)
    assert np.allclose(eps[..., 0], expected, rtol=2e-6, atol=0)


def modulated(g):
    g["modulation_frequency"] = np.full(3, 1e9, np.float32)


LOADABLE = {
    # Data of a modulation that is not there is not read: strings in its place do no harm.
    "no modulation frequency": changed(modulation_frequency=None, eps_modulate_amp_x=STRINGS),
    "pole list shorter than the window, other parts absent":
        changed(dispersive=np.asarray([True, False, False]), pole_ar_x=np.ones(63, np.float32)),
    "no pole lists": changed(dispersive=np.asarray([True, True, False])),
    "clamp_sides a group": changed(clamp_sides=GROUP),
    "clamp_sides strings": changed(clamp_sides=STRINGS),
    "phase without amplitude": lambda g: (modulated(g), g.update(sigma_modulate_phi_x=np.zeros(64, np.float32),
                                                               eps_modulate_phi_y=np.zeros(64, np.float32))),
    "amplitudes of no values without phases": lambda g: (modulated(g), g.update(
        eps_modulate_amp_z=np.zeros(0, np.float32), sigma_modulate_phi_z=np.zeros(0, np.float32))),
}


@pytest.mark.parametrize("change", LOADABLE.values(), ids=LOADABLE.keys())
def test_groups_with_optional_parts_left_out_load(job, change):
    """Each leaves the medium with its plain per-cell values: no poles, no clamping."""
    custom_structure_job(job)
    eps_inf = cell_values((4, 4, 4), 14)
    g = custom_group([0, 4, 0, 4, 0, 4], eps_inf)
    change(g)
    write_custom(job, {"custom_0003": g}, istr_ind=[3])
    result = job.run_catching()
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")
    assert np.array_equal(diagonal(job.read()["all"]["eps"][0]).real, eps_inf.astype(np.float32))


def test_structures_take_their_own_custom_medium_in_any_order(job):
    """Structure 7 is listed before structure 3 in the specification; each gets its own group."""
    shape = (8, 2, 2)
    full = [0, 8, 0, 2, 0, 2]
    lower = {"type": "Box", "x_cent": -2.5, "y_cent": 0, "z_cent": 0, "x_span": 5, "y_span": 10, "z_span": 10}
    upper = dict(lower, x_cent=2.5)
    spec = base_spec(medium_list=[CUSTOM], struct_list=[structure(upper, 7, 0), structure(lower, 3, 0)])
    job.write(spec, grid=grid(*shape), subdomains={"all": full}, freqs=[FREQ])
    write_custom(job, {"custom_0003": custom_group(full, 5.0 * np.ones(shape + (3,))),
                       "custom_0007": custom_group(full, 9.0 * np.ones(shape + (3,)))}, istr_ind=[3, 7])
    job.run()
    eps = diagonal(job.read()["all"]["eps"][0]).real
    assert np.all(eps[:3] == 5.0)
    assert np.all(eps[5:] == 9.0)


@pytest.mark.parametrize("istr_ind,structures,line", [
    ([3, 3], [3], '"custom_medium/istr_ind": expected structure indices in strictly ascending order, '
                  'found 3 after 3 at index 1'),
    ([7, 3], [3], '"custom_medium/istr_ind": expected structure indices in strictly ascending order, '
                  'found 3 after 7 at index 1'),
    # 5 lies between the listed entries, 9 past them: neither may take another structure's data.
    ([3, 7], [3, 5], '"struct_list[1].mat_index": the custom medium of structure 5 is not in the HDF5 input'),
    ([3, 7], [9], '"struct_list[0].mat_index": the custom medium of structure 9 is not in the HDF5 input'),
])
def test_structure_list_that_does_not_match_is_refused(job, istr_ind, structures, line):
    spec = base_spec(medium_list=[CUSTOM], struct_list=[structure(EVERYWHERE, i, 0) for i in structures])
    job.write(spec, grid=grid(4, 4, 4), subdomains={"all": [0, 4, 0, 4, 0, 4]}, freqs=[FREQ])
    groups = {"custom_%04d" % i: custom_group([0, 4, 0, 4, 0, 4], cell_values((4, 4, 4), i)) for i in set(istr_ind)}
    write_custom(job, groups, istr_ind=istr_ind)
    keep_output(job)
    assert_refused(job, line)
