#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Idempotent: it asks apt only
# when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libcjson-dev libjpeg-dev libpng-dev
  libwxgtk3.2-dev libglib2.0-dev xvfb xauth
  imagemagick openbox x11-utils xdotool xclip
  # the desktop's openers the program starts: the mail composer and the folder viewer
  xdg-utils
  # the reference loggers the logging benchmark measures itself against
  liblog4cpp5-dev libspdlog-dev
)

# The RDP end-to-end test's server, client and add-in headers. Optional: without them that test
# skips with the reason and everything else builds and runs as before.
rdp_packages=(xrdp xorgxrdp freerdp2-x11 freerdp2-dev)

missing_of() {
  local p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}
missing=($(missing_of "${packages[@]}"))
rdp_missing=($(missing_of "${rdp_packages[@]}"))

if [ ${#missing[@]} -eq 0 ] && [ ${#rdp_missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || [ ${#missing[@]} -eq 0 ]
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ ${#rdp_missing[@]} -gt 0 ]; then
  echo "setup: installing ${rdp_missing[*]} (RDP end-to-end test)"
  $sudo apt-get install -y -qq --no-install-recommends "${rdp_missing[@]}" >/dev/null ||
    echo "setup: ${rdp_missing[*]} could not be installed; the RDP end-to-end test will skip"
fi
