"""The module's dynamic symbol table: the interpreter needs only the init function."""
import subprocess

from quelto_extras import _isolated_extension


def test_only_the_init_function_is_exported():
    result = subprocess.run(["nm", "-D", "--defined-only", _isolated_extension.__file__],
                            capture_output=True, text=True, check=True)
    names = [line.split()[-1] for line in result.stdout.splitlines() if line.strip()]
    assert names == ["PyInit__isolated_extension"]
