#!/usr/bin/env bash
# Writes the country border table of the imagery clip (quorvane/fleet/borders/country_borders_data.cpp) from the
# Natural Earth 1:10m countries as the npm package world-atlas carries them (TopoJSON).
# Fetches the pinned package version with npm into a temporary folder; the build itself never needs the network.
# Usage: tools/borders/make_borders.sh   (run again after changing the version or the list of countries)
set -euo pipefail

PACKAGE=world-atlas
VERSION=2.0.2

root="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

tarball="$(cd "$tmp" && npm pack --silent "$PACKAGE@$VERSION")"
tar -xzf "$tmp/$tarball" -C "$tmp" package/countries-10m.json package/LICENSE
node "$root/tools/borders/make_borders.mjs" "$tmp/package/countries-10m.json" \
    "$root/quorvane/fleet/borders/country_borders_data.cpp" "$PACKAGE $VERSION"
