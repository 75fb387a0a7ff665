#!/bin/sh
# Runs a command on the current X display with a window manager, which JUCE needs before it
# counts the process as in the foreground (and so shows tooltips). Use under xvfb-run.
matchbox-window-manager -use_titlebar no >/dev/null 2>&1 &
wm=$!
sleep 1
"$@"
rc=$?
kill $wm 2>/dev/null
exit $rc
