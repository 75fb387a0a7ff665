#!/bin/bash
# Runs a command on a private virtual X display:
#   virtual-display.sh [--window-manager] command [args...]
# With --window-manager a window manager runs there too, which JUCE needs before it counts the
# process as in the foreground (and so shows tooltips and hands out the keyboard focus).
#
# -noreset: a server resets whenever its last client leaves, and refuses connections meanwhile;
# the probes below come and go while the window manager may still be connecting.
#
# Each run takes a display number of its own at random from a high range and Xvfb writes it to
# a pipe once it accepts connections (-displayfd). Letting servers pick the lowest free number
# (xvfb-run -a, or -displayfd alone) makes parallel runs race for the same one while another
# server is just ending, and then clients connect to the wrong or a vanishing server.
set -u

dir=$(mktemp -d)
cleanup() {
    [ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

mkfifo "$dir/display"
number=
for attempt in 1 2 3 4 5 6 7 8 9 10; do
    candidate=$((200 + RANDOM % 3800))
    Xvfb ":$candidate" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
    xvfb=$!

    # Xvfb closes the pipe without a number when the display is taken; then try another.
    if read -r -t 30 number <"$dir/display" && [ -n "$number" ]; then
        break
    fi

    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=
    number=
done

if [ -z "$number" ]; then
    echo "virtual-display: the X server did not start" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi

export DISPLAY=":$number"

if [ "${1:-}" != "--window-manager" ]; then
    "$@"
    exit
fi

shift

matchbox-window-manager -use_titlebar no >"$dir/wm.log" 2>&1 &
wm=$!

# The window manager announces itself on the root window once it manages windows; a busy
# machine can take a while to get there.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
    tries=$((tries + 1))

    if [ $tries -ge 300 ] || ! kill -0 "$wm" 2>/dev/null; then
        echo "virtual-display: the window manager did not start" >&2
        cat "$dir/wm.log" >&2
        exit 1
    fi

    sleep 0.1
done

"$@"
