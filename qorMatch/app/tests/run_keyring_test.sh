#!/bin/sh
# Runs the keyring test binary ($1) on a private session bus with an unlocked keyring daemon in
# a temporary home, so that nothing of the user's own keyring is touched.
set -eu
binary=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home"
export XDG_RUNTIME_DIR="$tmp/run"
export XDG_DATA_HOME="$HOME/.local/share"
export XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The daemon leaves with the private bus when the test ends. Not exec: the shell stays to remove
# the temporary home.
dbus-run-session -- sh -c \
    'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$1"' \
    keyring "$binary"
