# Sourced by the build scripts: keeps what root builds in another user's
# clone that user's.
#
# `sudo scripts/test` (which runs the tests that need root) in a clone of
# one's own would otherwise leave the build folder root's, and the user's
# next `scripts/test` could not write in it; nor could the user remove it.
# A Pi user expects the folder to stay theirs, built once for both runs, so
# root hands what it made in the clone back to the clone's owner. Nothing is
# trusted that was not already: root runs that user's scripts and programs
# in any case. Links are changed, never followed (-h, and -R's default -P).

# hand_back DIR...: gives each DIR inside the clone (the current folder) and
# all in it to the clone's owner, when root runs in another user's clone.
hand_back() {
    local owner dir
    [ "$(id -u)" -eq 0 ] || return 0
    owner=$(stat -c %u:%g .)
    [ "${owner%%:*}" -ne 0 ] || return 0
    for dir in "$@"; do
        case $(realpath -m "$dir")/ in
        "$PWD"/?*) [ ! -e "$dir" ] || chown -R -h "$owner" "$dir" ;;
        esac
    done
}

# hand_back_at_exit DIR...: the same, when the script ends, however it ends
# and wherever it is then.
hand_back_at_exit() {
    # shellcheck disable=SC2064 # the folders' names, fixed now
    trap "cd $(printf '%q' "$PWD") && hand_back $(printf '%q ' "$@")" EXIT
}
