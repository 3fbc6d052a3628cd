# shellcheck shell=bash
# Sourced by the CI scripts that make a Debian root of their own.

# Sets suite and mirror to the Debian release and the package mirror that apt
# on this machine already uses. Returns 1 where apt's sources name none.
find_debian_mirror() {
    # shellcheck disable=SC1091
    suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    mirror=$(apt-cache policy 2>/dev/null |
        sed -n "s|^ *[0-9]* \(https\?://[^ ]*\) $suite/main .*|\1|p" | head -n 1)
    [ -n "$suite" ] && [ -n "$mirror" ]
}

# Writes to OUT the package DEB one version on, to upgrade to; WORK is
# scratch space.
#   next_version DEB WORK OUT
next_version() {
    rm -rf "$2/next" && dpkg-deb -R "$1" "$2/next"
    sed -i 's/^Version: .*/&+next/' "$2/next/DEBIAN/control"
    dpkg-deb -b "$2/next" "$3" >/dev/null
}

# The last release, 1.1.0: its commit, whose own scripts/package builds its
# package, for this machine's architecture alone (no foreign one added).
release_commit=6240d8f
release_version=1.1.0

# Writes to OUT the last release's package for this machine, built from the
# release's commit in this repository's history and kept in WORK, where a
# later run takes it. Fails, saying why, where the build fails; returns 2
# where the history lacks the commit (a shallow clone).
#   release_package WORK OUT
release_package() {
    local work=$1/release-$release_version arch deb
    arch=$(dpkg --print-architecture)
    deb=$work/tree/build-packages/tempserial_${release_version}_$arch.deb
    if [ ! -e "$deb" ]; then
        if ! git cat-file -e "$release_commit^{commit}" 2>/dev/null; then
            echo "$release_version's commit $release_commit is not in this clone's history (a shallow clone? git fetch --unshallow)" >&2
            return 2
        fi
        rm -rf "$work" && mkdir -p "$work/tree"
        git archive "$release_commit" | tar -C "$work/tree" -xf -
        (cd "$work/tree" && scripts/package "$arch") >"$work/build.log" 2>&1 || {
            echo "$release_version's scripts/package $arch failed (see $work/build.log)" >&2
            return 1
        }
    fi
    [ "$(dpkg-deb -f "$deb" Version)" = "$release_version" ] || {
        echo "$deb is not $release_version" >&2
        return 1
    }
    cp "$deb" "$2"
}

# Puts the project's stand-in vcgencmd into the root ROOT, giving the
# ANSWERs in turn ("temp=48.3'C", say, a line each) and the last one from
# then on.
#   install_standin ROOT ANSWER...
install_standin() {
    local root=$1 answer words=()
    shift
    for answer in "$@"; do
        words+=(--answer "$answer"$'\n')
    done
    tests/standin/install "$root/usr/local/bin" "$root/usr/local/lib/vcgencmd-answers" \
        --seen-as /usr/local/lib/vcgencmd-answers "${words[@]}"
}

# debootstrap's second stage in ROOT, its programs emulated by qemu-user,
# with two of its costs cut: its grep --perl-regexp, which with Debian 13's
# grep runs for minutes a call under qemu-user, is its own fallback,
# grep -E; and its parse of the whole
# suite's package list (over a million lines in Debian 13) is given the
# list of the packages it installs alone, the whole list put back after for
# apt.
#   second_stage ROOT
second_stage() {
    local root=$1 list wanted
    sed -i 's/gropt=--perl-regexp/gropt=-E/' "$root/debootstrap/functions"
    for list in "$root"/var/lib/apt/lists/*_Packages; do
        cp "$list" "$list.whole"
        wanted=" $(cat "$root/debootstrap/required" "$root/debootstrap/base" | tr '\n' ' ') "
        awk -v wanted="$wanted" '
            /^Package: / { keep = index(wanted, " " $2 " ") > 0 }
            { stanza = stanza $0 "\n" }
            /^$/ { if (keep) printf "%s", stanza; stanza = ""; keep = 0 }
            END { if (keep) printf "%s\n", stanza }' "$list.whole" >"$list"
    done
    chroot "$root" /debootstrap/debootstrap --second-stage
    for list in "$root"/var/lib/apt/lists/*_Packages.whole; do
        mv "$list" "${list%.whole}"
    done
}

# A release's name as its users know it: "Debian 12" for bookworm.
#   release_name CODENAME
release_name() {
    case $1 in
    bookworm) echo "Debian 12" ;;
    trixie) echo "Debian 13" ;;
    *) echo "Debian $1" ;;
    esac
}

# Reads the package lists of SOURCE (a sources.list line) into WORK alone,
# for ARCH where named, and sets apt_in_work to the options that make
# apt-get and apt-cache use them (and WORK/debs for downloads): nothing of
# this machine's sources is changed.
#   private_apt WORK SOURCE [ARCH]
private_apt() {
    local work=$1
    mkdir -p "$work/lists/partial" "$work/debs"
    echo "$2" >"$work/sources.list"
    apt_in_work=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$work/lists" -o Dir::Cache::archives="$work/debs"
        -o APT::Sandbox::User=root)
    [ -z "${3:-}" ] || apt_in_work+=(-o APT::Architectures::="$3" -o APT::Architecture="$3")
    apt-get "${apt_in_work[@]}" update >"$work/update.log" 2>&1
}

# Downloads PACKAGEs of the release SUITE and ARCH from COMPONENTS of the
# mirror find_debian_mirror finds into WORK/debs. Reuses what WORK has.
#   download_debs WORK SUITE "COMPONENT..." ARCH PACKAGE...
download_debs() {
    local work=$1 from=$2 components=$3 arch=$4 package absent=()
    shift 4
    for package in "$@"; do
        compgen -G "$work/debs/${package}_*_$arch.deb" >/dev/null ||
            compgen -G "$work/debs/${package}_*_all.deb" >/dev/null || absent+=("$package")
    done
    [ ${#absent[@]} -gt 0 ] || return 0
    find_debian_mirror || return 1
    private_apt "$work" "deb $mirror $from $components" "$arch" || return 1
    (cd "$work/debs" && apt-get "${apt_in_work[@]}" download "${absent[@]}") >"$work/download.log" 2>&1
}
