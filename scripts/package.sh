#!/usr/bin/env bash
# Installs what is missing, builds what the Debian packages hold (the three
# programs, their manual pages, the changelog) and makes the packages
# dormikon-configurator and dormikon-cli in the build folder (BUILD_DIR,
# default build; the demo's folder does). Works from a fresh clone and in a
# folder that holds only part of the build.
#
# dormikon-cli is made from a build without the window of its own
# (BUILD_DIR-cli, -DDORMIKON_GUI=OFF), so that it holds no code of the window;
# the window's build makes dormikon-configurator.
# DORMIKON_QT=6 builds them with Qt 6 (its packages: scripts/qt6-packages.txt)
# instead of Qt 5, the default.
set -euo pipefail
cd "$(dirname "$0")/.."
qt="${DORMIKON_QT:-5}"
if [ "$qt" = 6 ]; then
    DORMIKON_EXTRA_PACKAGES="${DORMIKON_EXTRA_PACKAGES:-} $(grep -v '^\s*#' scripts/qt6-packages.txt | tr '\n' ' ')"
    export DORMIKON_EXTRA_PACKAGES
fi
bash scripts/install-deps.sh
build="${BUILD_DIR:-build}"

# BUILD_DIR COMPONENTS CMAKE_OPTION...: configures, builds what the
# components' packages hold and makes them.
make_packages() {
    local dir="$1" components="$2"
    shift 2
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORMIKON_QT="$qt" "$@"
    local targets=(dormikon-cli dormikon-doorphone-sim dormikon_package_files)
    [[ "$components" == *configurator* ]] && targets+=(dormikon-configurator)
    cmake --build "$dir" --parallel --target "${targets[@]}"
    (cd "$dir" && cpack -G DEB -D CPACK_COMPONENTS_ALL="$components")
}

make_packages "$build" configurator -DDORMIKON_GUI=ON
make_packages "$build-cli" cli -DDORMIKON_GUI=OFF
cp "$build-cli"/dormikon-cli_*.deb "$build/"
echo "package: the packages are in $build:"
ls -1 "$build"/dormikon-cli_*.deb "$build"/dormikon-configurator_*.deb
