#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up, so nothing can leave the
# machine (the messenger broadcasts on 255.255.255.255 when its main window shows).
set -eu
if [ "${CORVANE_SANDBOXED:-}" = 1 ]; then exec "$@"; fi
export CORVANE_SANDBOXED=1
if [ "$(id -u)" -eq 0 ]; then
    exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' sandbox "$@"
else
    exec unshare -rn -- sh -c 'ip link set lo up && exec "$@"' sandbox "$@"
fi
