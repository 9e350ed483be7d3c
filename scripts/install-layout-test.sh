#!/usr/bin/env bash
# Installs a build into a scratch DESTDIR and checks what lands there: exactly the program,
# the desktop entry (valid for desktop-file-validate, starting the installed program by
# name), the icons in the hicolor theme, each in the folder of its own size (and the scalable
# one, a valid SVG), the manual page, and the
# translations under the locale folder.
#
#   scripts/install-layout-test.sh BUILD
set -euo pipefail
build=$1
prefix=/usr/local
app=io.quelt.desktop.plotmark
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT

fail() { echo "install layout FAILED: $*" >&2; exit 1; }

DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >/dev/null
actual=$(cd "$dest" && find . -not -type d | sort)
expected=$(printf '%s\n' \
  ".$prefix/bin/quelt-plotmark" \
  ".$prefix/share/applications/$app.desktop" \
  ".$prefix/share/icons/hicolor/128x128/apps/$app.png" \
  ".$prefix/share/icons/hicolor/16x16/apps/$app.png" \
  ".$prefix/share/icons/hicolor/24x24/apps/$app.png" \
  ".$prefix/share/icons/hicolor/256x256/apps/$app.png" \
  ".$prefix/share/icons/hicolor/32x32/apps/$app.png" \
  ".$prefix/share/icons/hicolor/48x48/apps/$app.png" \
  ".$prefix/share/icons/hicolor/512x512/apps/$app.png" \
  ".$prefix/share/icons/hicolor/64x64/apps/$app.png" \
  ".$prefix/share/icons/hicolor/scalable/apps/$app.svg" \
  ".$prefix/share/locale/de/LC_MESSAGES/quelt-plotmark.mo" \
  ".$prefix/share/man/man1/quelt-plotmark.1.gz" \
  ".$prefix/share/locale/fa/LC_MESSAGES/quelt-plotmark.mo" | sort)
[ "$actual" = "$expected" ] || fail "installed files differ from the expected set:
$(diff <(echo "$expected") <(echo "$actual") || true)"

[ -x "$dest$prefix/bin/quelt-plotmark" ] || fail "the program is not executable"
desktop="$dest$prefix/share/applications/$app.desktop"
desktop-file-validate "$desktop"
grep -qx 'Exec=quelt-plotmark' "$desktop" || fail "the desktop entry does not start quelt-plotmark"
grep -qx "Icon=$app" "$desktop" || fail "the desktop entry does not name the icon $app"
for dir in "$dest$prefix"/share/icons/hicolor/*x*/; do
  size=$(basename "$dir")
  got=$(identify -format '%wx%h' "$dir/apps/$app.png")
  [ "$got" = "$size" ] || fail "icon in $size is $got"
done
python3 -c 'import sys, xml.dom.minidom as m; sys.exit(m.parse(sys.argv[1]).documentElement.tagName != "svg")' \
  "$dest$prefix/share/icons/hicolor/scalable/apps/$app.svg" || fail "the scalable icon is not an SVG image"
# The manual page reads without a warning and has the sections a user looks for.
page="$dest$prefix/share/man/man1/quelt-plotmark.1.gz"
warnings=$(zcat "$page" | groff -man -ww -z 2>&1) || fail "the manual page does not format: $warnings"
[ -z "$warnings" ] || fail "the manual page formats with warnings: $warnings"
for section in KEYS DOWNLOADS PERMISSIONS ENVIRONMENT FILES "EXIT STATUS"; do
  zcat "$page" | grep -qx "\.SH \"\?$section\"\?" || fail "the manual page has no $section section"
done
echo "install layout ok: $(echo "$actual" | wc -l) files under $prefix"
