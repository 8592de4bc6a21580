# Starts the sound servers the output tests play to, without hardware: a PulseAudio server
# with null sinks (with and without rewinds) and a JACK server with the dummy driver (ALSA's
# null device needs no server). Tests that break a server on purpose (kill it, stop it,
# remove its sink) start private ones of their own. Sourced by test.sh; the EXIT trap stops what was started here, and only that.
# A server that cannot start is reported; the tests that need it then skip and say why.

cv_sound_pids=()
cv_sound_runtime=""

cv_stop_sound_servers() {
  local pid
  for pid in "${cv_sound_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${cv_sound_pids[@]}"; do
    # Bounded wait, then a hard stop.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  cv_sound_pids=()
  [ -n "$cv_sound_runtime" ] && rm -rf "$cv_sound_runtime"
  cv_sound_runtime=""
}

# Starts a JACK server with the dummy driver (name, rate): with realtime scheduling where the
# system grants it (a dummy server without it misses periods on a busy machine and its clock
# slips), else without. Returns non-zero when neither comes up. Clients get 4 s (not the
# default 0.5 s) to answer the server's notifications: on a loaded machine a client opening
# slowly is refused otherwise ("NotifyAddClient new_client fails").
cv_start_jackd() {
  local name="$1" rate="$2" mode pid
  for mode in -R -r; do
    jackd "$mode" -t 4000 -n "$name" -d dummy -r "$rate" -p 256 >"$cv_sound_runtime/jackd-$name.log" 2>&1 &
    pid=$!
    for _ in $(seq 50); do
      if jack_lsp -s "$name" 2>/dev/null | grep -q 'system:playback_1'; then
        cv_sound_pids+=("$pid")
        echo "sound servers: JACK dummy server $name at $rate Hz ready ($([ "$mode" = -R ] && echo realtime || echo not realtime))"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  echo "sound servers: JACK server $name did not start (see below); its tests skip"
  tail -5 "$cv_sound_runtime/jackd-$name.log" || true
  return 1
}

cv_start_sound_servers() {
  cv_sound_runtime="$(mktemp -d /tmp/cv-sound.XXXXXX)"
  export XDG_RUNTIME_DIR="$cv_sound_runtime"
  export PULSE_RUNTIME_PATH="$cv_sound_runtime/pulse"
  # Every engine a test starts looks for the JACK server JACK_DEFAULT_SERVER names. Only the
  # tests of the JACK outputs and device lists use the test server (CV_TEST_JACK holds its
  # name); the rest look for a server that does not exist, and do not load the shared one
  # with a client per engine start (nor find a user's own server).
  local jack_name="cvtest$$"
  export JACK_DEFAULT_SERVER="cvtest$$-none"
  trap cv_stop_sound_servers EXIT

  if command -v pulseaudio >/dev/null; then
    # A fresh home for the server's state, so no user configuration or cookie is read.
    # The null sink "null", and a four-channel float one on which the pair output's channels
    # can be told apart in the recording of its monitor, both without rewinds; and the same two
    # with rewinds ("rewinding", "cvquadrewinding"), as sound cards have them: such a sink
    # renders far ahead while idle and takes back (rewinds) what it rendered when a stream
    # needs it, and the device tests play on both kinds.
    local quad="channels=4 format=float32le rate=44100 channel_map=front-left,front-right,rear-left,rear-right"
    HOME="$cv_sound_runtime" pulseaudio --daemonize=no --exit-idle-time=-1 -n \
      -L "module-null-sink norewinds=1" -L module-native-protocol-unix \
      -L "module-null-sink sink_name=cvquad $quad norewinds=1" \
      -L "module-null-sink sink_name=rewinding" \
      -L "module-null-sink sink_name=cvquadrewinding $quad" \
      >"$cv_sound_runtime/pulseaudio.log" 2>&1 &
    cv_sound_pids+=($!)
    local ok=0
    for _ in $(seq 100); do
      if pactl list short sinks 2>/dev/null | grep -q null; then ok=1; break; fi
      sleep 0.1
    done
    if [ $ok = 1 ]; then
      export CV_TEST_PULSE=1
      echo "sound servers: PulseAudio null sink ready"
    else
      echo "sound servers: PulseAudio did not start (see below); its tests skip"
      tail -5 "$cv_sound_runtime/pulseaudio.log" || true
    fi
  fi

  if command -v jackd >/dev/null; then
    if cv_start_jackd "$jack_name" 44100; then
      export CV_TEST_JACK="$jack_name"
    fi
    # A second server at another rate, for the outputs' resampling.
    if cv_start_jackd "${jack_name}-48k" 48000; then
      export CV_TEST_JACK48="${jack_name}-48k"
    fi
  fi
}
