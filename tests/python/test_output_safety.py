"""A run that fails, whatever the cause, leaves an earlier output exactly as it was."""
import os
import random
import resource
import signal
import stat
import subprocess
import sys
import time

import h5py
import numpy as np
import pytest

from conftest import INTERNAL_ERROR, PYTHON_DIR, base_spec


def earlier_output(job):
    """A real output of an earlier run at the target path; returns its bytes."""
    job.write(subdomains={"old": [0, 2, 0, 2, 0, 2]})
    job.run()
    with open(job.file_out, "rb") as f:
        return f.read()


def assert_untouched(job, before, listing):
    with open(job.file_out, "rb") as f:
        assert f.read() == before
    # No staged file left behind in the folder.
    assert sorted(os.listdir(job.dir)) == listing


def replace(group, name, data, **kwargs):
    if name in group:
        del group[name]
    group.create_dataset(name, data=data, **kwargs)


def in_input(change):
    return "input", change


def in_freqs(change):
    return "freqs", change


def external_frequencies(h, directory):
    """freqs whose values live in an external raw file that is then removed: the read fails."""
    raw = os.path.join(directory, "freqs.raw")
    del h["frequency/freqs"]
    h["frequency"].create_dataset("freqs", shape=(2,), dtype=np.float32, external=[(raw, 0, 8)])
    return raw


BAD_INPUTS = [
    ("nan frequency", in_freqs(lambda h: replace(h["frequency"], "freqs", np.array([1e14, np.nan], np.float32))),
     'Dataset "/frequency/freqs" of "{freqs}" holds nan at index 1, expected a finite frequency above zero.'),
    ("infinite frequency", in_freqs(lambda h: replace(h["frequency"], "freqs", np.array([np.inf], np.float32))),
     'Dataset "/frequency/freqs" of "{freqs}" holds inf at index 0, expected a finite frequency above zero.'),
    ("zero frequency", in_freqs(lambda h: replace(h["frequency"], "freqs", np.array([2e14, 1e14, 0.0], np.float32))),
     'Dataset "/frequency/freqs" of "{freqs}" holds 0 at index 2, expected a finite frequency above zero.'),
    ("negative frequency", in_freqs(lambda h: replace(h["frequency"], "freqs", np.array([-1e14], np.float64))),
     'Dataset "/frequency/freqs" of "{freqs}" holds -1e+14 at index 0, expected a finite frequency above zero.'),
    ("string frequencies", in_freqs(lambda h: replace(h["frequency"], "freqs", np.array([b"1e14"]))),
     'Dataset "/frequency/freqs" of "{freqs}" is not numeric.'),
    ("2-D frequencies", in_freqs(lambda h: replace(h["frequency"], "freqs", np.full((2, 2), 1e14, np.float32))),
     'Dataset "/frequency/freqs" of "{freqs}" has 2 dimensions, expected one.'),
    ("string grid axis", in_input(lambda h: replace(h["grid"], "x", np.array([b"-1", b"1"]))),
     'Dataset "/grid/x" of "{input}" is not numeric.'),
    ("2-D grid axis", in_input(lambda h: replace(h["grid"], "y", np.linspace(-1, 1, 10, dtype=np.float32).reshape(2, 5))),
     'Dataset "/grid/y" of "{input}" has 2 dimensions, expected one.'),
    ("infinite boundary", in_input(lambda h: replace(h["grid"], "z", np.array([-1, 0, 1, 2, np.inf], np.float32))),
     'Dataset "/grid/z" of "{input}" holds inf at index 4, expected finite boundaries in increasing order.'),
    ("missing grid axis", in_input(lambda h: h["grid"].__delitem__("y")),
     'Dataset "/grid/y" of "{input}" is missing.'),
    ("short span", in_input(lambda h: replace(h["subdomains/sub0"], "span_inds", np.array([0, 4, 0, 4], np.int32))),
     'Dataset "/subdomains/sub0/span_inds" of "{input}" holds 4 values, expected six.'),
    ("reversed span", in_input(lambda h: replace(h["subdomains/sub0"], "span_inds", np.array([0, 4, 3, 1, 0, 4], np.int32))),
     'Dataset "/subdomains/sub0/span_inds" of "{input}" holds the range 3 to 1 on axis y, '
     'expected 0 <= first <= last <= 4.'),
    ("span past the grid", in_input(lambda h: replace(h["subdomains/sub0"], "span_inds", np.array([0, 4, 0, 4, 2, 5], np.int64))),
     'Dataset "/subdomains/sub0/span_inds" of "{input}" holds the range 2 to 5 on axis z, '
     'expected 0 <= first <= last <= 4.'),
    ("string span", in_input(lambda h: replace(h["subdomains/sub0"], "span_inds", np.array([b"0"] * 6))),
     'Dataset "/subdomains/sub0/span_inds" of "{input}" is not of an integer type.'),
    ("missing span", in_input(lambda h: h["subdomains/sub0"].__delitem__("span_inds")),
     'Dataset "/subdomains/sub0/span_inds" of "{input}" is missing.'),
    ("missing subdomains group", in_input(lambda h: h.__delitem__("subdomains")),
     'Group "/subdomains" of "{input}" is missing.'),
    ("missing grid group", in_input(lambda h: h.__delitem__("grid")),
     'Group "grid" of "{input}" is missing.'),
    ("missing frequency group", in_freqs(lambda h: h.__delitem__("frequency")),
     'Group "frequency" of "{freqs}" is missing.'),
]


