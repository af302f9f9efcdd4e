#!/usr/bin/env bash
# Whole-process timings of quivara render on a 1920x1080 movie against the same frames as
# PNG files, side by side in one run, and the peak memory of the tool and of its ffmpeg
# children. Not part of make test. Needs hyperfine and ffmpeg:
#   sudo apt-get install hyperfine ffmpeg
# The clip is 60 frames of ffmpeg's testsrc2 at 30 fps, H.264 with B-frames; the PNG
# files are its frames as ffmpeg decodes them.
set -euo pipefail
case "${1:-}" in
  -h|--help) echo "usage: tools/bench-movies.sh [TOOL (build/bin/quivara)] [WORK (out/bench-movies)]; RUNS=N for N runs each"; exit 0 ;;
esac
tool=$(realpath "${1:-build/bin/quivara}")
[ -x "$tool" ] || { echo "bench-movies.sh: $tool: not an executable quivara (build it with make demo)" >&2; exit 1; }
work=${2:-out/bench-movies}
runs=${RUNS:-1}
for t in hyperfine ffmpeg ffprobe python3; do
  command -v "$t" >/dev/null || { echo "bench-movies.sh: $t is missing (apt-get install hyperfine ffmpeg)" >&2; exit 1; }
done
mkdir -p "$work/in" "$work/out"
cd "$work"

[ -f clip.mp4 ] || ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 60 \
  -c:v libx264 -preset medium -crf 18 -bf 3 -pix_fmt yuv420p clip.mp4
[ -f in/f.0059.png ] || ffmpeg -v error -y -i clip.mp4 -fps_mode passthrough -pix_fmt rgb24 -start_number 0 \
  in/f.%04d.png

echo "== 60 frames of 1920x1080, $(nproc) cores"
hyperfine --runs "$runs" --export-markdown movies.md \
  -n "PNG files to PNG files" "'$tool' render --quiet in/f.####.png out/f.####.png --frames 0-59" \
  -n "H.264 .mp4 to PNG files" "'$tool' render --quiet clip.mp4 out/m.####.png" \
  -n "H.264 .mp4 to H.264 .mp4" "'$tool' render --quiet clip.mp4 out/warped.mp4" \
  -n "H.264 .mp4 to FFV1 .mkv" "'$tool' render --quiet clip.mp4 out/warped.mkv" \
  -n "H.264 .mp4 to ProRes 4444 .mov" "'$tool' render --quiet clip.mp4 out/warped.mov" \
  -n "H.264 .mp4 to .gif" "'$tool' render --quiet clip.mp4 out/warped.gif" \
  -n "PNG files, checksums only" "'$tool' render --quiet in/f.####.png --checksum --frames 0-59 > /dev/null" \
  -n "H.264 .mp4, checksums only" "'$tool' render --quiet clip.mp4 --checksum --frames 0-59 > /dev/null"

# Peak resident memory, sampled every 20 ms: the tool alone, and the tool with its
# children at the same moment.
peak() {
  python3 - "$@" <<'EOF'
import os, subprocess, sys, time
def rss(pid):
    try:
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0
def children(pid):
    try:
        return [int(c) for c in open(f"/proc/{pid}/task/{pid}/children").read().split()]
    except OSError:
        return []
p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
own = total = 0
while p.poll() is None:
    mine = rss(p.pid)
    own = max(own, mine)
    total = max(total, mine + sum(rss(c) for c in children(p.pid)))
    time.sleep(0.02)
print(f"{own / 1024:7.0f} MB tool, {total / 1024:7.0f} MB with its children: {' '.join(sys.argv[2:])}")
EOF
}
echo "== peak memory"
for jobs in 1 4 0; do
  peak "$tool" render --quiet --jobs $jobs clip.mp4 out/warped.mp4
done
peak "$tool" render --quiet clip.mp4 out/warped.mkv
peak "$tool" render --quiet clip.mp4 out/warped.gif
peak "$tool" render --quiet in/f.####.png out/f.####.png --frames 0-59

# A farm's late slice against its first: 600 frames (20 s, x264's key frames every 250),
# cut in 8. A slice that starts late seeks to the key frame before it, so it costs about
# what the first does, not the frames before it too.
[ -f long.mp4 ] || ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 600 \
  -c:v libx264 -preset medium -crf 18 -bf 3 -pix_fmt yuv420p long.mp4
echo "== slices of 600 frames of 1920x1080"
hyperfine --runs "$runs" --export-markdown slices.md \
  -n "slice 0/8, frames 0-74" "'$tool' render --quiet long.mp4 --frames 0-599 --slice 0/8 --checksum > /dev/null" \
  -n "slice 7/8, frames 525-599" "'$tool' render --quiet long.mp4 --frames 0-599 --slice 7/8 --checksum > /dev/null"
echo "Tables: $work/movies.md, $work/slices.md"
