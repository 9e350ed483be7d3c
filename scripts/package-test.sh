#!/usr/bin/env bash
# Builds the Debian package of the shipped program, checks it with lintian (no errors),
# installs it with dpkg, starts the installed program once until its window appears, closes
# that window like a user and removes the package again, checking that its files are gone.
# Needs root for dpkg and a display (run it through scripts/with-display.sh).
#
#   scripts/package-test.sh [BUILD]      (BUILD: a configured build directory, default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
pkg=quelt-plotmark

if [ "$(id -u)" -ne 0 ]; then
  echo "package test SKIPPED: installing and removing a package with dpkg needs root (CI runs as root)"
  exit 0
fi
if dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null | grep -q '^ii'; then
  if [ "${CI:-}" = "true" ]; then
    # A CI machine holds no installation of its own: this is one left by an interrupted run.
    echo "package test: removing $pkg left behind by an earlier run" >&2
    dpkg -r "$pkg" >/dev/null
  else
    echo "package test: $pkg is already installed on this machine; not replacing it" >&2
    exit 1
  fi
fi
[ -n "${DISPLAY:-}" ] || { echo "package test: no display (run it through scripts/with-display.sh)" >&2; exit 1; }

fail() { echo "package test FAILED: $*" >&2; exit 1; }

rm -f "$build"/package/"$pkg"_*.deb
(cd "$build" && cpack --config CPackConfig.cmake)
debs=("$build"/package/"$pkg"_*.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "cpack made no package"
echo "package: $deb"
lintian --fail-on error "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
for d in bubblewrap xdg-dbus-proxy libwebkit2gtk-4.1-0; do
  grep -qE "(^|, )$d( |,|$)" <<<"$depends" || fail "the package does not depend on $d: $depends"
done

work=$(mktemp -d)
installed=false
cleanup() {
  [ -n "${shell_pid:-}" ] && kill "$shell_pid" 2>/dev/null || true
  if $installed; then dpkg -r "$pkg" >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

dpkg -i "$deb"
installed=true
dpkg-query -L "$pkg" >"$work/files"
for f in /usr/bin/quelt-plotmark /usr/share/applications/io.quelt.desktop.plotmark.desktop \
         /usr/share/icons/hicolor/{16x16,24x24,32x32,48x48,64x64,128x128,256x256,512x512}/apps/io.quelt.desktop.plotmark.png \
         /usr/share/icons/hicolor/scalable/apps/io.quelt.desktop.plotmark.svg \
         /usr/share/locale/{de,fa}/LC_MESSAGES/quelt-plotmark.mo \
         /usr/share/doc/$pkg/copyright /usr/share/doc/$pkg/changelog.gz /usr/share/man/man1/quelt-plotmark.1.gz; do
  [ -f "$f" ] || fail "$f is not installed"
done
desktop-file-validate /usr/share/applications/io.quelt.desktop.plotmark.desktop

# The installed program, started the way the desktop entry starts it, with a home of its own.
mkdir -p "$work"/{home,data,cache,config,tmp}
HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config \
  TMPDIR=$work/tmp NO_AT_BRIDGE=1 quelt-plotmark >"$work/shell.log" 2>&1 &
shell_pid=$!
wid=""
for _ in $(seq 300); do
  wid=$(xdotool search --all --onlyvisible --pid "$shell_pid" --name . 2>/dev/null | tail -n 1 || true)
  [ -n "$wid" ] && break
  kill -0 "$shell_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$wid" ] || { cat "$work/shell.log" >&2; fail "the installed program showed no window"; }
wm_class=$(xprop -id "$wid" WM_CLASS)
startup_class=$(sed -n 's/^StartupWMClass=//p' /usr/share/applications/io.quelt.desktop.plotmark.desktop)
echo "window $wid: $(xprop -id "$wid" WM_NAME | cut -d= -f2-), $wm_class"
grep -q "\"$startup_class\"" <<<"$wm_class" || fail "the window's WM_CLASS does not name $startup_class"
wmctrl -i -c "$wid"
set +e
wait "$shell_pid"
rc=$?
set -e
shell_pid=""
[ "$rc" -eq 0 ] || { cat "$work/shell.log" >&2; fail "the installed program exited with $rc after its window was closed"; }
if grep -q "web process sandbox unavailable" "$work/shell.log"; then
  cat "$work/shell.log" >&2
  fail "the installed program ran without its web process sandbox"
fi

dpkg -r "$pkg"
installed=false
if dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null | grep -q '^ii'; then fail "$pkg is still installed"; fi
while read -r f; do
  [ -d "$f" ] && continue
  [ -e "$f" ] && fail "$f is left after removal"
done <"$work/files"
echo "package test passed: $deb installed, started, closed and removed"
