#!/usr/bin/env bash
# Measures the built client in the demo village on a private Xvfb display
# with Mesa's llvmpipe, and prints three figures:
#
#   start   seconds from starting the program to the village drawn on screen
#           (the login is sent as soon as the login window shows; "drawn" is
#           the first capture of the view that matches the settled view)
#   fps     frames per second with the view at 1280x720 (Mesa's own counter,
#           GALLIUM_HUD dumped to a file, averaged over FPS_SECONDS)
#   rss     resident memory after WALK_SECONDS of walking around the village
#           (movement keys sent with xdotool), and the peak
#
#   tools/client-figures.sh [build dir, default build] [walk seconds, default 300]
#
# Needs a built tree (scripts/run builds one in build/), Xvfb, xdotool,
# xwininfo, xwd and python3. Nothing here touches the user's preferences:
# the client runs with a throw-away home folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
walk_seconds=${2:-300}
settle_seconds=${SETTLE_SECONDS:-60}
fps_seconds=${FPS_SECONDS:-20}
view_width=1280
view_height=720

work=$(mktemp -d /tmp/quelora-figures.XXXXXX)
# shellcheck source=tools/client-session.sh
. tools/client-session.sh
cleanup() {
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT

since() { echo "$(now) - $1" | bc -l | xargs printf '%.2f'; }

start_display
use_throwaway_home
start_demo_server "$build"
# The password is typed into the login window as a user would: it is never
# written into the preferences. EXTRA_PREFERENCES="renderer=1" adds lines of
# its own (one per word).
: >"$XDG_CONFIG_HOME/Quelora/Quelora Preferences"
for line in ${EXTRA_PREFERENCES:-}; do echo "$line" >>"$XDG_CONFIG_HOME/Quelora/Quelora Preferences"; done

# The client, with Mesa counting its frames.
mkdir -p "$work/hud" "$work/shots"
export GALLIUM_HUD=fps GALLIUM_HUD_VISIBLE=false GALLIUM_HUD_DUMP_DIR="$work/hud" GALLIUM_HUD_PERIOD=0.5
start=$(now)
"$build/bin/quelora" --host 127.0.0.1 --port "$port" --ca "$ca" --user "$user" >"$work/client.txt" 2>&1 &
client=$!
pids+=($client)

login=$(xdotool search --sync --name '^Quelora Login$' | head -n 1)
# With the user name given, the password field has the focus.
xdotool windowfocus --sync "$login" type --delay 0 "$password"
xdotool windowfocus --sync "$login" key Return

# Captures of the view, small, with the time since the start.
deadline=$(echo "$start + $settle_seconds" | bc -l)
while (($(echo "$(now) < $deadline" | bc -l))); do
  if view=$(view_window) && [ -n "$view" ]; then
    t=$(since "$start")
    xwd -silent -id "$view" 2>/dev/null | python3 tools/xwd-image.py sample "$work/shots/$t" 2>/dev/null || true
  fi
  sleep 0.1
done
final=$(ls "$work/shots" | sort -n | tail -n 1)
drawn=""
for shot in $(ls "$work/shots" | sort -n); do
  differing=$(python3 tools/xwd-image.py differ "$work/shots/$shot" "$work/shots/$final")
  # Within 2% of the settled view's 14,400 sampled pixels.
  if [ "$differing" -le 288 ]; then
    drawn=$shot
    break
  fi
done

# The view at 1280x720: the main window grows by what the view lacks (the
# panes share some of it, so a few rounds).
main=$(xdotool search --onlyvisible --name '^Quelora$' | head -n 1)
size_of() { xwininfo -id "$1" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w, h}'; }
for _ in 1 2 3 4 5 6; do
  view=$(view_window)
  read -r vw vh < <(size_of "$view")
  [ "$vw" -eq "$view_width" ] && [ "$vh" -eq "$view_height" ] && break
  read -r mw mh < <(size_of "$main")
  xdotool windowsize "$main" $((mw + view_width - vw)) $((mh + view_height - vh))
  sleep 2
done
view=$(view_window)
size=$(size_of "$view" | tr ' ' x)
xdotool windowfocus --sync "$main"
# FINAL_SHOT=file.png keeps a picture of the view at that size.
if [ -n "${FINAL_SHOT:-}" ]; then xwd -silent -id "$view" | python3 tools/xwd-image.py png "$FINAL_SHOT"; fi
before=$(wc -l <"$work/hud/fps")
sleep "$fps_seconds"
fps=$(tail -n +"$((before + 1))" "$work/hud/fps" | awk '{ s += $1; n++ } END { if (n) printf "%.1f", s / n }')

# Walking: forward all the time, a turn now and then, running in bursts.
rss_before=$(awk '/VmRSS/ {print $2}' "/proc/$client/status")
xwd -silent -id "$view" | python3 tools/xwd-image.py sample "$work/before-walk"
xdotool keydown w
walk_end=$(echo "$(now) + $walk_seconds" | bc -l)
step=0
while (($(echo "$(now) < $walk_end" | bc -l))); do
  case $((step % 4)) in
    0) xdotool keydown e; sleep 0.6; xdotool keyup e ;;
    1) xdotool keydown Control_L; sleep 2; xdotool keyup Control_L ;;
    2) xdotool keydown q; sleep 0.3; xdotool keyup q ;;
    3) sleep 1 ;;
  esac
  step=$((step + 1))
  sleep 2
done
xdotool keyup w
rss_after=$(awk '/VmRSS/ {print $2}' "/proc/$client/status")
xwd -silent -id "$view" | python3 tools/xwd-image.py sample "$work/after-walk"
moved=$(python3 tools/xwd-image.py differ "$work/before-walk" "$work/after-walk")
rss_peak=$(awk '/VmHWM/ {print $2}' "/proc/$client/status")

echo "start: village drawn ${drawn:-(not within ${settle_seconds} s)} s after the program started"
echo "fps:   ${fps} frames per second with the view at ${size} (llvmpipe, ${fps_seconds} s)"
echo "rss:   $((rss_before / 1024)) MiB before walking, $((rss_after / 1024)) MiB after ${walk_seconds} s of walking" \
  "(peak $((rss_peak / 1024)) MiB; the view changed on $moved of 14400 sampled pixels)"
