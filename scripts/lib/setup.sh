# shellcheck shell=bash
# Shared by the project's scripts: installs what is missing and builds.
# Sourced, not run.

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "This needs root: $*; run as root or install sudo." >&2
        return 1
    fi
}

# Installs the Debian packages that are not there yet; does nothing (and asks
# for nothing) when all of them are.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    as_root "$ROOT/scripts/lib/apt-get-in-turn" update -q
    as_root "$ROOT/scripts/lib/apt-get-in-turn" install -y -q --no-install-recommends "${missing[@]}"
}

# The Debian archive this machine's apt takes its packages from, so that
# what the scripts fetch themselves comes through the same mirror or proxy.
# Read from apt's lists (apt-get update makes them).
debian_mirror() {
    local uri
    # shellcheck disable=SC2016 # $(REPO_URI) is apt's placeholder, not the shell's
    uri=$(apt-get indextargets --format '$(REPO_URI)' 'Label: Debian' 'Target-Of: deb' |
          head -n1)
    if [ -z "$uri" ]; then
        echo "apt lists no Debian archive: run apt-get update" >&2
        return 1
    fi
    echo "${uri%/}"
}

# Lets dpkg install another architecture's packages beside the machine's own
# (multiarch), unless it does already: the cross builds link against them.
ensure_architecture() {
    dpkg --print-foreign-architectures | grep -qx "$1" || as_root dpkg --add-architecture "$1"
}

# Whether this release's archive has the package: apt's lists are read
# first where the machine has none yet.
release_has() {
    compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null ||
        as_root "$ROOT/scripts/lib/apt-get-in-turn" update -q >&2
    local candidate
    candidate=$(apt-cache policy "$1" 2>/dev/null | sed -n 's/^ *Candidate: //p')
    [ -n "$candidate" ] && [ "$candidate" != "(none)" ]
}

