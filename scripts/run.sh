#!/usr/bin/env bash
# Sets everything up on a fresh Debian 12 machine, builds, and runs sondmark with the
# arguments given:  bash scripts/run.sh DIR_A DIR_B [FULL]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
exec "$root/build/sondmark" "$@"
