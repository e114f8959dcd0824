#!/bin/sh
# Draws the patcher window's artwork with ImageMagick: bitmap 130, the picture in the window's
# left margin (98 x 303 pixels, 24 bits per pixel), and icon 132 (64, 48, 32, 24 and 16 pixels).
# Shapes only, no lettering, so that the result does not depend on the fonts of the build machine.
#
# usage: make-artwork.sh OUT_DIR [CONVERT]
#   writes OUT_DIR/patcher-margin.bmp and OUT_DIR/patcher.ico; CONVERT is ImageMagick's convert.
set -eu
out=$1
convert=${2:-convert}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The emblem: a gold diamond with a dark inner diamond and a light core, centred on (cx, cy)
# with half-diagonal r. Prints ImageMagick draw commands.
emblem() {
    cx=$1 cy=$2 r=$3
    i=$((r * 3 / 5)) c=$((r / 4))
    echo "fill '#e8b64c' stroke '#fff2c8' stroke-width 1 polygon $cx,$((cy - r)) $((cx + r)),$cy $cx,$((cy + r)) $((cx - r)),$cy"
    echo "fill '#12305c' stroke none polygon $cx,$((cy - i)) $((cx + i)),$cy $cx,$((cy + i)) $((cx - i)),$cy"
    echo "fill '#9fe3e0' polygon $cx,$((cy - c)) $((cx + c)),$cy $cx,$((cy + c)) $((cx - c)),$cy"
}

# The margin: night sky to sea green, stars, the emblem, and two mountain ridges at the foot.
"$convert" -size 98x303 gradient:'#0a1a38'-'#1d6a73' \
    -fill '#ffffff' -draw "point 12,18 point 80,12 point 55,30 point 25,52 point 88,61 point 41,9" \
    -fill '#cfe8ff' -draw "circle 70,40 71,40 circle 18,88 19,88 circle 86,100 87,100" \
    -draw "$(emblem 49 118 30)" \
    -fill '#16455a' -draw "polygon 0,303 0,238 18,214 34,230 52,196 70,224 84,210 98,228 98,303" \
    -fill '#0d2d3d' -draw "polygon 0,303 0,266 22,246 40,262 60,240 78,258 98,246 98,303" \
    -fill '#e8b64c' -draw "rectangle 0,0 97,1 rectangle 0,301 97,302" \
    -alpha off -type TrueColor -define bmp:format=bmp3 "BMP3:$out/patcher-margin.bmp"

# The icon, drawn large and scaled down to each size: a rounded tile with the emblem and an
# arrow that points down into it, the sign of an update.
"$convert" -size 240x240 gradient:'#0a1a38'-'#1d6a73' \
    \( -size 240x240 xc:black -fill white -draw "roundrectangle 0,0 239,239 44,44" \) \
    -alpha off -compose CopyOpacity -composite -compose Over \
    -background none -gravity center -extent 256x256 \
    -draw "$(emblem 128 150 84)" \
    -fill '#ffffff' -stroke '#12305c' -strokewidth 4 \
    -draw "polygon 108,24 148,24 148,70 176,70 128,116 80,70 108,70" \
    "$work/icon-256.png"
"$convert" "$work/icon-256.png" -define icon:auto-resize=64,48,32,24,16 "$out/patcher.ico"
