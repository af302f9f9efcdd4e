#!/usr/bin/env bash
# The main job, shown: the effect through its plug-in module on the built-in test card,
# with the effect's default parameters, into out/. Each command is printed as it runs.
#   out/demo.png     one frame, 1920x1080, as a host's final render
#   out/waves.png    the contact sheet of the nine wave shapes
#   out/pinning.png  the contact sheet of the pinning modes
#   out/demo.gif     two seconds of the wave travelling (60 frames at 30 fps)
set -euo pipefail
tool=${1:-build/bin/quivara}
out=${2:-out}
mkdir -p "$out"
quivara() {
  echo "\$ quivara $*"
  "$tool" "$@"
}
# What a host learns from the module before it renders anything.
quivara about
echo
quivara info
echo
quivara render "$out/demo.png"
quivara sheet "$out/waves.png"
quivara sheet --pinning-modes "$out/pinning.png"
quivara render --size 640x360 --frames 0-59 --fps 30 builtin:testcard "$out/demo.gif"
echo "Wrote $out/demo.png, $out/waves.png, $out/pinning.png and $out/demo.gif"
