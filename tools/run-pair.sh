#!/usr/bin/env bash
# Starts two copies of the messenger, "Alice" and "Bob", on two private test hosts joined by a veth
# pair, both showing their windows on this display. Nothing reaches a real network: each copy's only
# interface leads to the other. Ending either copy, or Ctrl-C here, ends both and removes the hosts.
#
#   tools/run-pair.sh PROGRAM     (PROGRAM: the built corvane; its copies live beside it in run/)
#
# As root the hosts are named namespaces (tools/netns-pair.sh); otherwise they are made in a user
# namespace. Where neither works, one copy starts alone with only loopback.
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

# Both windows open in the middle of the screen; where xdotool is at hand, Bob's moves to the right
# of Alice's so that both are seen.
apart() {
    command -v xdotool >/dev/null || return 0
    local w i
    for i in $(seq 50); do
        w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -1)
        [ -n "$w" ] && break
        sleep 0.2
    done
    [ -n "$w" ] || return 0
    eval "$(xdotool getwindowgeometry --shell "$w")"
    xdotool windowmove "$w" $((X + WIDTH / 2 + 20)) "$Y"
    w=$(xdotool search --onlyvisible --name '^corvane$' 2>/dev/null | grep -v "^$w\$" | head -1)
    [ -n "$w" ] && xdotool windowmove "$w" $((X - WIDTH / 2 - 20)) "$Y"
}

# Inside the pair: run both copies, each with its own temporary folder, until one of them ends.
# $1 and $2 are commands that enter Alice's and Bob's host. Fixed hardware addresses keep each
# copy's machine id from run to run, so the friend lists do not fill with yesterday's hosts.
both() {
    local enter_a=$1 enter_b=$2 tmp a b
    $enter_a ip link set eth0 address 02:c0:7a:00:00:01
    $enter_b ip link set eth0 address 02:c0:7a:00:00:02
    tmp=$(mktemp -d)
    mkdir -p "$tmp/alice" "$tmp/bob"
    $enter_a env TMPDIR="$tmp/alice" "$(folder Alice)/corvane" &
    a=$!
    $enter_b env TMPDIR="$tmp/bob" "$(folder Bob)/corvane" &
    b=$!
    trap 'kill -TERM $a $b 2>/dev/null' INT TERM
    apart "$b" &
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

export RUN_PAIR_STEP
if [ "$(id -u)" -eq 0 ] && command -v ip >/dev/null; then
    RUN_PAIR_STEP=named NETNS_PREFIX=crvrun NETNS_SUBNET=$subnet exec "$here/netns-pair.sh" run -- "$0" "$prog"
fi
if unshare -rn true 2>/dev/null; then
    RUN_PAIR_STEP=userns exec unshare -rn --kill-child -- "$0" "$prog"
fi
say "network namespaces cannot be made here (not root, no user namespaces): starting one copy with only"
say "loopback, which finds no peer."
exec "$here/sandbox.sh" "$(folder Alice)/corvane"
