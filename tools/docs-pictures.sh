#!/usr/bin/env bash
# The README's pictures, made by the tool (smaller than make demo's, to keep the
# repository light). Rerun after a change to the effect or the test card.
set -euo pipefail
tool=${1:-build/bin/quivara}
mkdir -p docs
"$tool" render --quiet --size 960x540 docs/demo.png
"$tool" sheet --quiet --size 336x189 docs/waves.png
"$tool" sheet --quiet --pinning-modes --size 320x180 --wave-height 12 docs/pinning.png
"$tool" render --quiet --size 384x216 --frames 0-59 builtin:testcard docs/demo.gif
# The compositor's examples of the README, on the test card.
"$tool" render --quiet --size 640x360 --wave-type smooth-noise --wave-height 2 --wave-width 6 \
  --wave-speed 3 --direction 0 docs/heat-haze.png
"$tool" render --quiet --size 640x360 --pinning left-edge --wave-height 18 --wave-width 120 docs/flag.png
