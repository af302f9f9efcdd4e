#!/usr/bin/env bash
# The README's pictures, made by the commands the README shows beside them: every line of
# its code blocks that runs quivara into docs/, run here with the given tool. Rerun after
# a change to the effect or the test card (the README's test holds each picture to its
# command, byte for byte).
set -euo pipefail
tool=$(realpath "${1:-build/bin/quivara}")
cd "$(dirname "$0")/.."
mkdir -p docs
# A command continued over lines is joined first.
sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' README.md |
  grep -E '^    quivara (render|sheet) .* docs/[[:alnum:]_-]+\.(png|gif)$' |
  while read -r command; do
    echo "$command"
    bash -c "quivara() { \"$tool\" \"\$@\"; }; $command"
  done
