#!/usr/bin/env bash
# Runs a command with a temporary folder of its own, which must be empty afterwards: every test and
# benchmark removes what it made. TMPDIR is the folder; HOME is its folder "home", with
# XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME inside, so a file written into a home, a
# configuration or a cache is caught the same way. Mesa keeps its shader cache in $XDG_CACHE_HOME,
# else in the home the password database names (not $HOME): the cache is switched off, and its
# folder points inside too. Lists what was left and fails on it (exit 1 unless the command itself
# failed: then its own code).
#   tools/own_tmpdir.sh WHAT command [arguments]     (WHAT names the folder and the messages)
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: tools/own_tmpdir.sh WHAT command [arguments]" >&2
  exit 2
fi
what=$1; shift
tmp=$(mktemp -d "${TMPDIR:-/tmp}/runner-$what.XXXXXX") || exit 1
mkdir "$tmp/home"
status=0
TMPDIR=$tmp HOME=$tmp/home XDG_DATA_HOME=$tmp/home/.local/share XDG_CONFIG_HOME=$tmp/home/.config \
  XDG_CACHE_HOME=$tmp/home/.cache MESA_SHADER_CACHE_DISABLE=true "$@" || status=$?
left=$( (cd "$tmp" && find . -mindepth 1 -maxdepth 3 ! -path ./home ! -path './home/*' &&
  find ./home -mindepth 1 -maxdepth 6) | sed 's|^\./|  |' | sort)
rm -rf "$tmp"
if [ -n "$left" ]; then
  echo "Left behind by $what in its temporary folder (TMPDIR=$tmp, HOME=$tmp/home, now removed):" >&2
  echo "$left" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
