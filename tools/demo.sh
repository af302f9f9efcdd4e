#!/usr/bin/env bash
# The main job, shown: the effect through its plug-in module on the built-in test card,
# with the effect's default parameters, into out/.
#   out/demo.png     one frame, 1920x1080, as a host's final render
#   out/waves.png    the contact sheet of the nine wave shapes
#   out/pinning.png  the contact sheet of the pinning modes
#   out/demo.gif     two seconds of the wave travelling (60 frames at 30 fps)
set -euo pipefail
tool=${1:-build/bin/quivara}
out=${2:-out}
mkdir -p "$out"
# What a host learns from the module before it renders anything.
"$tool" about
echo
"$tool" info
echo
"$tool" render "$out/demo.png"
"$tool" sheet "$out/waves.png"
"$tool" sheet --pinning-modes "$out/pinning.png"
"$tool" render --size 640x360 --frames 0-59 --fps 30 builtin:testcard "$out/demo.gif"
echo "Wrote $out/demo.png, $out/waves.png, $out/pinning.png and $out/demo.gif"
