#!/bin/sh
# The slow check of the yoga fixture: installs yoga-layout with npm into a scratch folder, lays the
# fixture's trees out again through node, requires the committed fixture to be what yoga gives,
# and compares the kit with the regenerated rectangles.
#   flexbox_yoga_check.sh <tests/ui folder> <ui_tests program> <scratch folder>
# Exits 77 (skipped) when npm cannot fetch the package.
set -eu
src=$1 tests=$2 work=$3
mkdir -p "$work"
# npm keeps its cache, logs and update check beside the package, never in HOME.
export npm_config_cache="$work/npm-cache" npm_config_update_notifier=false
if [ ! -f "$work/node_modules/yoga-layout/package.json" ]; then
  if ! npm install --prefix "$work" --no-save --no-audit --no-fund yoga-layout@3.2.1; then
    echo "npm could not install yoga-layout@3.2.1; skipped" >&2
    exit 77
  fi
fi
node "$src/flexbox_yoga.mjs" "$work" "$src/flexbox_cases.json" "$work/flexbox_yoga_fixture.json"
if ! cmp -s "$work/flexbox_yoga_fixture.json" "$src/flexbox_yoga_fixture.json"; then
  echo "yoga gives other rectangles than tests/ui/flexbox_yoga_fixture.json holds; after checking" >&2
  echo "the change, refresh it with: node $src/flexbox_yoga.mjs $work $src/flexbox_cases.json $src/flexbox_yoga_fixture.json" >&2
  exit 1
fi
FLEXBOX_YOGA_FIXTURE="$work/flexbox_yoga_fixture.json" exec "$tests" --gtest_brief=1 \
  --gtest_filter='FlexboxLayout.MatchesTheYogaFixture:FlexboxLayout.HandComputedRectangles'
