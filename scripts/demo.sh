#!/usr/bin/env bash
# Installs the packages, builds the SDK and runs the demo program against emulated cameras.
# Usage: scripts/demo.sh [--no-install]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
if [ "${1:-}" = "--no-install" ]; then shift; else scripts/install-packages.sh; fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
export ZKR_EMULATED_CAMERAS="${ZKR_EMULATED_CAMERAS-usb:ZA000101:PX_K0310M;usb:ZA000102:PX_K4100C;drn:4711:9}"
export ZKR_SETTINGS_DIR="${ZKR_SETTINGS_DIR:-$here/build/default/demo-settings}"
if [ -x build/default/bin/zkr_demo ]; then
  exec build/default/bin/zkr_demo "$@"
else
  echo "The demo program is not built yet." >&2
fi
