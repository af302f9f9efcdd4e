#!/usr/bin/env bash
# The main job: what the effect tells a host, and what it does to a picture.
set -euo pipefail
tool=${1:-build/bin/quivara}
"$tool" info
echo
"$tool" about
