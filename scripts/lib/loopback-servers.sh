# shellcheck shell=bash
# Sourced by the test scripts: this clone's loopback servers (tools/devsupport/loopback_server.py),
# which end by themselves once the test that started them is gone.

# no_servers_left STAGE: fails, naming each, when a server of this clone outlives the stage's
# tests by more than a few seconds, and ends those servers so that later stages start clean.
no_servers_left() {
    local stage=$1 script left="" tries
    # Python running the script's path: a compiler given that path (as the test build is) is no server.
    script=$(printf '%s' "$root/tools/devsupport/loopback_server.py" | sed 's/[][\\.*^$+?(){}|]/\\&/g')
    script="^[^ ]*python[0-9.]* $script( |\$)"
    for tries in $(seq 50); do
        left=$(pgrep -af -- "$script" || true)
        [ -n "$left" ] || return 0
        sleep 0.1
    done
    printf '[test] error: loopback servers outlived the %s:\n%s\n' "$stage" "$left" >&2
    pkill -f -- "$script" || true
    return 1
}