@pytest.mark.parametrize("where, change, line", [case[1] + (case[2],) for case in BAD_INPUTS],
                         ids=[case[0] for case in BAD_INPUTS])
def test_bad_input_is_refused_with_its_dataset_named_and_the_output_kept(job, where, change, line):
    before = earlier_output(job)
    job.write(subdomains={"sub0": [0, 4, 0, 4, 0, 4]})
    with h5py.File(job.hdf5_file if where == "input" else job.frequency_file, "a") as h:
        change(h)
    listing = sorted(os.listdir(job.dir))
    result = job.run_subprocess()
    assert result.returncode == 1
    expected = line.format(input=job.hdf5_file, freqs=job.frequency_file) + "\n" + INTERNAL_ERROR
    assert result.stderr.endswith(expected), result.stderr
    assert_untouched(job, before, listing)


def test_unreadable_frequencies_are_refused_not_taken_for_zeros(job):
    before = earlier_output(job)
    job.write()
    with h5py.File(job.frequency_file, "a") as h:
        raw = external_frequencies(h, str(job.dir))
    # With the raw file present the values are read as stored.
    np.array([1e14, 2e14], np.float32).tofile(raw)
    assert job.run_subprocess().returncode == 0
    with h5py.File(job.file_out, "r") as h:
        assert h["sub0/eps"].shape[0] == 2
    with open(job.file_out, "wb") as f:
        f.write(before)
    os.remove(raw)
    listing = sorted(os.listdir(job.dir))
    result = job.run_subprocess()
    assert result.returncode == 1
    assert result.stderr.endswith('Dataset "/frequency/freqs" of "%s" cannot be read.\n%s'
                                  % (job.frequency_file, INTERNAL_ERROR)), result.stderr
    assert_untouched(job, before, listing)


def overflowing_medium_spec():
    # A permittivity beyond float range overflows the tensor of every cell the sphere reaches:
    # the engine ends the run after the output has been opened.
    medium = {"type": "Medium", "permittivity": 1e39, "conductivity": 0, "poles": [[], [], []]}
    sphere = {"type": "Sphere", "name": "s", "str_index": 0, "mat_index": 0,
              "x_cent": 0, "y_cent": 0, "z_cent": 0, "radius": 0.5}
    return base_spec(medium_list=[medium], struct_list=[sphere])


def test_engine_failure_after_the_output_is_opened_keeps_the_earlier_output(job):
    before = earlier_output(job)
    # A first subdomain without structures is written before the engine fails on the second.
    job.write(overflowing_medium_spec(), subdomains={"a_empty": [0, 1, 0, 1, 0, 1], "b_sphere": [0, 4, 0, 4, 0, 4]})
    listing = sorted(os.listdir(job.dir))
    result = job.run_subprocess()
    assert (result.returncode, result.stderr) == (1, INTERNAL_ERROR)
    assert_untouched(job, before, listing)


def test_engine_failure_while_planes_are_written_keeps_the_earlier_output(job):
    before = earlier_output(job)
    # The sphere starts two thirds of the way along x: the planes before it fill the ring and
    # are being written when the engine fails on the sphere's first cells.
    spec = overflowing_medium_spec()
    spec["struct_list"][0].update(x_cent=0.7, radius=0.25)
    job.write(spec, grid=[np.linspace(-1, 1, 97)] * 3, subdomains={"all": [0, 96, 0, 96, 0, 96]})
    listing = sorted(os.listdir(job.dir))
    result = job.run_subprocess()
    assert (result.returncode, result.stderr) == (1, INTERNAL_ERROR)
    assert_untouched(job, before, listing)


