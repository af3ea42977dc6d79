# Sourced with a build folder: sets up and exports the Wine environment of that build.
# It makes sure that an Xvfb display for message boxes, a persistent wineserver and the
# prefix's services are running, and boots the prefix the first time, all detached from the
# caller's pipes.
# With ORVEX_WINE_USER set, Wine is that Linux user's, in a prefix of its own
# (wineprefix-<user>), with a temp folder of its own (tmp-<user>, as root's is tmp-root), so that
# file permissions bind it as they never bind root; root creates the user when it is missing and serves it its own
# display. Run Wine then as "${wine_as[@]}"
# wine ...; wine_as is empty for the caller's own Wine.
# With ORVEX_WINE_ARCH=win64, the prefix is a 64-bit one of its own (wineprefix64), which shows
# a 32-bit program the registry's two views; 32-bit programs run there as on 64-bit Windows.
_build=$1
export WINEARCH=win32 WINEPREFIX="$_build/wineprefix" WINEDEBUG=${WINEDEBUG:--all}
_wine_boot=wine
if [ "${ORVEX_WINE_ARCH:-win32}" = win64 ]; then
  export WINEARCH=win64 WINEPREFIX="$_build/wineprefix64"
  # The 32-bit loader cannot create a 64-bit prefix.
  _wine_boot=/usr/lib/wine/wine64
fi
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$_build"
# Debian's Wine keeps its server's folder in $TMPDIR and finds the server there: each Wine of
# the build gets a temp folder of its own, so that every caller, whatever its TMPDIR (one that the
# test user cannot write, say), reaches the one server of each prefix, and wine-stop.sh finds it.
_tmp=$_build/tmp-$(id -un)
mkdir -p "$_tmp"
chmod 700 "$_tmp"
export TMPDIR=$_tmp
wine_as=()
if [ -n "${ORVEX_WINE_USER:-}" ]; then
  export WINEPREFIX="$_build/wineprefix-$ORVEX_WINE_USER"
  # A caller who is not root is bound by permissions already, and runs as itself.
  if [ "$(id -u)" = 0 ]; then
    # Another build's first run may be creating it at the same moment.
    id -u "$ORVEX_WINE_USER" >/dev/null 2>&1 || useradd -m "$ORVEX_WINE_USER" || id -u "$ORVEX_WINE_USER" >/dev/null
    _home=$(getent passwd "$ORVEX_WINE_USER" | cut -d: -f6)
    # The user's own, as root's is not the user's to write.
    _tmp=$_build/tmp-$ORVEX_WINE_USER
    mkdir -p "$_tmp"
    chown "$ORVEX_WINE_USER:" "$_tmp"
    chmod 700 "$_tmp"
    wine_as=(runuser -u "$ORVEX_WINE_USER" --
      env HOME="$_home" USER="$ORVEX_WINE_USER" LOGNAME="$ORVEX_WINE_USER" TMPDIR="$_tmp")
    # The user runs the build's programs, so every folder above the build must let it through.
    # A checkout in a private folder (mktemp -d, /root) lets that one user pass, and no more:
    # an ACL entry to traverse, never to list.
    if ! "${wine_as[@]}" test -x "$_build"; then
      _dir=$_build
      while [ "$_dir" != / ]; do
        [ -n "$(find "$_dir" -maxdepth 0 -perm -o=x)" ] || setfacl -m "u:$ORVEX_WINE_USER:x" "$_dir" 2>/dev/null || true
        _dir=$(dirname "$_dir")
      done
    fi
    if ! "${wine_as[@]}" test -x "$_build"; then
      echo "wine-env.sh: $ORVEX_WINE_USER cannot enter $_build (each folder above it needs o+x)" >&2
      return 1
    fi
    mkdir -p "$WINEPREFIX"
    chown "$ORVEX_WINE_USER:" "$WINEPREFIX"
  fi
fi
exec 9>"$_build/.wine.lock"
flock 9
# The display comes first: the prefix boots with it, as every later program runs.
_xvfb=$_build/.xvfb-display
if ! { [ -f "$_xvfb" ] && kill -0 "$(cut -d' ' -f2 "$_xvfb")" 2>/dev/null; }; then
  rm -f "$_build/.xvfb-fd"
  setsid Xvfb -displayfd 7 -nolisten tcp -screen 0 1024x768x24 7>"$_build/.xvfb-fd" </dev/null >/dev/null 2>&1 9>&- &
  _pid=$!
  for _ in $(seq 200); do grep -q '[0-9]' "$_build/.xvfb-fd" 2>/dev/null && break; sleep 0.05; done
  echo "$(tr -dc 0-9 <"$_build/.xvfb-fd") $_pid" >"$_xvfb"
fi
export DISPLAY=":$(cut -d' ' -f1 "$_xvfb")"
# The first program of a new server starts the prefix's services (services.exe, winedevice,
# plugplay, svchost), and they inherit its descriptors for as long as the server lives; inside
# a test run or a test discovery they would hold its output pipe open until its time-out. So
# the persistent server is started here and waited for (it answers 0 only when it is new),
# and a new one's services are started by a boot of our own, detached. -w: setsid forks when
# the caller leads its process group, and what it runs must be over first.
mkdir -p "$WINEPREFIX"
if "${wine_as[@]}" setsid -w wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
  if [ -f "$WINEPREFIX/.booted" ]; then
    "${wine_as[@]}" setsid -w "$_wine_boot" wineboot </dev/null >/dev/null 2>&1 9>&-
  else
    "${wine_as[@]}" setsid -w "$_wine_boot" wineboot -i </dev/null >/dev/null 2>&1 9>&-
    # No window manager under Xvfb: unmanaged windows close at once instead of after 2 s.
    "${wine_as[@]}" setsid -w "$_wine_boot" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
      </dev/null >/dev/null 2>&1 9>&-
    touch "$WINEPREFIX/.booted"
  fi
fi
flock -u 9
exec 9>&-

# A Linux path as Wine's Z: drive sees it.
winpath() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

# Associates .qxb with a program (a Linux path) in the current prefix: class $2 opens with
# the program and the file as its one quoted argument.
associate_qxb() {
  local program class reg
  program=$(winpath "$1")
  class=$2
  reg=$(mktemp "${TMPDIR:-/tmp}/orvex-assoc-XXXXXX.reg")
  cat >"$reg" <<REG
REGEDIT4

[HKEY_CLASSES_ROOT\\.qxb]
@="$class"

[HKEY_CLASSES_ROOT\\$class\\shell\\open\\command]
@="\\"${program//\\/\\\\}\\" \\"%1\\""
REG
  wine regedit /S "$(winpath "$reg")" </dev/null >/dev/null 2>&1
  rm -f "$reg"
}
