# shellcheck shell=bash
# Builds wxWidgets from Debian's own source packages into a cache outside the
# checkout. Sourced by scripts/windows and scripts/test.
#
#   toolkit 3.2 i686-w64-mingw32     wxWidgets 3.2 for Windows, as it ships
#   toolkit 3.0 i686-w64-mingw32     wxWidgets 3.0 for Windows
#   toolkit 3.0 gtk3                 wxWidgets 3.0 for GTK 3, on this machine
#   toolkit 3.0 x86_64-w64-mingw32 headers
#                                    wxWidgets 3.0 for Windows, configured but
#                                    not built: its headers and setup.h
#
# Each prints a prefix whose bin/wx-config describes that toolkit.
#
# Debian ships no wxWidgets for Windows, but its source package builds for
# it. Debian's sources leave out the copies of zlib, libpng, libjpeg and
# libtiff that wxWidgets bundles, so for Windows those are built from
# Debian's source packages too, as static libraries, and copied into the
# toolkit's prefix; for GTK the system's own are used. wxWidgets 3.0, the
# oldest series the program supports, is no longer in Debian 12: its source
# comes from Debian 11 (bullseye).

# The toolkit and the image libraries get the stack protector that the
# program's own code has (see cmake/mingw-common.cmake).
TOOLKIT_CFLAGS="-O2 -fstack-protector-strong"
WINDOWS_CACHE=${TOLLABY_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tollaby-windows}
OLDER_RELEASE=bullseye
# The source package each image library's build step unpacks.
declare -A SOURCE_OF=([zlib]=zlib [libpng]=libpng1.6 [libjpeg]=libjpeg-turbo [libtiff]=tiff)

