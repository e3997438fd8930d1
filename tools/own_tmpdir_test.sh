#!/usr/bin/env bash
# The leftover check of tools/own_tmpdir.sh: the folders it gives the command, and a file planted in
# each (the cache folder first: Mesa's shader cache went to the account's real home) failing it.
set -uo pipefail
check=$(dirname "$0")/own_tmpdir.sh
fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

# Every folder inside the temporary one, the shader cache off.
if ! out=$("$check" probe bash -c '
  for v in HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME; do
    case ${!v} in "$TMPDIR"/home/*|"$TMPDIR"/home) ;; *) echo "$v=${!v} is outside $TMPDIR"; exit 3 ;; esac
  done
  [ "${MESA_SHADER_CACHE_DISABLE:-}" = true ] || { echo "the shader cache is on"; exit 3; }' 2>&1); then
  fail "a clean command: $out"
fi
[ -z "$out" ] || fail "a clean command printed: $out"

# A file in each place fails the check and is named; the folder is removed all the same.
for place in '$XDG_CACHE_HOME/mesa_shader_cache/index' '$HOME/.config/pulse/cookie' '$XDG_DATA_HOME/game/save.ini' \
  '$TMPDIR/bench.XXXXXX/data.win'; do
  out=$("$check" probe bash -c "set -u; mkdir -p \"\$(dirname $place)\" && echo x >$place && echo \"\$TMPDIR\" >&3" 3>"${TMPDIR:-/tmp}/own_tmpdir_test.$$" 2>&1)
  rc=$?
  tmp=$(cat "${TMPDIR:-/tmp}/own_tmpdir_test.$$"); rm -f "${TMPDIR:-/tmp}/own_tmpdir_test.$$"
  name=$(basename "$place")
  [ "$rc" -eq 1 ] || fail "$place: exit code $rc, expected 1"
  [[ "$out" == *"Left behind by probe"* && "$out" == *"$name"* ]] || fail "$place: not listed: $out"
  [ ! -e "$tmp" ] || fail "$place: $tmp was not removed"
done

# The command's own failure keeps its code, leftovers or not.
"$check" probe bash -c 'exit 7' 2>/dev/null; rc=$?
[ "$rc" -eq 7 ] || fail "a failing command: exit code $rc, expected 7"
"$check" probe bash -c 'touch "$HOME/left"; exit 7' 2>/dev/null; rc=$?
[ "$rc" -eq 7 ] || fail "a failing command with leftovers: exit code $rc, expected 7"

[ "$fails" -eq 0 ] && echo "own_tmpdir: all cases passed"
exit $((fails > 0))