# Generates a locale (such as cs_CZ.UTF-8) unless the system has it already.
ensure_locale() {
    local name=${1%%.*} charset=${1#*.}
    # grep reads all: under pipefail, one that stopped early could fail the
    # pipe while locale still writes.
    locale -a | grep -ix "$name.${charset//-/}" >/dev/null ||
        as_root localedef -i "$name" -f "$charset" "$1"
}

# The Debian releases Tollaby is built and tested for (oldstable, stable).
# shellcheck disable=SC2034
DEBIAN_RELEASES=(bookworm trixie)

# The package lists are read by the scripts that source this file.
# shellcheck disable=SC2034
# Building, and running what is built: GTK on Debian 13 draws the check
# box's tick from an SVG, which it loads through librsvg's image loader
# (GTK only recommends it; without it the box shows no tick, and GTK warns).
BUILD_PACKAGES=(cmake make g++ libwxgtk3.2-dev libglib2.0-dev pkgconf dpkg-dev gettext
                librsvg2-common)
# Building the Debian package as Debian does (debian/control's
# Build-Depends, and what builds any package).
DEBIAN_BUILD_PACKAGES=(build-essential debhelper dpkg-dev git xz-utils
                       cmake gettext libglib2.0-dev libwxgtk3.2-dev pkgconf)
PACKAGE_PACKAGES=("${DEBIAN_BUILD_PACKAGES[@]}" binutils file)
# In-process tests, and driving the real program from outside: a virtual X
# server, X input, sway and GNOME Shell (headless, on Wayland), KWin and
# Xfce's window manager, the accessibility bus and Debian's python3
# bindings for it;
# the clean systems piuparts and the set-up checks make (debootstrap, which
# Debian 13's piuparts only recommends).
# shellcheck disable=SC2034
TEST_PACKAGES=(libgtest-dev xvfb xdotool xclip sway wtype wl-clipboard grim gnome-shell wayland-utils
               kwin-wayland xfwm4 xfconf
               fonts-dejavu-core locales wx3.2-i18n
               dbus-daemon dbus-session-bus-common at-spi2-core
               python3-pyatspi python3-xlib gir1.2-gdkpixbuf-2.0
               "${PACKAGE_PACKAGES[@]}" lintian desktop-file-utils appstream devscripts jq faketime piuparts autopkgtest debootstrap
               shellcheck pyflakes3 codespell)
# Building wxWidgets 3.0 for GTK 3 from Debian's source package, against the
# system's libraries, to test the program on the oldest toolkit it supports.
# shellcheck disable=SC2034
WX30_PACKAGES=(dpkg-dev xz-utils libgtk-3-dev zlib1g-dev libpng-dev libjpeg-dev libtiff-dev)
# Cross-building for Debian's arm64, against arm64's own toolkit installed
# beside the machine's, and running what is built under qemu-user. (arm64's
# libc must be the machine's version: installing it may upgrade the
# machine's libc, and with it the locales package, which drops locales made
# by hand: the scripts make theirs again.)
# shellcheck disable=SC2034
ARM64_PACKAGES=(cmake make dpkg-dev gettext binutils file crossbuild-essential-arm64
                libwxgtk3.2-dev:arm64 libglib2.0-dev:arm64 pkgconf)
# shellcheck disable=SC2034
ARM64_TEST_PACKAGES=(libgtest-dev:arm64 qemu-user librsvg2-common:arm64)
# Cross-building for Windows, from Debian's sources, on a virtual X server
# (the machine's gcc and C library build a test's helper, below).
# shellcheck disable=SC2034
WINDOWS_PACKAGES=(cmake make dpkg-dev gettext g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
                  googletest gcc libc6-dev
                  xvfb xdotool python3-xlib python3-pyatspi
                  xclip icoutils file debootstrap
                  zip wixl msitools faketime osslsigncode openssl locales)
# Running the 64-bit build and the downloads under Wine, where the release
# has it. wine64-preloader (only recommended by wine64) reserves Windows'
# fixed addresses before anything else is mapped; without it wine64's heap,
# placed at random by the kernel, lands on the shared user data page about
# one start in 2,500, and Wine ends with "failed to map the shared user
# data" and status 1 (a test puts the heap there, built with the machine's
# gcc).
# shellcheck disable=SC2034
WINE_PACKAGES=(wine64 wine64-preloader fonts-wine)

# Runs a step of a script and says what it took, in wall and CPU time (its
# children's, once they have ended): docs/measurements reads these lines.
timed() {
    local TIMEFORMAT="[time] $1: %0R s wall, CPU %0U s user + %0S s system"
    shift
    time "$@"
}

# The checkout's files (what git tracks and what it does not ignore), with
# the modes a checkout gives them whatever the umask, copied into DIR.
copy_checkout() {
    local dir=$1
    mkdir -p "$dir"
    (cd "$ROOT" &&
        if git rev-parse --git-dir >/dev/null 2>&1; then
            git ls-files -z --cached --others --exclude-standard |
                while IFS= read -r -d '' file; do
                    [ ! -e "$file" ] || printf '%s\0' "$file"
                done
        else
            find . -path './build*' -prune -o -path ./.git -prune -o -type f -print0
        fi | tar --null -T - -cf -) | tar -xf - -C "$dir"
    chmod -R u+rwX,go+rX,go-w "$dir"
}

# Configures once, then builds only what changed. CMake reads a toolchain
# file or a toolkit's wx-config only when it first configures, so other
# options (a toolkit built anew, in a new prefix) or a changed toolchain file
# mean starting over. Only a directory these scripts made is ever started
# over: one made by hand is left alone.
build_project() {
    local dir=$1; shift
    local configured_with
    configured_with="$* $(cat "$ROOT"/cmake/*.cmake | sha256sum)"
    if [ "$(cat "$dir/configured-with" 2>/dev/null)" != "$configured_with" ]; then
        if [ ! -e "$dir/configured-with" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
            echo "$dir was not made by these scripts (a build by hand?): not touching it." \
                 "Move it away, or build by hand in another directory." >&2
            return 1
        fi
        rm -rf "$dir"
        mkdir -p "$dir"
        # Marks the directory as ours before CMake runs, so that a failed
        # configuration is started over next time.
        : >"$dir/configured-with"
        cmake -S "$ROOT" -B "$dir" "$@"
        echo "$configured_with" >"$dir/configured-with"
    else
        # Configured again (a second or so): what was missing then, such as
        # GoogleTest in a tree that ./scripts/run made before ./scripts/test
        # installed it, is looked for anew.
        cmake "$dir" >/dev/null
    fi
    timed "build ${dir##*/}" cmake --build "$dir" --parallel "$(nproc)"
}

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
