# Shared by the scripts: a private Wine prefix with its own wineserver.
# Source it, then call wine_prefix_up DIR; wine_prefix_down ends that server.

export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

wine_prefix_up() {
  export WINEPREFIX="$1"
  # A server left over from an earlier run of this same prefix.
  wineserver -k >/dev/null 2>&1 || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >"$WINEPREFIX.boot.log" 2>&1
    # Let wineboot's own server finish (and save the registry) first.
    wineserver -w >/dev/null 2>&1 </dev/null || true
  fi
  # Keep the server (and with it the services) alive for the whole run.
  wineserver -p >/dev/null 2>&1 </dev/null
  # Start Wine's background processes (services, device manager) now, with
  # none of our output open, and with address-space randomisation off: with it
  # on, a new Wine process now and then finds the fixed address of its shared
  # user data taken and dies before it starts (CreateProcessW: error 1359).
  # The setting is inherited by the services, the service and its children.
  setarch "$(uname -m)" -R wine cmd /c exit >/dev/null 2>&1 </dev/null
}

wine_prefix_down() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
}
