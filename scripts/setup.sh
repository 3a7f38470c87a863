#!/usr/bin/env bash
# Installs everything the project needs to build and test on Debian 12 (apt-get only).
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev libsqlite3-dev sqlite3
  nlohmann-json3-dev libyaml-cpp-dev libcli11-dev libfmt-dev
  libcrypt-dev libssl-dev
  libstb-dev libwebp-dev
  libhowardhinnant-date-dev tzdata
  json-schema-test-suite
  libcairo2-dev libfreetype-dev libfribidi-dev fonts-dejavu-extra poppler-utils
  curl
)

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${packages[@]}"
