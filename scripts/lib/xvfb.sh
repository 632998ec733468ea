# A private X display and the end of the program played on it, shared by
# scripts/demo.sh (through demo_installation.sh) and the Windows end-to-end
# run. Source this file.
#
#   start_xvfb DIR SCREEN
#     Starts Xvfb with one screen of SCREEN (such as 1024x768x24) on a display
#     number it picks itself, so runs side by side never share one. Sets
#     xvfb_pid and xvfb_display (":N"); its messages go to DIR/xvfb.log.
#   stop_xvfb
#     Ends that Xvfb and reaps it.
#   end_patcher PID
#     Reaps the played program. One that still runs is killed and counts as
#     a failure (status 1); otherwise its own exit status is returned.

start_xvfb() {
  local dir=$1 screen=$2
  local display_file=$dir/xvfb-display
  : >"$display_file" || return 1
  # -noreset: by default an X server resets when its last client leaves,
  # and turns away whoever connects meanwhile. The scripts' own short-lived
  # clients (xdpyinfo, xdotool) would then race the program's connection.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$display_file" 2>"$dir/xvfb.log" &
  xvfb_pid=$!
  # Xvfb writes the number once it accepts clients.
  wait_for_xvfb "$dir" "did not start" test -s "$display_file" || return 1
  xvfb_display=":$(head -n1 "$display_file")"
  # The display counts as up once a client has been served.
  wait_for_xvfb "$dir" "does not serve clients" xdpyinfo -display "$xvfb_display" || return 1
}

# wait_for_xvfb DIR WHAT COMMAND...: runs COMMAND until it succeeds. Should
# Xvfb end first, it is reported as WHAT, with its log, and stopped. The
# bound only stops a wait for an Xvfb that hangs; a busy machine is far
# inside it.
wait_for_xvfb() {
  local dir=$1 what=$2 tries=600
  shift 2
  until "$@" >/dev/null 2>&1; do
    if ! kill -0 "$xvfb_pid" 2>/dev/null || [ "$tries" -eq 0 ]; then
      echo "Xvfb $what; its log:" >&2
      cat "$dir/xvfb.log" >&2
      stop_xvfb
      return 1
    fi
    tries=$((tries - 1))
    sleep 0.1
  done
}

stop_xvfb() {
  [ -n "${xvfb_pid:-}" ] || return 0
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=""
  return 0
}

end_patcher() {
  local pid=$1 status=0
  if kill -0 "$pid" 2>/dev/null; then
    echo "the patcher still runs; ending it" >&2
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    return 1
  fi
  wait "$pid" || status=$?
  return $status
}
