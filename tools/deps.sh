#!/usr/bin/env bash
# Makes sure the Debian packages that the build, the tests and the demo need
# are installed.  As root, missing packages are installed with apt-get;
# otherwise the script names them and fails.
set -euo pipefail

packages=(
  g++ make cmake
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  r-base-core r-base-dev r-cran-testthat
  r-cran-spatstat r-cran-spatstat.data r-cran-spatstat.model
  r-cran-spatstat.random r-cran-withr
  r-cran-future r-cran-future.apply r-cran-progressr
  devscripts clang-format
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "missing Debian packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
