#!/bin/sh
# The slow check of the skeleton oracle: installs the skeleton tool's own runtime with npm into a
# scratch folder, poses the oracle cases again through node, requires the committed answers to be
# what it gives, and compares the runtime with the regenerated answers.
#   skeleton_oracle_check.sh <tests/skeleton folder> <skeleton_tests program> <scratch folder>
# Exits 77 (skipped) when npm cannot fetch the package.
set -eu
src=$1 tests=$2 work=$3
pkg=@esotericsoftware/spine-core@4.1.56
mkdir -p "$work"
# npm keeps its cache, logs and update check beside the package, never in HOME.
export npm_config_cache="$work/npm-cache" npm_config_update_notifier=false
if [ ! -f "$work/node_modules/@esotericsoftware/spine-core/package.json" ]; then
  if ! npm install --prefix "$work" --no-save --no-audit --no-fund "$pkg"; then
    echo "npm could not install $pkg; skipped" >&2
    exit 77
  fi
fi
node "$src/skeleton_oracle.mjs" "$work" "$src/oracle" "$work/expected.json"
if ! cmp -s "$work/expected.json" "$src/oracle/expected.json"; then
  echo "the tool's runtime gives other poses than tests/skeleton/oracle/expected.json holds; after checking" >&2
  echo "the change, refresh it with: node $src/skeleton_oracle.mjs $work $src/oracle $src/oracle/expected.json" >&2
  exit 1
fi
SKELETON_ORACLE_EXPECTED="$work/expected.json" exec "$tests" --gtest_brief=1 --gtest_filter='SkeletonOracle.*'
