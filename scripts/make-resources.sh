#!/usr/bin/env bash
# Draws the launcher's pictures into Resource/ (ImageMagick). The pictures are
# committed; run this again only to change them. Sizes follow the widgets that
# show them: the main button 277x59, the pause/resume toggle 21x21, the title
# bar buttons 25x25, the background 1280x690.
set -euo pipefail
cd "$(dirname "$0")/../Resource"
mkdir -p bg icon/CommonSettings

# Background: night sky over a mountain ridge, darker at the bottom where the
# progress area sits so that white text stays readable.
convert -size 1280x690 gradient:'#1b2a4a'-'#05070d' \
  \( -size 1280x690 xc:none -fill 'rgba(255,255,255,0.8)' \
     -draw 'point 120,60 point 300,140 point 420,40 point 640,90 point 820,30 point 980,120 point 1130,70 point 1210,160 point 540,180 point 200,220' \) -composite \
  -fill '#0d1628' -draw 'polygon 0,520 180,360 320,450 520,300 700,440 880,330 1060,470 1280,350 1280,690 0,690' \
  -fill '#080d18' -draw 'polygon 0,600 240,470 460,560 680,480 920,580 1120,500 1280,560 1280,690 0,690' \
  -fill 'rgba(255,216,70,0.9)' -draw 'circle 1040,150 1040,190' \
  -strip bg/bg.png

# Main action button and its hover picture.
button() { # file top bottom
  convert -size 277x59 gradient:"$2"-"$3" \
    -fill none -stroke 'rgba(255,255,255,0.55)' -strokewidth 2 -draw 'rectangle 1,1 275,57' \
    -strip "icon/$1"
}
button mainBtn.png '#f0a020' '#c86a00'
button mainBtnTouch.png '#ffc040' '#e08a10'

# Pause/resume toggle: "stop" (two bars) while downloading, "start" (triangle)
# while paused.
convert -size 21x21 xc:none -fill white -draw 'rectangle 6,5 8,15' -draw 'rectangle 12,5 14,15' -strip icon/stop.png
convert -size 21x21 xc:none -fill white -draw 'polygon 7,4 16,10 7,16' -strip icon/start.png

# Title bar buttons: light glyphs on a transparent square.
convert -size 25x25 xc:none -stroke '#e0e0e0' -strokewidth 2 -fill none \
  -draw 'circle 12,12 12,6' -draw 'line 12,2 12,5' -draw 'line 12,19 12,22' -draw 'line 2,12 5,12' -draw 'line 19,12 22,12' \
  -strip icon/setting.png
convert -size 25x25 xc:none -stroke '#e0e0e0' -strokewidth 2 -draw 'line 6,13 18,13' -strip icon/minimize.png
convert -size 25x25 xc:none -stroke '#e0e0e0' -strokewidth 2 -draw 'line 6,6 18,18' -draw 'line 18,6 6,18' -strip icon/close.png

# Program icon: a gold "V" on a dark rounded square.
convert -size 64x64 xc:none -fill '#10182a' -draw 'roundrectangle 0,0 63,63 12,12' \
  -fill '#ffd846' -draw 'polygon 12,14 24,14 32,40 40,14 52,14 36,52 28,52' -strip icon/default_icon.png
convert icon/default_icon.png -define icon:auto-resize=64,48,32,16 icon/default_icon.ico

# Settings page: check-box indicators and the dialog pictures.
convert -size 32x32 xc:none -fill none -stroke '#ff8c00' -strokewidth 2 -draw 'roundrectangle 2,2 29,29 4,4' -strip icon/CommonSettings/unclicked.png
convert -size 32x32 xc:none -fill '#ff8c00' -draw 'roundrectangle 2,2 29,29 4,4' \
  -stroke white -strokewidth 3 -fill none -draw 'polyline 8,16 14,22 24,9' -strip icon/CommonSettings/clicked.png
pill() { # file fill
  convert -size 96x36 xc:none -fill "$2" -draw 'roundrectangle 0,0 95,35 8,8' -strip "icon/CommonSettings/$1"
}
pill confirm.png '#ff8c00'; pill confirmed.png '#c86a00'
pill cancel.png '#505866'; pill canceled.png '#363c46'
convert -size 25x25 xc:none -stroke '#404040' -strokewidth 2 -draw 'line 6,6 18,18' -draw 'line 18,6 6,18' -strip icon/CommonSettings/close.png
convert icon/setting.png -negate -channel A -negate +channel icon/CommonSettings/settings.png 2>/dev/null \
  || cp icon/setting.png icon/CommonSettings/settings.png
