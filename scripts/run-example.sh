#!/usr/bin/env bash
# Installs what is missing, builds, and runs the bundled example job.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$root/build"
PYTHONPATH="$root/build/python" /usr/bin/python3 "$root/examples/run_example.py" "$root/examples/example_spec.json" "$root/build/example"
