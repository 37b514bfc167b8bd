#!/usr/bin/env bash
# Installs the build into a temporary prefix, starts the installed quorlen on a virtual X
# display, waits for its window, saves a screenshot in the build directory, closes the window the
# way a window manager does and expects the program to end by itself with status 0.
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
shot="$build/quorlen-screenshot.png"
prefix=$(mktemp -d "${TMPDIR:-/tmp}/quorlen-prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
desktop=share/applications/io.github.quorlen.Quorlen.desktop
for file in bin/quorlen lib/quorlen/libApp.so "$desktop" \
    share/icons/hicolor/scalable/apps/quorlen.svg share/icons/hicolor/256x256/apps/quorlen.png; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done
runpath=$(readelf -d "$prefix/bin/quorlen" | sed -n 's/.*R\(UN\)\?PATH.*\[\(.*\)\]/\2/p')
[ "$runpath" = '$ORIGIN/../lib/quorlen' ] || { echo "unexpected run-path: $runpath"; exit 1; }
if ldd "$prefix/bin/quorlen" | grep -F 'libApp.so' | grep -vqF "$prefix/bin/../lib/quorlen/libApp.so"; then
  echo "the installed program does not load the installed libApp.so:"; ldd "$prefix/bin/quorlen" | grep libApp
  exit 1
fi

# The desktop ties the window to its entry by the window's class.
wm_class=$(sed -n 's/^StartupWMClass=//p' "$prefix/$desktop")
export QUORLEN_PROGRAM="$prefix/bin/quorlen" QUORLEN_SHOT="$shot" QUORLEN_CLOSE="$here/close_window.py"
export QUORLEN_WM_CLASS="$wm_class"
export ASAN_OPTIONS=detect_leaks=0
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
rm -f "$shot"
exec xvfb-run -a -s '-screen 0 1400x900x24' bash -c '
  set -u
  # Under load the server may not take connections yet when xvfb-run goes on.
  for _ in $(seq 1 100); do xwininfo -root > /dev/null 2>&1 && break; sleep 0.1; done
  "$QUORLEN_PROGRAM" > "$HOME/quorlen.out" 2>&1 &
  pid=$!
  window=""
  for _ in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || { echo "quorlen ended before showing its window"; cat "$HOME/quorlen.out"; exit 1; }
    window=$(xwininfo -root -tree | grep -F "\"Quorlen\": (\"quorlen\"" | head -n 1 | awk "{ print \$1 }")
    if [ -n "$window" ] && xwininfo -id "$window" | grep -q "Map State: IsViewable"; then break; fi
    window=""
    sleep 0.1
  done
  [ -n "$window" ] || { echo "no Quorlen window appeared"; kill "$pid"; exit 1; }
  xwininfo -id "$window" | grep -E "Width|Height"
  class=$(xprop -id "$window" WM_CLASS | sed -n "s/.*= \"[^\"]*\", \"\([^\"]*\)\"$/\1/p")
  [ -n "$class" ] && [ "$class" = "$QUORLEN_WM_CLASS" ] ||
    { echo "window class \"$class\" does not match StartupWMClass=$QUORLEN_WM_CLASS"; kill "$pid"; exit 1; }
  echo "window class: $class"
  # Take pictures until one shows the painted screen (text and icons give many colours).
  colours=0
  for _ in $(seq 1 100); do
    if import -window "$window" "$QUORLEN_SHOT" 2>/dev/null; then
      colours=$(identify -format "%k" "$QUORLEN_SHOT" 2>/dev/null || echo 0)
      [ "$colours" -gt 50 ] && break
    fi
    sleep 0.1
  done
  [ "$colours" -gt 50 ] || { echo "no painted screenshot ($colours colours)"; kill "$pid"; exit 1; }
  echo "screenshot: $QUORLEN_SHOT"
  python3 "$QUORLEN_CLOSE" "$window"
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then echo "quorlen still runs after its window closed"; kill "$pid"; exit 1; fi
  wait "$pid"; status=$?
  [ "$status" -eq 0 ] || { echo "quorlen ended with status $status"; cat "$HOME/quorlen.out"; exit 1; }
  echo "quorlen ended with status 0 when its window closed"
'