# apt with a deb-src twin of every deb line the system has, and the older
# release's sources, in files of our own (written by private_sources): the
# machine's apt configuration is left as it was.
private_apt_options() {
    local dir=$WINDOWS_CACHE/apt
    PRIVATE_APT=(-o APT::Sandbox::User=root -o "Dir::Etc::SourceList=$dir/sources.list"
                 -o "Dir::Etc::SourceParts=$dir/sources.list.d"
                 -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache")
}

private_apt() {
    # Its own cache of the lists too: the machine's is root's, and apt
    # warns as anyone else that it cannot replace it.
    mkdir -p "$WINDOWS_CACHE/apt/cache/archives/partial"
    private_apt_options
    apt-get -q "${PRIVATE_APT[@]}" "$@"
}

private_sources() {
    local dir=$WINDOWS_CACHE/apt file
    mkdir -p "$dir/lists/partial" "$dir/sources.list.d"
    : >"$dir/sources.list"
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -e "$file" ] || continue
        sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$dir/sources.list.d/${file##*/}"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -nE 's/^deb(\s)/deb-src\1/p' /etc/apt/sources.list >"$dir/sources.list"
    fi
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
         "$(debian_mirror) $OLDER_RELEASE main" >>"$dir/sources.list"
}

# Downloads each source package once; later runs build from what is there.
fetch_sources() {
    local src=$WINDOWS_CACHE/src pkg missing=()
    mkdir -p "$src"
    for pkg in "$@"; do
        compgen -G "$src/${pkg}_*.dsc" >/dev/null || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    private_sources
    private_apt update
    local versions version fetched
    for pkg in "${missing[@]}"; do
        # The newest revision is not always served (a security revision, a
        # mirror part way through an update): the newest that is.
        private_apt_options
        versions=$(apt-cache "${PRIVATE_APT[@]}" showsrc "$pkg" |
                   sed -n 's/^Version: //p' | sort -uVr)
        fetched=
        for version in $versions; do
            if (cd "$src" && private_apt source --download-only "$pkg=$version" >/dev/null 2>&1); then
                fetched=1
                break
            fi
            echo "$pkg $version is not served; trying the one before it." >&2
            rm -f "$src/${pkg}_"*  # what came of it before the rest failed
        done
        [ -n "$fetched" ] || { echo "No revision of the source of $pkg is served" >&2; return 1; }
    done
}

source_dsc() {
    compgen -G "$WINDOWS_CACHE/src/${1}_*.dsc" | sort -V | tail -n1
}

# Unpacks source package $1 into $2 for a build into PREFIX. What is built
# from it is dated as Debian dates the package (its newest changelog entry),
# never by the clock; its .dsc and copyright file go into
# PREFIX/share/sources/$1/, for the notices of what a program links.
unpack() {
    local dsc record=$PREFIX/share/sources/$1
    dsc=$(source_dsc "$1")
    # A source that does not unpack whole (its patches applied) stops the
    # build rather than building what Debian does not ship.
    dpkg-source --no-check -x "$dsc" "$2" >/dev/null || return 1
    SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$2/debian/changelog" -STimestamp) || return 1
    export SOURCE_DATE_EPOCH
    mkdir -p "$record"
    cp "$dsc" "$record/$1.dsc"
    cp "$2/debian/copyright" "$record/copyright"
}

# Everything below is built for one target: HOST (i686-w64-mingw32,
# x86_64-w64-mingw32, or this machine's own) into PREFIX, from sources
# unpacked under WORK.
build_zlib() {
    unpack zlib "$WORK/zlib" || return 1
    # Debian's zlib source has no Windows makefile; the library is a dozen files.
    (cd "$WORK/zlib" &&
        for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback \
                    inffast inflate inftrees trees uncompr zutil; do
            # shellcheck disable=SC2086 # CFLAGS holds several options
            "$CC" $CFLAGS -c "$file.c" -o "$file.o" || exit 1
        done &&
        "$HOST-ar" rcs libz.a ./*.o)
    install -m644 "$WORK/zlib/zlib.h" "$WORK/zlib/zconf.h" "$PREFIX/include"
    install -m644 "$WORK/zlib/libz.a" "$PREFIX/lib"
}

build_libpng() {
    unpack libpng1.6 "$WORK/libpng" || return 1
    (cd "$WORK/libpng" &&
        ./configure -q --host="$HOST" --prefix="$PREFIX" --disable-shared \
            CPPFLAGS="-I$PREFIX/include" LDFLAGS="-L$PREFIX/lib" &&
        make -j"$JOBS" install >/dev/null)
}

# Configures a CMake project for HOST, finding what is already in PREFIX.
cross_cmake() {
    local src=$1; shift
    cmake -S "$src" -B "$src/build" -DCMAKE_SYSTEM_NAME=Windows \
        -DCMAKE_SYSTEM_PROCESSOR="${HOST%%-*}" -DCMAKE_C_COMPILER="$CC" \
        -DCMAKE_RC_COMPILER="$HOST-windres" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_FIND_ROOT_PATH="/usr/$HOST;$PREFIX" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
}

build_libjpeg() {
    unpack libjpeg-turbo "$WORK/libjpeg" || return 1
    # No SIMD: the program decodes no images, so nasm buys nothing here.
    cross_cmake "$WORK/libjpeg" -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
    cmake --build "$WORK/libjpeg/build" --target jpeg-static -j"$JOBS" >/dev/null
    install -m644 "$WORK/libjpeg/build/libjpeg.a" "$PREFIX/lib"
    # (libjpeg-turbo 3 keeps its headers in src/.)
    local headers=$WORK/libjpeg
    [ -e "$headers/jpeglib.h" ] || headers=$WORK/libjpeg/src
    install -m644 "$WORK/libjpeg/build/jconfig.h" "$headers/jpeglib.h" \
        "$headers/jmorecfg.h" "$headers/jerror.h" "$PREFIX/include"
}

# The MinGW-w64 runtime and GCC's runtime libraries, which every program
# for HOST links, come from Debian's binary packages: their source packages
# are recorded as the others are, with the checksums of their sources as
# the archive's signed index gives them (nothing is downloaded).
build_toolchain() {
    local dirs=("/usr/$HOST/lib" "$(dirname "$("$CC" -print-libgcc-file-name)")")
    local source version record
    # shellcheck disable=SC2016 # dpkg-query's fields, not the shell's
    dpkg-query -S "${dirs[@]}" | sed 's/: .*//; s/, /\n/g' | sort -u |
        xargs dpkg-query -W -f='${source:Package} ${source:Version}\n' | sort -u |
        while read -r source version; do
            record=$PREFIX/share/sources/$source
            mkdir -p "$record"
            { echo "Source: $source"; echo "Version: $version"; echo "Checksums-Sha256:"
              private_apt source --print-uris "$source=$version" |
                  sed -nE "s/^'[^']*' (\S+) ([0-9]+) SHA256:(\S+)$/ \3 \2 \1/p"
            } >"$record/$source.dsc"
            grep -q '^ ' "$record/$source.dsc" || {
                echo "No checksums for the source of $source $version" >&2; return 1; }
        done
}

build_libtiff() {
    unpack tiff "$WORK/tiff" || return 1
    cross_cmake "$WORK/tiff" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
        -Dtiff-docs=OFF -Dcxx=OFF -Djbig=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF \
        -Dlerc=OFF -Dlibdeflate=OFF -Dtiff-opengl=OFF -Dsphinx=OFF -Djpeg12=OFF
    cmake --build "$WORK/tiff/build" -j"$JOBS" >/dev/null
    cmake --install "$WORK/tiff/build" >/dev/null
}

# The toolkit is built with every optional feature off but these: what the
# program, its in-process tests (wx/testing.h) and the toolkit itself need,
# read from a link map of the program and from the code, and what a person
# relies on without a test showing it (screen readers, themes, translations,
# keyboard navigation, copy and paste, every image format handler). One list
# for every version and target: an option one of them lacks it ignores.
WX_FEATURES=(
    # The window and its controls, the menus with their shortcuts, the message box.
    button checkbox stattext textctrl statusbar menus menubar accel
    commondlg msgdlg validators tooltips mousewheel display
    # Base services: translations and their catalogs, logging, start-up.
    intl xlocale printfposparam log loggui file ffile textbuf textfile stdpaths
    longlong datetime timer stopwatch threads exceptions autoidman sysoptions
    dynlib dynamicloader regkey fontmap fontenum
    # Every image format handler wxInitAllImageHandlers registers.
    image palette gif pcx tga iff pnm xpm ico_cur streams
    # Copy and paste; on Windows visual themes and drawing.
    ole dataobj clipboard variant any uxtheme wxdib ownerdrawn dccache
)

# WX_BUILD: "all" builds and installs it; "headers" only configures it, which
# is enough to compile against (wx-config then points into the sources).
build_wxwidgets() {
    # Screen readers on Windows: Windows' own proxies read the native
    # controls, and 3.2 adds accessibility objects where a program gives
    # them. 3.0 would give every window one of its own that names a control
    # by its internal window name ("ID_TEXTCTRL1"), not its text: built
    # without them, 3.0 is read as 3.2 is. (GTK's widgets speak for
    # themselves.)
    local port=(--host="$HOST" --with-msw) image_libs=sys
    [ "$WX_VERSION" = 3.0 ] || port+=(--enable-accessibility)
    # Precompiled headers, which 3.0 uses unasked and 3.2 only when asked:
    # the same code, for a third less compiling.
    local pch=()
    [ "$WX_VERSION" = 3.0 ] || pch=(--enable-pch)
    if [ "$TARGET" = gtk3 ]; then
        # GTK 3 draws through cairo, which the toolkit reaches through its
        # graphics context (on Windows it would bring GDI+ and Direct2D,
        # which nothing there uses).
        port=(--with-gtk=3 --without-libnotify --without-gnomevfs --without-sdl
              --enable-graphics_ctx --enable-geometry)
    elif [ "$WX_BUILD" = headers ]; then
        # Nothing is linked, so the image libraries need not be there; the
        # same features are on as in a full build.
        image_libs=builtin
    fi
    if [ -n "$IMAGES" ]; then
        cp -a "$IMAGES/include/." "$PREFIX/include/"
        cp -a "$IMAGES"/lib/*.a "$PREFIX/lib/"
        cp -a "$IMAGES/share/." "$PREFIX/share/"
    fi
    local dir=$WORK/wx
    [ "$WX_BUILD" = headers ] && dir=$PREFIX/wx
    unpack "wxwidgets$WX_VERSION" "$dir" || return 1
    # GCC 14 rejects what its predecessors only warned of, and the test
    # programs of an older configure (3.0's, from 2014) call exit() without
    # its header: their check fails, and zlib is "not found". The probes
    # alone are compiled permissively (warnings again, for C); the toolkit's
    # own C is compiled as strictly as before. Older GCCs know -fpermissive
    # for C++ only.
    local probe_cflags=$CFLAGS
    if "$CC" -fpermissive -Werror -x c -c -o /dev/null /dev/null 2>/dev/null; then
        probe_cflags+=" -fpermissive"
    fi
    # 3.0's C++ is of its day's standard, C++11: GCC 16's default, C++20,
    # rejects some of it (streaming a wchar_t string into a narrow stream).
    local cxxflags=$CXXFLAGS
    [ "$WX_VERSION" != 3.0 ] || cxxflags+=" -std=gnu++11"
    mkdir -p "$dir/build-$TARGET"
    (cd "$dir/build-$TARGET" &&
        ../configure -q --prefix="$PREFIX" "${port[@]}" --disable-shared --disable-tests \
            --enable-unicode --disable-all-features "${WX_FEATURES[@]/#/--enable-}" \
            --with-zlib=$image_libs --with-libpng=$image_libs --with-libjpeg=$image_libs \
            --with-libtiff=$image_libs --without-expat --without-opengl --enable-repro-build "${pch[@]}" \
            CFLAGS="$probe_cflags" CXXFLAGS="$cxxflags" CPPFLAGS="-I$PREFIX/include" \
            LDFLAGS="-L$PREFIX/lib" || exit 1
        # On Windows the toolkit would look for its data under the prefix it
        # was built into: a path on the build machine, not the user's.
        if [ "$TARGET" != gtk3 ]; then
            sed -i '/#define wxINSTALL_PREFIX/d' lib/wx/include/*/wx/setup.h
        fi
        if [ "$WX_BUILD" = headers ]; then
            mkdir -p "$PREFIX/bin" && ln -sf "$PWD/wx-config" "$PREFIX/bin/wx-config"
        else
            make -j"$JOBS" CFLAGS="$CFLAGS" >/dev/null && make install CFLAGS="$CFLAGS" >/dev/null
        fi)
}

# Sets the variable named $1 to the CPU seconds (user and system) that this
# shell's finished children have used: on a shared machine a steadier
# measure of a build than its wall time. Not for a command substitution,
# whose own children would be counted instead.
children_cpu() {
    local user sys seconds=0 time whole
    times >"$WORK/times"
    { read -r _; read -r user sys; } <"$WORK/times"
    for time in "$user" "$sys"; do  # such as 12m3.456s
        whole=${time#*m} whole=${whole%%.*}
        seconds=$((seconds + ${time%%m*} * 60 + 10#$whole))
    done
    printf -v "$1" %d "$seconds"
}

# Prints the prefix of one toolkit (see the top of this file). For Windows
# the image libraries are built once for each target, shared by its
# toolkits, and copied into each toolkit's prefix.
toolkit() {
    local WX_VERSION=$1 TARGET=$2 WX_BUILD=${3:-all}
    local HOST=$TARGET CC=$TARGET-gcc-posix CXX=$TARGET-g++-posix IMAGES=
    if [ "$TARGET" = gtk3 ]; then
        HOST=$(gcc -dumpmachine) CC=gcc CXX=g++
    elif [ "$WX_BUILD" = all ]; then
        IMAGES=$(image_libraries "$TARGET") || return 1
    fi
    cached_build "$TARGET-wx$WX_VERSION-$WX_BUILD" wxwidgets
}

# Prints the prefix of the image libraries for a Windows TARGET, with the
# records of the toolchain's sources.
image_libraries() {
    local TARGET=$1 HOST=$1 CC=$1-gcc-posix CXX=$1-g++-posix
    cached_build "$TARGET-images" zlib libpng libjpeg libtiff toolchain
}

# Names the source package of each archive that build step $1 added to
# PREFIX/lib, in PREFIX/share/sources/<source>/libraries.
attribute_libraries() {
    local source=${SOURCE_OF[$1]:-} lib
    [ "$1" = wxwidgets ] && source=wxwidgets$WX_VERSION
    [ -n "$source" ] || return 0
    for lib in "$PREFIX"/lib/*.a; do
        [ -e "$lib" ] || continue
        # No pipe: under pipefail a grep that stops at its first match could
        # fail the cat before it, and an archive would be named twice.
        grep -qxF "${lib##*/}" "$PREFIX"/share/sources/*/libraries 2>/dev/null ||
            echo "${lib##*/}" >>"$PREFIX/share/sources/$source/libraries"
    done
}

# Builds STEPS into the cache as NAME-<key> and prints that prefix, unless an
# identical build is there: the key is made from everything that goes into
# it (the steps' recipes, the features, the image libraries, the source
# packages and the compiler).
cached_build() {
    local name=$1; shift
    local steps=("$@") sources=() step
    for step in "${steps[@]}"; do
        if [ "$step" = wxwidgets ]; then
            sources+=("wxwidgets$WX_VERSION")
        elif [ "$step" != toolchain ]; then
            sources+=("${SOURCE_OF[$step]}")
        fi
    done
    # Standard output carries the prefix alone: apt's words go to stderr.
    fetch_sources "${sources[@]}" >&2
    local key source
    key=$( {
        declare -f unpack cross_cmake attribute_libraries cached_build "${steps[@]/#/build_}"
        if [ "${steps[*]}" = wxwidgets ]; then
            echo "$WX_VERSION $WX_BUILD ${WX_FEATURES[*]} $IMAGES"
        fi
        echo "$TARGET $TOOLKIT_CFLAGS"
        for source in "${sources[@]}"; do basename "$(source_dsc "$source")"; done
        "$CXX" --version
    } | sha256sum | cut -c1-16)
    local PREFIX=$WINDOWS_CACHE/$name-$key
    # A prefix knows the path it was built at (wx-config keeps it): a cache
    # moved elsewhere is built anew rather than handed on with paths that
    # lead nowhere.
    if [ "$(cat "$PREFIX/.complete" 2>/dev/null)" = "$PREFIX" ]; then
        echo "$PREFIX"
        return 0
    fi

    local WORK=$WINDOWS_CACHE/work-$name
    # No path of this machine in what is built: the same sources give the
    # same libraries wherever the cache is.
    local CFLAGS="$TOOLKIT_CFLAGS -ffile-prefix-map=$WORK/= -ffile-prefix-map=$PREFIX/="
    local CXXFLAGS=$CFLAGS
    local JOBS
    JOBS=$(nproc)
    export CC CXX CFLAGS CXXFLAGS
    # Whatever was built for this target from other recipes is of no more use.
    rm -rf "$WORK" "$WINDOWS_CACHE/$name"-*
    mkdir -p "$WORK" "$PREFIX/include" "$PREFIX/lib"
    local started cpu cpu_now
    for step in "${steps[@]}"; do
        started=$SECONDS
        children_cpu cpu
        echo "Building $step for $name..." >&2
        if ! "build_$step" >"$WORK/$step.log" 2>&1; then
            tail -n 40 "$WORK/$step.log" >&2
            echo "Building $step for $name failed; the whole log: $WORK/$step.log" >&2
            return 1
        fi
        children_cpu cpu_now
        echo "  $step: $((SECONDS - started)) s, CPU $((cpu_now - cpu)) s" >&2
        attribute_libraries "$step"
    done
    rm -rf "$WORK"
    echo "$PREFIX" >"$PREFIX/.complete"
    echo "$PREFIX"
}
