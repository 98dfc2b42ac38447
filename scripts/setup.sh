#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with. Idempotent: it asks apt only
# when something is missing. scripts/setup.sh [--fuzz]: --fuzz adds clang and libFuzzer for the fuzz
# targets (scripts/fuzz.sh); CI (LUMIDEX_CI=1) always adds them.
#
# The RDP end-to-end test's packages are optional on a developer's machine: when they cannot be
# installed that test skips with the reason. Under LUMIDEX_CI=1 nothing is optional: a package
# that cannot be installed fails the setup.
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
ci=0
[ "${LUMIDEX_CI:-0}" = 1 ] && ci=1
# The fuzz targets' compiler and libFuzzer's runtime.
if [ "$ci" = 1 ] || [ "${1:-}" = --fuzz ]; then
  packages+=(clang libclang-rt-14-dev)
fi

# The RDP end-to-end test's server, client and add-in headers.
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
total=$((${#packages[@]} + ${#rdp_packages[@]}))

if [ ${#missing[@]} -gt 0 ] || [ ${#rdp_missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  if ! $sudo apt-get update -qq; then
    # Without fresh lists the optional RDP packages may still fail on their own below; what the
    # build needs, or anything under CI, may not.
    if [ ${#missing[@]} -gt 0 ] || [ "$ci" = 1 ]; then
      echo "setup: FAILED: apt-get update" >&2
      exit 1
    fi
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  if [ ${#rdp_missing[@]} -gt 0 ]; then
    echo "setup: installing ${rdp_missing[*]} (RDP end-to-end test)"
    if ! $sudo apt-get install -y -qq --no-install-recommends "${rdp_missing[@]}" >/dev/null; then
      if [ "$ci" = 1 ]; then
        echo "setup: FAILED: ${rdp_missing[*]} could not be installed, and under LUMIDEX_CI=1 the RDP end-to-end test may not skip" >&2
        exit 1
      fi
      echo "setup: ${rdp_missing[*]} could not be installed; the RDP end-to-end test will skip"
    fi
  fi
fi

still_missing=($(missing_of "${packages[@]}" "${rdp_packages[@]}"))
echo "setup: $((total - ${#still_missing[@]})) of $total packages present${still_missing[*]:+ (missing: ${still_missing[*]})}"
