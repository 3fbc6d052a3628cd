# Sourced by the build scripts: installs the Debian packages a step needs
# that this machine lacks, through sudo when not run as root.

need_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        case " ${missing[*]} " in *" $pkg "*) continue ;; esac
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || {
            echo "Missing packages: ${missing[*]}; install them as root (no sudo here):" >&2
            echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
            return 1
        }
        sudo=(sudo)
    fi
    # Said before anything changes, with the way back.
    echo "Installing the build packages this machine lacks: ${missing[*]}"
    echo "(${sudo[*]}${sudo[*]:+ }apt-get purge --autoremove ${missing[*]} removes them again)"
    # A user whom sudo refuses (not in group sudo) is told what root can do.
    if ! { "${sudo[@]}" apt-get update -q &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; }; then
        echo "Could not install them; as root: apt-get install --no-install-recommends ${missing[*]}" >&2
        return 1
    fi
}
