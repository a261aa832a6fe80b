#!/usr/bin/env bash
# Draws the Windows program's icon (src/shell/scrivlet.ico): the design the
# Linux desktop draws at run time in src/shell/app_icon_qt.cpp, a page of
# captured lines with a nine-pin connector, 32x32 in 16 colours. Run it again
# after changing the design there; the result is committed.
set -euo pipefail
cd "$(dirname "$0")/.."
pins=""
for i in 0 1 2 3 4; do pins+="rectangle $((15 + 3 * i)),22 $((16 + 3 * i)),23 "; done
for i in 0 1 2 3; do pins+="rectangle $((16 + 3 * i)),26 $((17 + 3 * i)),27 "; done
/usr/bin/convert -size 32x32 xc:none \
  -stroke '#3B4A5A' -strokewidth 1 -fill '#F7F7F2' \
  -draw "polygon 4.5,2.5 17.5,2.5 22.5,7.5 22.5,27.5 4.5,27.5" \
  -fill '#C9D2DB' -draw "polygon 17.5,2.5 17.5,7.5 22.5,7.5" \
  -stroke none -fill '#2F6FB5' \
  -draw "rectangle 7,9 17,10" -draw "rectangle 7,13 19,14" -draw "rectangle 7,17 14,18" \
  -stroke '#5A3200' -fill '#E0801C' -draw "polygon 12.5,19.5 30.5,19.5 28.5,29.5 14.5,29.5" \
  -stroke none -fill '#3A2410' -draw "$pins" \
  -channel A -threshold 50% +channel +dither -colors 15 \
  -define icon:auto-resize=32 src/shell/scrivlet.ico