def run_child(job, prelude="", timeout=120, **popen):
    """Runs the job in a child that prints what the call ended with; `prelude` runs first."""
    code = (
        "import os, resource, signal, sys; sys.path.insert(0, %r)\n"
        "from quelto_extras import _isolated_extension as m\n"
        "%s\n"
        "try:\n"
        "    m._gencoeffs(*%r)\n"
        "    print('None')\n"
        "except BaseException as e:\n"
        "    print(type(e).__name__)\n"
    ) % (PYTHON_DIR, prelude, job.args())
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout, **popen)


def staged_leftovers(directory):
    return [name for name in os.listdir(directory) if "." in name and len(name) > 7 and name[-7] == "."]


def test_memory_check_counts_what_the_run_holds_not_the_output(job, capfd):
    before = earlier_output(job)
    # 4096^3 cells: the map of 8196^3 points and a ring of 4 planes do not fit in memory.
    n = 4096
    job.write(grid=[np.arange(n + 1, dtype=np.float32)] * 3,
              subdomains={"fits": [0, 2, 0, 2, 0, 2], "huge": [0, n, 0, n, 0, n]})
    listing = sorted(os.listdir(job.dir))
    capfd.readouterr()
    with pytest.raises(RuntimeError, match="Error generating permittivity distribution."):
        job.run()
    needed = 4 * (2 * n + 4) ** 3 + 4 * n * n * 144
    assert capfd.readouterr().err == (
        'Subdomain "huge" needs %d bytes for its structure index map and tensor planes, which cannot be allocated.\n'
        % needed)
    assert_untouched(job, before, listing)


def test_an_output_larger_than_memory_passes_the_memory_check(job):
    before = earlier_output(job)
    pages = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    with open("/proc/meminfo") as f:
        swap = next(int(line.split()[1]) * 1024 for line in f if line.startswith("SwapTotal:"))
    # 64 x 64 planes at 20 frequencies, 11.8 MB each: the output is twice memory and swap, what
    # the run holds about 2 % of that.
    plane = 64 * 64 * 144 * 20
    nx = 2 * (pages + swap) // plane + 1
    job.write(grid=[np.arange(nx + 1, dtype=np.float32), np.arange(65, dtype=np.float32), np.arange(65, dtype=np.float32)],
              subdomains={"long": [0, nx, 0, 64, 0, 64]}, freqs=np.linspace(1e14, 2e14, 20))
    listing = sorted(os.listdir(job.dir))
    # The file-size limit then refuses it, before any work.
    result = run_child(job, "resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 30, 1 << 30))")
    assert result.stdout == "RuntimeError\n", result.stderr
    assert result.stderr == ('Output file "%s": it needs at least %d bytes, more than the file-size limit of %d bytes; '
                             'any earlier file there is kept.\n' % (job.file_out, nx * plane + 1024, 1 << 30))
    assert_untouched(job, before, listing)


def two_subdomain_job(job):
    job.write(overflowing_free_spec(), grid=[np.linspace(-1, 1, 25)] * 3,
              subdomains={"a": [0, 24, 0, 24, 0, 24], "b": [0, 12, 0, 12, 0, 12]}, freqs=(1e14, 2e14))
    return (24 ** 3 + 12 ** 3) * 144 * 2


def overflowing_free_spec():
    medium = {"type": "Medium", "permittivity": 4.0, "conductivity": 0, "poles": [[], [], []]}
    sphere = {"type": "Sphere", "name": "s", "str_index": 0, "mat_index": 0,
              "x_cent": 0, "y_cent": 0, "z_cent": 0, "radius": 0.5}
    return base_spec(medium_list=[medium], struct_list=[sphere])


