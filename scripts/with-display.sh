#!/usr/bin/env bash
# Runs a command with a display. Without one, starts a private Xvfb with a window manager
# (openbox) for the duration of the command, and a private D-Bus session bus.
#
#   with-display.sh [--private [--keep DIR]...] COMMAND...
#
# --private always starts a display of its own, even where there is one, and runs it and the
# command in a mount namespace with a /tmp of their own: the X socket (which the engine's
# sandboxed web process reaches as a file in /tmp/.X11-unix) and everything else the command
# puts in /tmp cannot be seen, replaced or removed by any other program on the machine, and
# other X servers starting meanwhile cannot disturb it. Folders under /tmp that the command
# needs (a build tree, the sources) are given with --keep and stay reachable in the private
# /tmp at the same path. This needs root or unprivileged user namespaces; where neither is
# available the display is still its own but /tmp is shared.
set -euo pipefail
# No accessibility bus in a private session.
export NO_AT_BRIDGE=1

private=0
keep=()
while [ $# -gt 0 ]; do
  case "$1" in
    --private) private=1; shift ;;
    --keep) keep+=("$2"); shift 2 ;;
    --inside|--display) break ;;
    *) break ;;
  esac
done

# Starts Xvfb on display number $1 (or the first free one when $1 is empty) and openbox, and
# exports DISPLAY. The server says on -displayfd which display it serves once it accepts
# clients: its socket file appears before that, and a client that comes too early (openbox on
# a loaded machine) is refused.
start_display() {
  local number=$1
  Xvfb ${number:+":$number"} -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 600); do [ -s "$work/display" ] && break; kill -0 "$xvfb_pid" 2>/dev/null || break; sleep 0.05; done
  [ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(cat "$work/display")"
  # Until the window manager has taken the screen: without it no window is maximized,
  # activated or closed as the tests ask. One that gave up early is started again.
  local managed=0
  for _ in 1 2 3; do
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 600); do
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then managed=1; break; fi
      kill -0 "$wm_pid" 2>/dev/null || break
      sleep 0.05
    done
    [ "$managed" = 1 ] && break
    kill "$wm_pid" 2>/dev/null || true
    wait "$wm_pid" 2>/dev/null || true
  done
  [ "$managed" = 1 ] || { echo "openbox did not take the display:" >&2; cat "$work/openbox.log" >&2; exit 1; }
}

run_command() {
  set +e
  if command -v dbus-run-session >/dev/null; then
    dbus-run-session -- "$@"
  else
    "$@"
  fi
  rc=$?
  set -e
}

cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
  [ -n "${lock:-}" ] && rm -f "$lock" || true
}

# Inside the private namespace: a fresh /tmp with the kept folders bound back into it. Where
# the namespace came with a user namespace (not root), the mounts are made as its root and
# the rest runs as the user again, in a user namespace of its own inside it.
if [ "${1:-}" = "--inside" ]; then
  number=$2 uid=$3 gid=$4; shift 4
  kept=()
  while [ "$1" != "--" ]; do kept+=("$1"); shift; done
  shift
  # The old /tmp stays open on descriptor 8, so its folders can be bound back after the new
  # one hides it (bound by descriptor, not by a path that would now find the new /tmp).
  exec 8</tmp
  mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp
  for dir in "${kept[@]+"${kept[@]}"}"; do
    [ -e "/proc/self/fd/8/${dir#/tmp/}" ] || continue
    mkdir -p "$dir"
    mount --no-canonicalize --bind "/proc/self/fd/8/${dir#/tmp/}" "$dir"
  done
  exec 8<&-
  mkdir -m 1777 /tmp/.X11-unix /tmp/.ICE-unix
  if [ "$uid" != 0 ]; then
    exec unshare --user --map-user="$uid" --map-group="$gid" bash "$0" --display "$number" -- "$@"
  fi
  set -- --display "$number" -- "$@"
fi
if [ "${1:-}" = "--display" ]; then
  number=$2; shift 3
  work=$(mktemp -d)
  trap cleanup EXIT
  start_display "$number"
  run_command "$@"
  exit $rc
fi

if [ "$private" = 0 ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
unset DISPLAY WAYLAND_DISPLAY
work=$(mktemp -d)
trap cleanup EXIT

if [ "$private" = 1 ]; then
  # The display number is reserved in the machine's /tmp with an X server's lock file that
  # names this script's process, so no X server started elsewhere takes it (their sockets in
  # the abstract namespace are shared by all). Numbers from 100 up leave the low ones to
  # desktops.
  for n in $(seq 100 999); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    if (set -o noclobber; printf '%10d\n' $$ >"/tmp/.X$n-lock") 2>/dev/null; then
      lock=/tmp/.X$n-lock
      break
    fi
  done
  [ -n "${lock:-}" ] || { echo "no free display number" >&2; exit 1; }
  number=${lock#/tmp/.X}; number=${number%-lock}
  # Each kept folder is bound back as the folder directly below /tmp that holds it.
  kept=()
  for dir in "${keep[@]+"${keep[@]}"}"; do
    dir=$(realpath -m "$dir")
    case "$dir" in
      /tmp/*) rest=${dir#/tmp/}; kept+=("/tmp/${rest%%/*}") ;;
    esac
  done
  if [ "$(id -u)" = 0 ]; then
    unshare_args=(--mount --propagation private)
  else
    unshare_args=(--user --map-root-user --mount --propagation private)
  fi
  if unshare "${unshare_args[@]}" true 2>/dev/null; then
    set +e
    unshare "${unshare_args[@]}" bash "$0" --inside "$number" "$(id -u)" "$(id -g)" "${kept[@]+"${kept[@]}"}" -- "$@"
    rc=$?
    exit $rc
  fi
  echo "with-display.sh: no mount namespace here; this display's /tmp is shared" >&2
  start_display "$number"
else
  start_display ""
fi
run_command "$@"
exit $rc
