#!/usr/bin/env bash
# Starts two copies of the messenger, "Alice" and "Bob", on two private test hosts joined by a veth
# pair, both showing their windows on this display. Nothing reaches a real network: each copy's only
# interface leads to the other. Ending either copy, or Ctrl-C here, ends both and removes the hosts.
#
#   tools/run-pair.sh PROGRAM     (PROGRAM: the built corvane; its copies live beside it in run/)
#
# As root the hosts are named namespaces (tools/netns-pair.sh); otherwise they are made in a user
# namespace. Where no veth pair can be made, one copy starts alone with only loopback; where no
# network namespace can be made at all, nothing starts (the copy would broadcast onto the network).
set -u
prog=$(readlink -f "${1:?usage: run-pair.sh PROGRAM}")
here=$(cd "$(dirname "$0")" && pwd)
runs=$(dirname "$prog")/../run
subnet=10.213.251

say() { echo "run-pair: $*" >&2; }

# A program folder per user, kept between runs (friend list, chat logs, received files), with the
# program copied afresh and the nickname preset once.
folder() {
    local dir=$runs/$1
    mkdir -p "$dir"
    cp -f "$prog" "$dir/corvane"
    [ -e "$dir/myname.ini" ] || printf '[talvik]\nmyname=%s\n' "$1" >"$dir/myname.ini"
    (cd "$dir" && pwd)
}

# Alice's windows keep to the left of the screen's middle and Bob's to the right: the main window at
# the top, the conversation list below it. Each is placed once, when it first shows (a window that
# the user moves stays where it is put), for as long as both copies run; only where xdotool is at
# hand. Other windows (boxes, dialogs, the full-screen capture) are left where they open: a box is
# captioned "Corvane" too, and told apart by being modal.
arrange() {
    command -v xdotool >/dev/null || return 0
    local WIDTH HEIGHT X Y SCREEN placed=" " pid w x y top
    eval "$(xdotool getdisplaygeometry --shell 2>/dev/null)"
    [ -n "${WIDTH:-}" ] || return 0
    local sw=$WIDTH sh=$HEIGHT
    top=$(((sh - 1000) / 2))
    [ "$top" -lt 0 ] && top=0
    while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do
        for pid in "$1" "$2"; do
            for w in $(xdotool search --all --onlyvisible --pid "$pid" --name '^(Corvane|所有会话)$' 2>/dev/null); do
                case $placed in *" $w "*) continue ;; esac
                placed="$placed$w "
                xprop -id "$w" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_MODAL && continue
                eval "$(xdotool getwindowgeometry --shell "$w")"
                if [ "$pid" = "$1" ]; then x=$((sw / 2 - WIDTH - 10)); else x=$((sw / 2 + 10)); fi
                [ $((x + WIDTH)) -gt "$sw" ] && x=$((sw - WIDTH))
                [ "$x" -lt 0 ] && x=0
                y=$top
                [ "$(xdotool getwindowname "$w")" = Corvane ] || y=$((top + 520))
                [ $((y + HEIGHT)) -gt "$sh" ] && y=$((sh - HEIGHT))
                [ "$y" -lt 0 ] && y=0
                xdotool windowmove "$w" "$x" "$y"
            done
        done
        sleep 0.5
    done
}

# Inside the pair: run both copies, each with its own temporary folder, until one of them ends.
# $1 and $2 are commands that enter Alice's and Bob's host. Fixed hardware addresses keep each
# copy's machine id from run to run, so the friend lists do not fill with yesterday's hosts.
both() {
    local enter_a=$1 enter_b=$2 tmp a b
    $enter_a ip link set eth0 address 02:c0:7a:00:00:01
    $enter_b ip link set eth0 address 02:c0:7a:00:00:02
    tmp=$(mktemp -d)
    mkdir -p -m 700 "$tmp/alice/runtime" "$tmp/bob/runtime"
    $enter_a env TMPDIR="$tmp/alice" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$tmp/alice/runtime}" "$(folder Alice)/corvane" &
    a=$!
    $enter_b env TMPDIR="$tmp/bob" XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$tmp/bob/runtime}" "$(folder Bob)/corvane" &
    b=$!
    trap 'kill -TERM $a $b 2>/dev/null' INT TERM
    arrange "$a" "$b" &
    say "Alice and Bob are running; end either one (tray menu) or press Ctrl-C to end both."
    wait -n $a $b
    kill -TERM $a $b 2>/dev/null
    wait $a $b 2>/dev/null
    rm -rf "$tmp"
}

case "${RUN_PAIR_STEP:-}" in
named) # called by netns-pair.sh run, with the hosts' names exported
    both "ip netns exec $NETNS_NS_1" "ip netns exec $NETNS_NS_2"
    exit 0
    ;;
userns) # root of a fresh user namespace, already in Alice's network namespace
    ip link set lo up
    unshare -n sleep infinity &
    holder=$!
    sleep 0.2
    ip link add eth0 type veth peer name eth1 || exit 1
    ip link set eth1 netns "$holder" || exit 1
    nsenter -t "$holder" -n sh -c "ip link set lo up && ip link set eth1 name eth0 && \
        ip addr add $subnet.2/24 brd + dev eth0 && ip link set eth0 up && ip route add default dev eth0" || exit 1
    ip addr add "$subnet.1/24" brd + dev eth0 && ip link set eth0 up && ip route add default dev eth0 || exit 1
    both "" "nsenter -t $holder -n"
    kill "$holder" 2>/dev/null
    exit 0
    ;;
esac

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    say "no display to show the windows on (DISPLAY is not set): run it in a desktop session."
    exit 1
fi

# Whether a veth pair can be made in a fresh network namespace (with -r: of a user namespace).
can_pair() { command -v ip >/dev/null && unshare "$@" -n ip link add eth0 type veth peer name eth1 2>/dev/null; }

export RUN_PAIR_STEP
if [ "$(id -u)" -eq 0 ] && can_pair; then
    RUN_PAIR_STEP=named NETNS_PREFIX=crvrun NETNS_SUBNET=$subnet exec "$here/netns-pair.sh" run -- "$0" "$prog"
fi
if can_pair -r; then
    RUN_PAIR_STEP=userns exec unshare -rn --kill-child -- "$0" "$prog"
fi
if unshare -rn true 2>/dev/null || { [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; }; then
    say "two test hosts cannot be made here (no veth pairs in network namespaces): starting one copy"
    say "with only loopback, which finds no peer."
    exec "$here/sandbox.sh" "$(folder Alice)/corvane"
fi
say "network namespaces cannot be made here (not root, no user namespaces), and the messenger would"
say "broadcast onto the real network: nothing is started. On a LAN, run $prog itself."
exit 1
