#!/usr/bin/env bash
# Copies the Material Symbols icons the application draws, with their licence, into assets/icons.
# Fetches the pinned package version with npm into a temporary folder; the build itself never needs the network.
# Usage: tools/icons/fetch_icons.sh   (run again after adding a name to ICONS)
set -euo pipefail

PACKAGE=@material-symbols/svg-400
VERSION=0.48.2
STYLE=outlined
ICONS=(
    add_location
    arrow_back
    corporate_fare
    call
    chat_bubble
    check
    content_copy
    delete
    group
    key
    local_shipping
    login
    mail
    menu_book
    more_vert
    notifications
    person
    photo_camera
    public
    refresh
    visibility
    visibility_off
    add
    add_box
    chevron_right
    event_available
    flight
    help
    person_add
    search
    security
    view_column
    location_on
    image
    navigation
    share
    send
    history
    layers
    local_parking
    edit
    info
    beach_access
    warning
    keyboard_arrow_down
    close
    calendar_month
    schedule
    description
    check_circle
    arrow_forward
    map
    attach_file
    mobile_off
    download
    download_for_offline
    upload_file
    arrow_downward
    link
    link_off
    directions
    manage_accounts
    chevron_left
    photo_library
    picture_as_pdf
    hourglass_empty
    error
    open_in_full
    note_add
    draft
    lock
    pin_history
    play_arrow
    pause
    location_disabled
    warehouse
    fence
    receipt_long
    upload
    swap_vert
    satellite_alt
    touch_app
    assignment_return
    route
    add_comment
    arrow_upward
    undo
    delete_sweep
    pan_tool
    draw
    polyline
    logout
    edit_location_alt
    pentagon
    stop
)

root="$(cd "$(dirname "$0")/../.." && pwd)"
target="$root/assets/icons"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

tarball="$(cd "$tmp" && npm pack --silent "$PACKAGE@$VERSION")"
members=(package/LICENSE)
for icon in "${ICONS[@]}"; do
    members+=("package/$STYLE/$icon.svg")
done
tar -xzf "$tmp/$tarball" -C "$tmp" "${members[@]}"

mkdir -p "$target"
find "$target" -maxdepth 1 -name '*.svg' -delete
for icon in "${ICONS[@]}"; do
    cp "$tmp/package/$STYLE/$icon.svg" "$target/$icon.svg"
done
cp "$tmp/package/LICENSE" "$target/LICENSE"
echo "fetch_icons: ${#ICONS[@]} icons of $PACKAGE $VERSION ($STYLE) in $target"
