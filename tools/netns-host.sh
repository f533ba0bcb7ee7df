#!/usr/bin/env bash
# netns-host.sh CMD [ARG..]: runs CMD in a network namespace of its own that looks like one host of a
# LAN: loopback up, and eth0 with 10.99.0.1/24 (and 10.99.0.2 for scripted peers beside the program)
# carrying the default route, so that a broadcast to 255.255.255.255 succeeds. eth0 is one end of a
# veth pair whose other end (eth1, no address) stays in the same namespace: nothing can leave it.
# CMD keeps the process id of this script (every step execs), so /proc/PID/ns/net is its namespace.
set -eu
[ $# -gt 0 ] || { echo "usage: netns-host.sh CMD [ARG..]" >&2; exit 2; }
setup='ip link set lo up &&
ip link add eth0 type veth peer name eth1 &&
ip link set eth1 up &&
ip addr add 10.99.0.1/24 brd + dev eth0 &&
ip addr add 10.99.0.2/24 brd + dev eth0 &&
ip link set eth0 up &&
ip route add default dev eth0 &&
exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- sh -c "$setup" netns-host "$@"
else
    exec unshare -rn -- sh -c "$setup" netns-host "$@"
fi