@pytest.mark.parametrize("limit, line", [
    # Below the datasets' bytes: refused before any work.
    (lambda data: data // 2, "it needs at least {needed} bytes, more than the file-size limit of {limit} bytes"),
    (lambda data: 4000, "it needs at least {needed} bytes, more than the file-size limit of {limit} bytes"),
    # Room for the datasets but not for all the file records about them: the last writes fail.
    (lambda data: data + 1500, "writing it failed (File too large)"),
], ids=["half", "4000 bytes", "datasets only"])
def test_a_file_size_limit_fails_the_run_which_then_exits_normally(job, limit, line):
    before = earlier_output(job)
    data = two_subdomain_job(job)
    listing = sorted(os.listdir(job.dir))
    value = limit(data)
    result = run_child(job, "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                            "resource.setrlimit(resource.RLIMIT_FSIZE, (%d, %d))" % (value, value))
    assert result.returncode == 0, result.stderr
    assert result.stdout == "RuntimeError\n"
    what = line.format(needed=data + 1024, limit=value)
    assert result.stderr == 'Output file "%s": %s; any earlier file there is kept.\n' % (job.file_out, what)
    assert_untouched(job, before, listing)


@pytest.mark.skipif(os.geteuid() != 0, reason="mounting a small file system needs root")
def test_a_full_disk_fails_the_run_which_then_exits_normally(tmp_path):
    mount = tmp_path / "small"
    mount.mkdir()
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=400k", "tmpfs", str(mount)], capture_output=True).returncode:
        pytest.skip("no tmpfs mount here")
    try:
        from conftest import Job
        job = Job(mount)
        before = earlier_output(job)
        job.write(overflowing_free_spec(), grid=[np.linspace(-1, 1, 25)] * 3, subdomains={"a": [0, 24, 0, 24, 0, 24]})
        listing = sorted(os.listdir(job.dir))
        result = run_child(job)
        assert result.returncode == 0, result.stderr
        assert result.stdout == "RuntimeError\n"
        assert result.stderr == ('Output file "%s": writing it failed (No space left on device); '
                                 'any earlier file there is kept.\n' % job.file_out)
        assert_untouched(job, before, listing)
    finally:
        subprocess.run(["umount", str(mount)])


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime reserves more address space than the limits allow")
def test_allocation_failures_under_address_space_limits_are_reported_not_fatal(job):
    before = earlier_output(job)
    n = 80
    job.write(overflowing_free_spec(), grid=[np.linspace(-1, 1, n + 1)] * 3, subdomains={"big": [0, n, 0, n, 0, n]})
    listing = sorted(os.listdir(job.dir))
    seen = set()
    # Above what the interpreter holds after the import, from too little for the map to enough.
    for extra_mib in (4, 12, 24, 40, 64, 96, 130, 180, 400):
        result = run_child(job, "with open('/proc/self/status') as f:\n"
                                "    vm = next(int(l.split()[1]) for l in f if l.startswith('VmSize:')) * 1024\n"
                                "limit = vm + %d * (1 << 20)\n"
                                "resource.setrlimit(resource.RLIMIT_AS, (limit, limit))" % extra_mib)
        assert result.returncode == 0, (extra_mib, result.stderr)
        if result.stdout == "None\n":
            seen.add("written")
            with h5py.File(job.file_out, "r") as h:
                assert h["big/eps"].shape == (1, n, n, n, 9)
            with open(job.file_out, "wb") as f:
                f.write(before)
            continue
        assert result.stdout == "RuntimeError\n", (extra_mib, result.stderr)
        last = result.stderr.splitlines()[-1]
        if "needs" in last:
            assert last.startswith('Subdomain "big" needs ') and last.endswith(", which cannot be allocated."), last
            seen.add(last.split("for its ")[1].split(",")[0])
        else:
            assert last in ('Subdomain "big": memory ran out while it was computed.',
                            'Output file "%s": writing it failed; any earlier file there is kept.' % job.file_out), last
            seen.add(last)
        assert_untouched(job, before, listing)
    assert "written" in seen and len(seen) > 1, seen


def slow_job(job):
    """About three seconds of painting, 37 MB of output."""
    medium = {"type": "Medium", "permittivity": 4.0, "conductivity": 0, "poles": [[], [], []]}
    spheres = [{"type": "Sphere", "name": "s%d" % i, "str_index": i, "mat_index": 0,
                "x_cent": 0.01 * (i % 7), "y_cent": 0.0, "z_cent": 0.0, "radius": 0.8} for i in range(1200)]
    job.write(base_spec(medium_list=[medium], struct_list=spheres), grid=[np.linspace(-1, 1, 65)] * 3,
              subdomains={"a": [0, 64, 0, 64, 0, 64]})


# (signal, the caller's setup, the child's end: return code and what the call ended with)
SIGNAL_CASES = [
    ("SIGINT", "", (0, "KeyboardInterrupt\n")),
    ("SIGTERM", "", (-signal.SIGTERM, "")),
    # A handler the caller installed stays and acts.
    ("SIGTERM", "signal.signal(signal.SIGTERM, lambda *a: sys.exit(7))", (0, "SystemExit\n")),
    ("SIGINT", "signal.signal(signal.SIGINT, signal.SIG_DFL)", (-signal.SIGINT, "")),
]


@pytest.mark.parametrize("name, setup, end", SIGNAL_CASES, ids=[c[0] + ("+" + c[1][:30] if c[1] else "") for c in SIGNAL_CASES])
def test_a_signal_stops_the_run_and_keeps_the_earlier_output(job, name, setup, end):
    before = earlier_output(job)
    slow_job(job)
    listing = sorted(os.listdir(job.dir))
    rng = random.Random(15)
    for delay in [0.0] + [rng.uniform(0.3, 1.5) for _ in range(2)]:
        check = ("\nprint(signal.getsignal(signal.SIGINT) is signal.default_int_handler, file=sys.stderr)"
                 if name == "SIGINT" and not setup else "")
        code = (
            "import os, signal, sys; sys.path.insert(0, %r)\n"
            "from quelto_extras import _isolated_extension as m\n"
            "%s\n"
            "print('ready', flush=True)\n"
            "try:\n"
            "    m._gencoeffs(*%r)\n"
            "    print('None')\n"
            "except BaseException as e:\n"
            "    print(type(e).__name__)%s\n"
        ) % (PYTHON_DIR, setup, job.args(), check)
        child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert child.stdout.readline() == "ready\n"
        time.sleep(delay)
        child.send_signal(getattr(signal, name))
        out, err = child.communicate(timeout=60)
        assert (child.returncode, out) == end, (delay, err)
        if check:
            assert err == "True\n"
        assert_untouched(job, before, listing)


def test_an_ignored_signal_stays_ignored(job):
    slow_job(job)
    code = (
        "import os, signal, sys; sys.path.insert(0, %r)\n"
        "from quelto_extras import _isolated_extension as m\n"
        "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
        "print('ready', flush=True)\n"
        "m._gencoeffs(*%r)\n"
        "print(signal.getsignal(signal.SIGINT) is signal.SIG_IGN)\n"
    ) % (PYTHON_DIR, job.args())
    child = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "ready\n"
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    out, err = child.communicate(timeout=60)
    assert (child.returncode, out) == (0, "True\n"), err
    with h5py.File(job.file_out, "r") as h:
        assert h["a/eps"].shape == (1, 64, 64, 64, 9)


def fifo(d):
    os.mkfifo(d / "fifo")
    return str(d / "fifo")


def device(d):
    os.mknod(d / "null", 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    return str(d / "null")


def link_to(name, make):
    def made(d):
        os.symlink(os.path.basename(make(d)), d / name)
        return str(d / name)
    return made


def refused(why):
    return 'Output file "{path}": %s; any earlier file there is kept.\n' % why


# (kind, target made in the job's folder, the one line on standard error)
PATH_KINDS = [
    ("empty path", lambda d: "", refused("the path is empty")),
    ("directory", lambda d: str(d), refused("it is a folder")),
    ("trailing slash", lambda d: str(d / "out.h5") + "/", refused("the path names a folder")),
    ("missing folder", lambda d: str(d / "missing" / "out.h5"), refused("its folder does not exist")),
    ("FIFO", fifo, refused("it is not a regular file")),
    ("device node", device, refused("it is not a regular file")),
    ("link to a FIFO", link_to("to_fifo", fifo), refused("it is not a regular file")),
    ("dangling link", lambda d: (os.symlink("gone.h5", d / "dangling"), str(d / "dangling"))[1],
     refused("it is a symbolic link to a missing file")),
    ("256-byte name", lambda d: str(d / ("n" * 256)), refused("cannot be reached (File name too long)")),
]


@pytest.mark.parametrize("make, line", [c[1:] for c in PATH_KINDS], ids=[c[0] for c in PATH_KINDS])
def test_a_target_a_plain_open_would_refuse_is_refused_before_any_work(job, make, line):
    before = earlier_output(job)
    if make is device and os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    # A specification that cannot be read: only a refusal before any work keeps it from showing.
    job.write("{not json")
    job.file_out, earlier = make(job.dir), job.file_out
    listing = sorted(os.listdir(job.dir))
    result = run_child(job)
    assert result.stdout == "RuntimeError\n"
    assert result.stderr == line.format(path=job.file_out)
    assert sorted(os.listdir(job.dir)) == listing
    with open(earlier, "rb") as f:
        assert f.read() == before


def test_targets_that_are_replaced_keep_their_kind_mode_and_owner(job):
    earlier_output(job)
    os.makedirs(job.dir / "data")
    real = job.dir / "data" / ("r" * 255)
    os.rename(job.file_out, real)
    os.symlink(os.path.join("data", real.name), job.dir / "out.h5")
    os.chmod(real, 0o640)
    if os.geteuid() == 0:
        os.chown(real, 65534, 65534)
    job.write(subdomains={"new": [0, 4, 0, 4, 0, 4]})
    job.run()
    # The link stays a link; the 255-byte file it names is replaced and keeps mode and owner.
    assert os.path.islink(job.file_out)
    with h5py.File(real, "r") as h:
        assert list(h.keys()) == ["new"]
    st = os.stat(real)
    assert stat.S_IMODE(st.st_mode) == 0o640
    if os.geteuid() == 0:
        assert (st.st_uid, st.st_gid) == (65534, 65534)
    assert sorted(os.listdir(job.dir / "data")) == [real.name]


def test_nul_in_a_path_raises_value_error_like_open(job):
    job.write()
    from quelto_extras import _isolated_extension
    for i in range(4):
        args = list(job.args())
        args[i] = args[i] + "\0.h5"
        with pytest.raises(ValueError, match="embedded null character"):
            _isolated_extension._gencoeffs(*args)
    assert not os.path.exists(job.file_out)


NOBODY = 65534


@pytest.fixture
def shared_dir():
    """A folder another user can reach, outside the tests' private temporary folders."""
    import tempfile
    d = tempfile.mkdtemp(prefix="quelto_shared_")
    os.chmod(d, 0o777)
    yield d
    subprocess.run(["rm", "-rf", d])


def as_nobody(code):
    return subprocess.run([sys.executable, "-c", "import os; os.setgid(%d); os.setgroups([]); os.setuid(%d)\n%s"
                           % (NOBODY, NOBODY, code)], capture_output=True, text=True, timeout=120)


@pytest.mark.skipif(os.geteuid() != 0, reason="switching to another user needs root")
def test_another_user_cannot_open_the_output_while_it_is_written(shared_dir):
    from conftest import Job
    import pathlib
    job = Job(pathlib.Path(shared_dir))
    slow_job(job)
    child = subprocess.Popen([sys.executable, "-c", "import sys; sys.path.insert(0, %r)\n"
                              "from quelto_extras import _isolated_extension as m\nm._gencoeffs(*%r)"
                              % (PYTHON_DIR, job.args())])
    try:
        staged = []
        while not staged and child.poll() is None:
            staged = [os.path.join(shared_dir, n) for n in os.listdir(shared_dir) if n.startswith("out.h5.")]
        assert staged, "the run ended before its staging folder was seen"
        assert stat.S_IMODE(os.stat(staged[0]).st_mode) == 0o700
        probe = as_nobody("import sys\ntry:\n    open(%r, 'rb')\nexcept PermissionError:\n    sys.exit(0)\nsys.exit(1)"
                          % os.path.join(staged[0], "output.h5"))
        assert probe.returncode == 0, probe.stderr
    finally:
        assert child.wait(timeout=60) == 0
    # The finished file is as a plain open would have made it, for all to read.
    assert stat.S_IMODE(os.stat(job.file_out).st_mode) == 0o666 & ~umask()


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


@pytest.mark.skipif(os.geteuid() != 0, reason="switching to another user needs root")
def test_a_file_the_user_may_not_write_is_refused_and_kept(shared_dir):
    from conftest import Job
    import pathlib
    job = Job(pathlib.Path(shared_dir))
    before = earlier_output(job)
    for name in os.listdir(shared_dir):
        os.chmod(os.path.join(shared_dir, name), 0o644)
    listing = sorted(os.listdir(shared_dir))
    probe = as_nobody("import sys; sys.path.insert(0, %r)\n"
                      "from quelto_extras import _isolated_extension as m\n"
                      "try:\n    m._gencoeffs(*%r)\nexcept RuntimeError:\n    print('RuntimeError')"
                      % (PYTHON_DIR, job.args()))
    assert probe.stdout == "RuntimeError\n"
    assert probe.stderr == refused("it cannot be opened for writing (Permission denied)").format(path=job.file_out)
    assert_untouched(job, before, listing)
