#!/usr/bin/env bash
# Whole-process timings of quivara render against ImageMagick's -wave and GEGL's ripple on
# the same files, side by side in one run: a 3840x2160 8-bit PNG, and a 60-frame 1920x1080
# sequence. Not part of make test. Needs hyperfine, imagemagick and gegl:
#   sudo apt-get install hyperfine imagemagick gegl
# The wave is the same in all three: 10 pixels high, 80 pixels long (quivara's defaults:
# Wave Height 10, Wave Width 40, one period spanning twice the width).
set -euo pipefail
tool=$(realpath "${1:-build/bin/quivara}")
work=${2:-out/bench}
runs=${RUNS:-5}
for t in hyperfine convert gegl; do
  command -v "$t" >/dev/null || { echo "bench-render.sh: $t is missing (apt-get install hyperfine imagemagick gegl)" >&2; exit 1; }
done
mkdir -p "$work/in" "$work/quivara" "$work/magick" "$work/gegl"
cd "$work"

# Inputs made by the tool itself from the test card; the sequence's frames differ.
[ -f card4k.png ] || "$tool" render --quiet --size 3840x2160 --wave-height 0 card4k.png
[ -f in/f.0059.png ] || "$tool" render --quiet --size 1920x1080 --wave-height 2 --frames 0-59 in/f.####.png

echo "== one 3840x2160 8-bit PNG, $(nproc) cores"
hyperfine --warmup 1 --runs "$runs" --export-markdown still.md \
  -n "quivara render (quality high)" "'$tool' render --quiet card4k.png quivara/still.png" \
  -n "quivara render --quality low" "'$tool' render --quiet --quality low card4k.png quivara/still-low.png" \
  -n "convert -wave 10x80" "convert card4k.png -wave 10x80 magick/still.png" \
  -n "gegl ripple" "gegl card4k.png -- ripple amplitude=10 period=80 png-save path=gegl/still.png bitdepth=8"

echo "== 60 frames of 1920x1080 8-bit PNG"
seqruns=${SEQ_RUNS:-3}
hyperfine --warmup 1 --runs "$seqruns" --export-markdown sequence.md \
  -n "quivara render --frames 0-59 (all cores)" "'$tool' render --quiet in/f.####.png quivara/f.####.png --frames 0-59" \
  -n "quivara render --frames 0-59 --jobs 1" "'$tool' render --quiet --jobs 1 in/f.####.png quivara/f.####.png --frames 0-59" \
  -n "convert -wave 10x80, each frame" "for f in in/f.*.png; do convert \$f -wave 10x80 magick/\${f#in/}; done" \
  -n "gegl ripple, each frame" "for f in in/f.*.png; do gegl \$f -- ripple amplitude=10 period=80 png-save path=gegl/\${f#in/} bitdepth=8; done"
echo "Tables: $work/still.md, $work/sequence.md"
