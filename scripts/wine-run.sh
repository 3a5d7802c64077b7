#!/usr/bin/env bash
# Runs a Windows program under Wine on this machine, as ctest, the tests and
# the package check do:
#   scripts/wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
# The program's exit status, standard output and standard error are its own,
# and so is the process: the script ends by executing Wine, so a signal sent
# to the script's process (a test's hard kill) reaches the program itself.
#
# DIR is the Wine prefix (QH_WINE_PREFIX, by default
# ~/.cache/quillhaven-wine), made on first use with the crash dialog off, so
# that a crashing program ends at once with its stack on standard error
# instead of waiting in a dialog until its time limit. Wine's own messages are
# off unless WINEDEBUG asks for them.
#
# A Wine session (the prefix's wineserver and its desktop) serves one X
# display for its whole life: a program started for a second display while
# the session runs ends in BadWindow. Programs for the session's display join
# it; one for another display waits until the session has ended, or ends it
# when its display is gone. (A prefix per display would cost 700 MB each,
# and displays come and go.)
set -euo pipefail

die() {
  echo "wine-run: $*" >&2
  exit 127
}

prefix="${QH_WINE_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quillhaven-wine}"
if [[ "${1:-}" == --prefix ]]; then
  [[ $# -ge 2 ]] || die "--prefix needs a folder"
  prefix="$2"
  shift 2
fi
[[ $# -ge 1 ]] || die "usage: wine-run.sh [--prefix DIR] PROGRAM.exe [ARGS...]"
prefix="$(realpath -m "$prefix")"

wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || wine="$(command -v wine64)" ||
  die "wine64 is not installed (scripts/setup-deps.sh installs it)"
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver)" || die "wineserver is not installed"

export WINEPREFIX="$prefix" WINEARCH=win64
export WINEDEBUG="${WINEDEBUG:--all}"
# No offer to install Wine's .NET and HTML engines: a dialog nobody answers.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
display="${DISPLAY:-}"

# Whether a Wine server of this prefix runs: it works in a folder named after
# the prefix's device and inode numbers.
server_runs() {
  local numbers id pid
  numbers="$(stat -c '%d %i' "$prefix" 2>/dev/null)" || return 1
  # shellcheck disable=SC2086
  id="server-$(printf '%x-%x' $numbers)"
  for pid in $(pgrep -x 'wineserver64|wineserver' 2>/dev/null); do
    [[ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" == */"$id" ]] && return 0
  done
  return 1
}

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [[ ! -f "$prefix/.quillhaven-ready" ]]; then
    rm -rf "$prefix"
    "$wine" wineboot --init >/dev/null 2>&1 9>&- || die "wineboot could not make the prefix $prefix"
    "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >/dev/null 2>&1 9>&- || die "could not turn the crash dialog off in $prefix"
    touch "$prefix/.quillhaven-ready"
  fi
  session="$(cat "$prefix/.quillhaven-display" 2>/dev/null || true)"
  if [[ "$session" != "$display" ]]; then
    # A session whose X server has gone serves nobody: it is ended. One on a
    # live display is waited for (at once when none runs).
    number="${session#*:}"
    number="${number%%.*}"
    if [[ -n "$session" && ! -S "/tmp/.X11-unix/X$number" ]]; then
      "$wineserver" -k 2>/dev/null 9>&- || true
    fi
    "$wineserver" -w 9>&-
    echo "$display" >"$prefix/.quillhaven-display"
  fi
  # The session outlives its last program by 30 s, so that programs started
  # one after the other (test discovery, a test's children) share it instead
  # of each paying for a new one. (No server started here may hold the lock.)
  if ! server_runs; then
    "$wineserver" -p30 >/dev/null 2>&1 9>&- || true
    # The programs a session starts with it (its desktop, its services) keep
    # the standard output and error of the program that started them until
    # the session ends: whoever reads that program's output would wait for
    # them, 30 s past its end. The session is started by a program with
    # nothing to keep.
    "$wine" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock" || exit $?
exec "$wine" "$@"
